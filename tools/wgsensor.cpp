// wgsensor: tells the server stand-in what its simulated user presents to the sensor, or which
// real fingerprint reader gives its frames.
//
//   wgsensor                      what is presented now, and the pace
//   wgsensor auto                 whatever the capture calls for (the default)
//   wgsensor nothing              nothing: captures wait and time out
//   wgsensor finger NAME          the synthetic finger NAME, for example alice/7
//   wgsensor image FILE           the picture in FILE: 8-bit grey PGM or BMP, 128 x 128
//   wgsensor images FILE...       the pictures in the files, one a placement, in turn
//   wgsensor device [NAME]        the first reader that gives images, or the one of that driver
//                                 id or name
//   wgsensor devices              the readers libfprint finds
//   wgsensor dpi N                the resolution of a reader that gives none (500 by default)
//   wgsensor pace [--frame-ms N] [--delay-ms N] [--timeout-ms N]
//
// The server starts when it does not run yet, and keeps what it was told in its store.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connect/process_attach.h"
#include "connect/service_block.h"
#include "platform/module_version.h"
#include "server/sensor_commands.h"
#include "shared/little_endian.h"
#include "whorlgate/wg_basic.h"

WG_MODULE_VERSION_RESOURCE("4, 1, 0, 1", "Whorlgate simulated sensor control");

