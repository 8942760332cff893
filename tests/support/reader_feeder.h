// The person at libfprint's virtual_image reader, for tests and benchmarks. The reader reads
// what a program writes into the Unix socket named by FP_VIRTUAL_IMAGE (libfprint makes it when
// the reader opens) and takes a picture only while it waits for a finger; the feeder therefore
// follows the server's trace and, each time the server says the reader waits for a finger,
// writes the next step of its script. A step is a few messages of virtual_image's protocol, or
// none at all, which leaves the reader waiting.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fingers/synthetic_finger.h"

class ReaderFeeder {
 public:
  // One message: a picture (width, height, then its grey bytes, rows top to bottom), or a command
  // (a negative first word): -1 retry (0 general, 1 too short, 2 centre the finger, 3 remove the
  // finger), -2 a fault with libfprint's error code, -3 automatic finger on (1) or off (0),
  // -4 finger on (1) or off (0), -5 the reader is removed.
  struct Message {
    int32_t first = 0;
    int32_t second = 0;
    std::vector<uint8_t> pixels;
  };
  using Step = std::vector<Message>;

  static Message Picture(int width, int height, std::vector<uint8_t> pixels);
  static Message Command(int32_t command, int32_t value);
  // A picture of the kit's sensor as a 500 dpi reader gives it: twice the size, bilinear.
  static Message At500Dpi(const wg_fingers::Image& image);
  // An uncompressed 8-bit grey TIFF, as the sample sets' originals are; nothing for another file.
  static std::optional<Message> TiffPicture(const std::string& path);

  // Follows the trace pipe of the object directory in the environment; the socket is the one
  // the server's FP_VIRTUAL_IMAGE names.
  explicit ReaderFeeder(std::string socketPath);
  ~ReaderFeeder();
  ReaderFeeder(const ReaderFeeder&) = delete;
  ReaderFeeder& operator=(const ReaderFeeder&) = delete;

  // Steps are written in order, one each time the reader waits for a finger.
  void add(Step step);
  void add(Message message) { add(Step{std::move(message)}); }
  // Forgets the steps not yet written.
  void drop();
  // How many steps were written so far.
  size_t written();
  // When each written step was wholly in the socket: CLOCK_MONOTONIC, nanoseconds.
  std::vector<uint64_t> writtenAt();
  // Every text the server traced while the feeder followed.
  std::vector<std::string> traces();
  bool traced(const std::string& text);

 private:
  void follow();
  bool connect();
  bool write(const Step& step);

  std::string socketPath_;
  int socket_ = -1;
  bool tracing_ = false;  // the feeder started the process's trace facility
  std::mutex lock_;
  bool quit_ = false;
  std::vector<Step> steps_;
  size_t next_ = 0;
  std::vector<uint64_t> writtenAt_;
  std::vector<std::string> traces_;
  std::thread thread_;
};
