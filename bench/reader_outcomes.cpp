// The same real prints through the two ways into the server: the sample sets' 250 dpi windows
// presented with `wgsensor images` (the simulated person adds a little noise to each placement),
// and the sets' originals at their own size and resolution through libfprint's virtual_image
// reader. Per set, each finger is enrolled from its impressions 1 to 5 (taken again in turn when
// a view is refused) and identified from 6, 7 and 8, with wgcli as a user types it; the outcomes
// of both ways are counted and held against each other, probe by probe.
//
//   reader_outcomes [SET...]    default: fvc2002_db1_b fvc2000_db2_b; the sets are read from
//                               ../shared/fingerprints beside the checkout
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pipe_echo.h"
#include "platform/time.h"
#include "platform/window_object.h"
#include "tests/support/reader_feeder.h"

extern char** environ;

namespace {

constexpr int kFirstFinger = 101;
constexpr int kFingers = 10;
constexpr int kEnrollViews = 5;
constexpr int kImpressions = 8;

struct Ran {
  int status;
  std::string output;
};

Ran Run(const std::string& program, const std::vector<std::string>& args) {
  std::string command = program;
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>&1";
  Ran ran{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ran;
  char line[512];
  while (fgets(line, sizeof line, pipe)) ran.output += line;
  int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string Name(int finger, int impression) {
  return std::to_string(finger) + "_" + std::to_string(impression);
}

// What an identification came to: the user found, or "-" for nobody.
std::string Identified(const Ran& ran) {
  size_t at = ran.output.find("identified ");
  if (ran.status != 0 || at == std::string::npos) return "-";
  size_t from = at + strlen("identified ");
  return ran.output.substr(from, ran.output.find_first_of(" \n", from) - from);
}

struct Tally {
  int enrolled = 0;
  int right = 0;
  int wrong = 0;
  int nobody = 0;
  std::vector<std::string> outcomes;  // per probe
};

void Count(Tally* tally, int finger, const std::string& found) {
  tally->outcomes.push_back(found);
  if (found == "-") {
    ++tally->nobody;
  } else if (found == "u" + std::to_string(finger)) {
    ++tally->right;
  } else {
    ++tally->wrong;
  }
}

// One set both ways; false when the server did not come up.
bool Compare(const std::string& root, const std::string& set) {
  // fvc2002_db2_b's reader gave 569 dpi; the others 500.
  std::string dpi = set == "fvc2002_db2_b" ? "569" : "500";
  Ran pace = Run(WG_SENSOR_PROGRAM,
                 {"pace", "--frame-ms", "15", "--delay-ms", "40", "--timeout-ms", "5000"});
  if (pace.status != 0) return false;
  std::string socket = getenv("FP_VIRTUAL_IMAGE");
  ReaderFeeder feeder(socket);
  Tally images, reader;
  for (Tally* way : {&images, &reader}) {
    bool reading = way == &reader;
    Run(WG_CLI_PROGRAM, {"delete-all"});
    if (reading) {
      Run(WG_SENSOR_PROGRAM, {"device", "virtual_image"});
      Run(WG_SENSOR_PROGRAM, {"dpi", dpi});
    }
    for (int finger = kFirstFinger; finger < kFirstFinger + kFingers; ++finger) {
      std::string user = "u" + std::to_string(finger);
      if (reading) {
        // As the simulated person's pictures, the five again in turn for views taken again.
        for (int round = 0; round < 3; ++round) {
          for (int i = 1; i <= kEnrollViews; ++i) {
            if (auto picture = ReaderFeeder::TiffPicture(root + "/" + set + "/orig/" +
                                                         Name(finger, i) + ".tif")) {
              feeder.add(*picture);
            }
          }
        }
      } else {
        std::vector<std::string> args{"images"};
        for (int i = 1; i <= kEnrollViews; ++i)
          args.push_back(root + "/" + set + "/128/" + Name(finger, i) + ".pgm");
        Run(WG_SENSOR_PROGRAM, args);
      }
      if (Run(WG_CLI_PROGRAM, {"enroll", user}).status == 0) ++way->enrolled;
      feeder.drop();
    }
    for (int finger = kFirstFinger; finger < kFirstFinger + kFingers; ++finger) {
      for (int i = kEnrollViews + 1; i <= kImpressions; ++i) {
        if (reading) {
          if (auto picture = ReaderFeeder::TiffPicture(root + "/" + set + "/orig/" +
                                                       Name(finger, i) + ".tif")) {
            feeder.add(*picture);
          }
        } else {
          Run(WG_SENSOR_PROGRAM, {"image", root + "/" + set + "/128/" + Name(finger, i) + ".pgm"});
        }
        Count(way, finger, Identified(Run(WG_CLI_PROGRAM, {"identify"})));
        feeder.drop();
      }
    }
  }
  int same = 0;
  for (size_t i = 0; i < images.outcomes.size() && i < reader.outcomes.size(); ++i) {
    same += images.outcomes[i] == reader.outcomes[i];
  }
  for (const Tally* way : {&images, &reader}) {
    printf("%-16s %-15s enrolled %2d/%d  identified right %2d, wrong %2d, nobody %2d of %zu\n",
           set.c_str(), way == &images ? "wgsensor images" : "reader", way->enrolled, kFingers,
           way->right, way->wrong, way->nobody, way->outcomes.size());
  }
  printf("%-16s the same outcome for %d of %zu probes\n", set.c_str(), same,
         images.outcomes.size());
  fflush(stdout);
  Run(WG_SENSOR_PROGRAM, {"auto"});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root = WG_FINGERPRINTS;
  if (!std::filesystem::is_directory(root)) {
    printf("reader_outcomes: skipped, no sample sets at %s\n", root.c_str());
    return 0;
  }
  // bench/run-bench.sh hands every program the benchmark library's options; they are not sets.
  std::vector<std::string> sets;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--", 2) != 0) sets.push_back(argv[i]);
  }
  if (sets.empty()) sets = {"fvc2002_db1_b", "fvc2000_db2_b"};
  UseOwnObjectDirectory("outcomes");
  std::string socket = "/dev/shm/wgbench-outcomes-" + std::to_string(getpid()) + ".sock";
  setenv("FP_VIRTUAL_IMAGE", socket.c_str(), 1);
  pid_t server = -1;
  char program[] = WG_SERVER_PROGRAM;
  char* args[] = {program, nullptr};
  if (posix_spawn(&server, program, nullptr, nullptr, args, environ) != 0) return 1;
  uint32_t start = platform::GetTickCount();
  while (!platform::WindowObjectExists("WhorlgateWndClass") &&
         !platform::TickBudgetSpent(start, 10000)) {
    platform::SleepMs(10);
  }
  int status = 0;
  for (const std::string& set : sets) {
    if (!Compare(root, set)) status = 1;
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  unlink(socket.c_str());
  return status;
}