namespace {

int Usage(FILE* out) {
  fprintf(out,
          "usage: wgsensor                 show what the simulated user presents\n"
          "       wgsensor auto            present what each capture calls for (default)\n"
          "       wgsensor nothing         present nothing: captures time out\n"
          "       wgsensor finger NAME     present the synthetic finger NAME (e.g. alice/7)\n"
          "       wgsensor image FILE      present the picture in FILE (8-bit grey PGM or BMP,\n"
          "                                128 x 128)\n"
          "       wgsensor images FILE...  present the pictures in the files, one a placement,\n"
          "                                in turn, from the first again after the last\n"
          "       wgsensor device [NAME]   take the frames from a real fingerprint reader: the\n"
          "                                first that gives images, or the one whose libfprint\n"
          "                                driver id or name is NAME\n"
          "       wgsensor devices         list the readers libfprint finds\n"
          "       wgsensor dpi N           take the pictures of a reader that gives no resolution\n"
          "                                as N dpi (125 to 2000; 500 by default)\n"
          "       wgsensor pace [--frame-ms N] [--delay-ms N] [--timeout-ms N]\n"
          "                                frame period, the user's delay in following a\n"
          "                                prompt, and how long a capture waits for a finger\n");
  return out == stdout ? 0 : 2;
}

int Fail(const char* what) {
  char details[WG_RESULT_DETAILS_TEXT_SIZE] = {};
  uint32_t flags = 0;
  WhorlgateGetResultDetails(details, &flags);
  fprintf(stderr, "wgsensor: %s%s%s\n", what, details[0] ? ": " : "", details);
  return 2;
}

// One sensor command: the preparatory request, then the command with the payload that `fill`
// writes. The answer is left in *block.
template <typename Fill>
bool Send(uint8_t command, WGServiceBlock* block, Fill fill) {
  if (!ServicePrepare(block)) return false;
  block->aucBlock[kServiceBlockCommand] = command;
  fill(block->aucBlock);
  return ServiceSend(block, true);
}

// The whole text an answer begins: a text that fills its room is asked for piece by piece with
// `command` (the query, or the list of readers).
bool WholeText(const WGServiceBlock& answer, uint8_t command, std::string* text) {
  WGServiceBlock block = answer;
  for (;;) {
    char piece[kSensorBlockAnswerRoom + 1] = {};
    memcpy(piece, block.aucBlock + kSensorBlockAnswerText, kSensorBlockAnswerRoom - 1);
    *text += piece;
    if (strlen(piece) < kSensorBlockAnswerRoom - 1 || text->size() >= kSensorTextLimit) return true;
    uint32_t from = static_cast<uint32_t>(text->size());
    if (!Send(command, &block, [&](uint8_t* bytes) { StoreU32(bytes + kSensorBlockFrom, from); })) {
      return false;
    }
  }
}

// Prints how things stand after a command: its answer carries the pace, the reader's resolution
// and the start of the presentation's text.
bool Show(const WGServiceBlock& answer) {
  std::string text;
  if (!WholeText(answer, kSensorQuery, &text)) return false;
  if (text.rfind("images ", 0) == 0) {
    // The paths, one a line, listed below the count.
    std::string paths = text.substr(7);
    printf("presenting: images, %zu in turn\n",
           static_cast<size_t>(std::count(paths.begin(), paths.end(), '\n')) + 1);
    for (size_t from = 0, end = 0; end != std::string::npos; from = end + 1) {
      end = paths.find('\n', from);
      printf("  %s\n", paths.substr(from, end - from).c_str());
    }
  } else {
    printf("presenting: %s\n", text.c_str());
  }
  printf("pace: frame %u ms, user delay %u ms, time-out %u ms\n",
         LoadU32(answer.aucBlock + kSensorBlockFrameMs),
         LoadU32(answer.aucBlock + kSensorBlockDelayMs),
         LoadU32(answer.aucBlock + kSensorBlockTimeoutMs));
  printf("reader: %u dpi when it gives no resolution\n",
         LoadU32(answer.aucBlock + kSensorBlockReaderDpi));
  return true;
}

// The readers libfprint finds, a line each: driver id, name, and whether it gives images.
int Devices() {
  WGServiceBlock block{};
  std::string list;
  if (!Send(kSensorReaders, &block,
            [](uint8_t* bytes) { StoreU32(bytes + kSensorBlockFrom, 0); }) ||
      !WholeText(block, kSensorReaders, &list)) {
    return Fail("the server did not list the readers");
  }
  if (list.empty()) printf("no fingerprint reader found\n");
  for (size_t from = 0, end; (end = list.find('\n', from)) != std::string::npos; from = end + 1) {
    std::string line = list.substr(from, end - from);
    size_t first = line.find('\t'), second = line.rfind('\t');
    if (first == std::string::npos || second == first) continue;
    bool images = line.substr(second + 1) == "images";
    printf("%s: %s (%s)\n", line.substr(0, first).c_str(),
           line.substr(first + 1, second - first - 1).c_str(),
           images ? "gives images" : "matches on its chip, no images");
  }
  return 0;
}

bool ParseNumber(const char* text, uint32_t* value) {
  char* end = nullptr;
  unsigned long parsed = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || parsed > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

int ReaderDpi(const char* text) {
  uint32_t dpi = 0;
  if (!ParseNumber(text, &dpi) || dpi < kMinReaderDpi || dpi > kMaxReaderDpi) {
    fprintf(stderr, "wgsensor: dpi takes a number from %u to %u\n", kMinReaderDpi, kMaxReaderDpi);
    return 2;
  }
  WGServiceBlock block{};
  if (!Send(kSensorReaderDpi, &block,
            [&](uint8_t* bytes) { StoreU32(bytes + kSensorBlockReaderDpi, dpi); })) {
    return Fail("the server refused");
  }
  return Show(block) ? 0 : Fail("the server did not answer");
}

// Sends the presentation: a text longer than one block goes in pieces, the last with the
// command itself, and the server takes it whole or not at all.
int Present(const std::string& text) {
  if (text.size() >= kSensorTextLimit) {
    fprintf(stderr, "wgsensor: too long, at most %u bytes of paths and names\n",
            kSensorTextLimit - 1);
    return 2;
  }
  constexpr size_t kPiece = kSensorBlockTextRoom - 1;
  WGServiceBlock block{};
  for (size_t from = 0;; from += kPiece) {
    bool last = text.size() - from <= kPiece;
    std::string piece = text.substr(from, kPiece);
    bool sent = Send(last ? kSensorPresent : kSensorPresentPiece, &block, [&](uint8_t* bytes) {
      memcpy(bytes + kSensorBlockText, piece.c_str(), piece.size() + 1);
    });
    if (!sent) return Fail("the server refused");
    if (last) break;
  }
  return Show(block) ? 0 : Fail("the server did not answer");
}

// The absolute path of each file, for the server reads the files itself, from wherever it was
// started. Every file that cannot be found is named; false when there was one.
bool AbsolutePaths(int count, char** files, std::vector<std::string>* paths) {
  bool found = true;
  for (int i = 0; i < count; ++i) {
    char* absolute = realpath(files[i], nullptr);
    if (!absolute || strchr(absolute, '\n')) {
      fprintf(stderr,
              absolute ? "wgsensor: a path with a line break cannot be sent: %s\n"
                       : "wgsensor: cannot find %s\n",
              files[i]);
      found = false;
    } else {
      paths->push_back(absolute);
    }
    free(absolute);
  }
  return found;
}

int Pace(int argc, char** argv) {
  WGServiceBlock block{};
  if (!Send(kSensorQuery, &block, [](uint8_t*) {})) return Fail("the server did not answer");
  uint32_t frame = LoadU32(block.aucBlock + kSensorBlockFrameMs);
  uint32_t delay = LoadU32(block.aucBlock + kSensorBlockDelayMs);
  uint32_t timeout = LoadU32(block.aucBlock + kSensorBlockTimeoutMs);
  for (int i = 0; i < argc; i += 2) {
    uint32_t* target = !strcmp(argv[i], "--frame-ms")   ? &frame
                       : !strcmp(argv[i], "--delay-ms") ? &delay
                       : !strcmp(argv[i], "--timeout-ms") ? &timeout
                                                          : nullptr;
    if (!target || i + 1 >= argc || !ParseNumber(argv[i + 1], target)) return Usage(stderr);
  }
  bool sent = Send(kSensorPace, &block, [&](uint8_t* bytes) {
    StoreU32(bytes + kSensorBlockFrameMs, frame);
    StoreU32(bytes + kSensorBlockDelayMs, delay);
    StoreU32(bytes + kSensorBlockTimeoutMs, timeout);
  });
  if (!sent) return Fail("the server refused");
  return Show(block) ? 0 : Fail("the server did not answer");
}

int Run(int argc, char** argv) {
  if (argc == 1) {
    WGServiceBlock block{};
    if (!Send(kSensorQuery, &block, [](uint8_t*) {}) || !Show(block)) {
      return Fail("the server did not answer");
    }
    return 0;
  }
  std::string verb = argv[1];
  if (argc == 2 && (verb == "auto" || verb == "nothing")) return Present(verb);
  if (argc == 3 && verb == "finger") return Present(verb + " " + argv[2]);
  if ((argc == 3 && verb == "image") || verb == "images") {
    if (argc == 2) {
      fprintf(stderr, "wgsensor: images needs at least one file\n");
      return Usage(stderr);
    }
    std::vector<std::string> paths;
    if (!AbsolutePaths(argc - 2, argv + 2, &paths)) return 2;
    std::string text = verb;
    for (size_t i = 0; i < paths.size(); ++i) text += (i == 0 ? " " : "\n") + paths[i];
    return Present(text);
  }
  if (verb == "device") {
    // A reader's name may hold blanks: the words after the verb are its name.
    std::string text = verb;
    for (int i = 2; i < argc; ++i) text += " " + std::string(argv[i]);
    return Present(text);
  }
  if (argc == 2 && verb == "devices") return Devices();
  if (argc == 3 && verb == "dpi") return ReaderDpi(argv[2]);
  if (verb == "pace" && argc % 2 == 0) return Pace(argc - 2, argv + 2);
  return Usage(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) return Usage(stdout);
  const char* cause = nullptr;
  if (!WGRpcProcessAttach(reinterpret_cast<const void*>(&Usage), &cause)) {
    fprintf(stderr, "wgsensor: cannot reach the server: %s\n", cause);
    return 2;
  }
  int status = Run(argc, argv);
  WGRpcProcessDetach();
  return status;
}
