// From the moment a fingerprint reader delivers a picture to the moment the client gets its
// image event, with libfprint's virtual_image reader behind the real WGServer: each iteration
// is one image acquisition (WGBeginAcquireImage with a callback, as an application takes its
// events), the picture a synthetic finger as a 500 dpi reader gives it (256 x 256).
//
// Three medians: the whole way (the picture wholly in the reader's socket to the callback);
// libfprint's part (to the moment libfprint hands the picture to the server, the tick the
// server puts in the image's trailer, to the millisecond); the kit's part (from then on).
// libfprint's part includes its own look at the picture (it finds the minutiae of every
// picture before it hands it out, and refuses a picture without any).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/pipe_echo.h"
#include "connect/connection.h"
#include "connect/process_attach.h"
#include "fingers/synthetic_finger.h"
#include "platform/time.h"
#include "shared/little_endian.h"
#include "shared/trace.h"
#include "tests/support/reader_feeder.h"
#include "whorlgate/wg_extended.h"
#include "whorlgate/wg_image.h"
#include "whorlgate/wg_transaction.h"

extern char** environ;

namespace {

// libfprint's simulated reader refuses to work after about three minutes of continuous work, as
// a real one that overheats; the acquisitions here keep it busy for a fraction of that.
constexpr int kAcquisitions = 200;

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// What the callback saw of the acquisition under way.
struct Seen {
  std::atomic<uint64_t> imageNs{0};
  std::atomic<uint32_t> deliveredTick{0};
  std::atomic<bool> over{false};
};
Seen g_seen;

void OnEvent(uint32_t, WGEventMessage* message) {
  if (message->uiMessageType == WG_MSG_IMAGE && !g_seen.imageNs) {
    g_seen.imageNs = NowNs();
    const auto* buffer = static_cast<const uint8_t*>(message->pData);
    g_seen.deliveredTick =
        LoadU32(buffer + offsetof(WGImageBuffer, trailer) + offsetof(WGImageTrailer, uiWord2));
  }
  if (message->uiMessageType == WG_MSG_ACQUIRE_COMPLETE ||
      message->uiMessageType == WG_MSG_TIMEOUT) {
    g_seen.over = true;
  }
  WGReleaseMessage(message);
}

bool Run(const char* program, std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  return posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) == 0 &&
         waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ReaderImageToEvent(benchmark::State& state) {
  UseOwnObjectDirectory("reader");
  char folder[] = "/dev/shm/wgbench-reader-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::string socket = std::string(folder) + "/reader.sock";
  setenv("WHORLGATE_SERVER_STORE", (std::string(folder) + "/users.db").c_str(), 1);
  setenv("FP_VIRTUAL_IMAGE", socket.c_str(), 1);
  pid_t server = -1;
  char program[] = WG_SERVER_PROGRAM;
  char* argv[] = {program, nullptr};
  static int anchor;
  const char* cause = nullptr;
  bool up = posix_spawn(&server, program, nullptr, nullptr, argv, environ) == 0;
  uint32_t start = platform::GetTickCount();
  while (up && !IsServerPresent() && !platform::TickBudgetSpent(start, 5000)) platform::SleepMs(10);
  if (!up || !Run(WG_SENSOR_PROGRAM, {"device", "virtual_image"}) ||
      !WGRpcProcessAttach(&anchor, &cause) || !InitPipeCommunications()) {
    state.SkipWithError("WGServer with the virtual reader did not come up");
  } else {
    ReaderFeeder feeder(socket);
    wg_fingers::Master master = wg_fingers::MakeMaster(wg_fingers::FingerSeed(1, 3));
    std::vector<double> whole, library, kit;
    std::vector<uint8_t> image(WGGetImageBufferSize());
    for (auto _ : state) {
      state.PauseTiming();
      ReaderFeeder::Message picture = ReaderFeeder::At500Dpi(
          wg_fingers::MakeImpression(master, static_cast<uint32_t>(whole.size() % 8)));
      size_t before = feeder.written();
      feeder.add(picture);
      g_seen.imageNs = 0;
      g_seen.over = false;
      state.ResumeTiming();
      uint32_t transaction = WGBeginAcquireImage(OnEvent, 0, 0, nullptr);
      uint32_t begun = platform::GetTickCount();
      while (transaction && !g_seen.over && !platform::TickBudgetSpent(begun, 10000))
        platform::SleepMs(1);
      bool acquired = transaction && g_seen.over && g_seen.imageNs &&
                      WGEndAcquireImage(transaction, image.data()) == WG_OK &&
                      feeder.written() == before + 1;
      if (!acquired) {
        state.SkipWithError("an acquisition did not get the reader's picture");
        break;
      }
      uint64_t written = feeder.writtenAt().back();
      whole.push_back(static_cast<double>(g_seen.imageNs - written) / 1e6);
      // The server's tick is CLOCK_MONOTONIC in whole milliseconds, as the 32 bits of it.
      uint32_t writtenTick = static_cast<uint32_t>(written / 1000000u);
      uint32_t eventTick = static_cast<uint32_t>(g_seen.imageNs / 1000000u);
      library.push_back(static_cast<int32_t>(g_seen.deliveredTick - writtenTick));
      kit.push_back(static_cast<int32_t>(eventTick - g_seen.deliveredTick));
    }
    state.counters["median_ms"] = Median(whole);
    state.counters["p90_ms"] = whole.empty() ? 0 : [&] {
      std::vector<double> sorted = whole;
      std::sort(sorted.begin(), sorted.end());
      return sorted[sorted.size() * 9 / 10];
    }();
    state.counters["libfprint_median_ms"] = Median(library);
    state.counters["kit_median_ms"] = Median(kit);
    WGRpcProcessDetach();
  }
  TraceShutdown();
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

BENCHMARK(BM_ReaderImageToEvent)->Iterations(kAcquisitions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
