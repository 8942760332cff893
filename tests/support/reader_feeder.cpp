/*
 * Feeds a simulated fingerprint reader over a Unix socket, timed by the kit's trace. A thread
 * takes every trace record, and each time one contains kWaiting while a step is queued, it sends
 * that step's messages, stamps the time and moves next_ on. steps_, next_, traces_, writtenAt_ and
 * quit_ are shared with the test's thread under lock_, while socket_ is used only by the follow
 * thread until the destructor joins it.
 */
#include "tests/support/reader_feeder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/time.h"
#include "shared/trace.h"

namespace {

constexpr const char* kWaiting = "Reader waits for a finger";
// The reader's socket appears a moment after the trace says the reader opens; it is tried for
// this long.
constexpr uint32_t kConnectBudgetMs = 5000;

// Reads past the end give 0, so a truncated file yields zero fields that the later checks reject.
uint32_t Tiff32(const std::vector<uint8_t>& bytes, size_t at, bool little) {
  if (at + 4 > bytes.size()) return 0;
  return little ? bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24
                : bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

uint32_t Tiff16(const std::vector<uint8_t>& bytes, size_t at, bool little) {
  if (at + 2 > bytes.size()) return 0;
  return little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1];
}

}  // namespace

// A picture message carries width and height in its two ints; a command message carries command
// and value and no pixels.
ReaderFeeder::Message ReaderFeeder::Picture(int width, int height, std::vector<uint8_t> pixels) {
  return {width, height, std::move(pixels)};
}

ReaderFeeder::Message ReaderFeeder::Command(int32_t command, int32_t value) {
  return {command, value, {}};
}

// Doubles each side by bilinear interpolation: source maps an output pixel's centre to input
// coordinates, e.g. x = 0 gives -0.25, clamped to 0, and x = 3 gives 1.25, a blend of columns 1
// and 2 at weight 0.25; the added 0.5 rounds to nearest.
ReaderFeeder::Message ReaderFeeder::At500Dpi(const wg_fingers::Image& image) {
  constexpr int kSide = wg_fingers::kImageSide;
  std::vector<uint8_t> pixels(4 * kSide * kSide);
  auto source = [&](int i) { return std::clamp((i + 0.5) / 2 - 0.5, 0.0, kSide - 1.0); };
  for (int y = 0; y < 2 * kSide; ++y) {
    double sy = source(y);
    int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, kSide - 1);
    for (int x = 0; x < 2 * kSide; ++x) {
      double sx = source(x);
      int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, kSide - 1);
      double top = image[y0 * kSide + x0] * (1 - (sx - x0)) + image[y0 * kSide + x1] * (sx - x0);
      double bottom = image[y1 * kSide + x0] * (1 - (sx - x0)) + image[y1 * kSide + x1] * (sx - x0);
      pixels[y * 2 * kSide + x] =
          static_cast<uint8_t>(top * (1 - (sy - y0)) + bottom * (sy - y0) + 0.5);
    }
  }
  return Picture(2 * kSide, 2 * kSide, std::move(pixels));
}

// Reads the byte-order mark, the first directory's offset at byte 4, then 12-byte entries after a
// 2-byte count; type-3 entries hold a 16-bit value and the rest 32 bits. Missing compression and
// photometric entries default to 1, and only the first strip offset is used.
std::optional<ReaderFeeder::Message> ReaderFeeder::TiffPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 8 || (bytes[0] != 'I' && bytes[0] != 'M') || bytes[1] != bytes[0])
    return std::nullopt;
  bool little = bytes[0] == 'I';
  size_t directory = Tiff32(bytes, 4, little);
  uint32_t entries = Tiff16(bytes, directory, little);
  uint32_t width = 0, height = 0, bits = 0, compression = 1, strip = 0, photometric = 1;
  for (uint32_t i = 0; i < entries; ++i) {
    size_t entry = directory + 2 + 12 * i;
    uint32_t type = Tiff16(bytes, entry + 2, little);
    uint32_t value =
        type == 3 ? Tiff16(bytes, entry + 8, little) : Tiff32(bytes, entry + 8, little);
    switch (Tiff16(bytes, entry, little)) {
      case 256:
        width = value;
        break;
      case 257:
        height = value;
        break;
      case 258:
        bits = value;
        break;
      case 259:
        compression = value;
        break;
      case 262:
        photometric = value;
        break;
      case 273:
        strip = value;
        break;
    }
  }
  // One uncompressed strip of 8-bit grey, black at 0: how the sample sets are stored.
  if (bits != 8 || compression != 1 || photometric != 1 || !width || !height ||
      strip + static_cast<size_t>(width) * height > bytes.size()) {
    return std::nullopt;
  }
  return Picture(
      static_cast<int>(width), static_cast<int>(height),
      std::vector<uint8_t>(bytes.begin() + strip, bytes.begin() + strip + width * height));
}

// Tracing is started only when no control exists, and tracing_ records that this object must shut
// it down; the thread starts last, once every field it reads is set.
ReaderFeeder::ReaderFeeder(std::string socketPath) : socketPath_(std::move(socketPath)) {
  // A process that traces already (an application of the kit) follows with its own facility.
  if (!g_pTraceControl.load()) {
    g_pTraceControl = TraceInit(nullptr);
    tracing_ = true;
  }
  thread_ = std::thread(&ReaderFeeder::follow, this);
}

// quit_ is set under the lock and the thread joined before the socket is closed and tracing
// stopped, so follow never uses either after release.
ReaderFeeder::~ReaderFeeder() {
  {
    std::lock_guard guard(lock_);
    quit_ = true;
  }
  thread_.join();
  if (socket_ >= 0) close(socket_);
  if (tracing_) TraceShutdown();
}

void ReaderFeeder::add(Step step) {
  std::lock_guard guard(lock_);
  steps_.push_back(std::move(step));
}

// Discards the steps not yet written; those already sent stay counted.
void ReaderFeeder::drop() {
  std::lock_guard guard(lock_);
  steps_.resize(next_);
}

size_t ReaderFeeder::written() {
  std::lock_guard guard(lock_);
  return next_;
}

std::vector<uint64_t> ReaderFeeder::writtenAt() {
  std::lock_guard guard(lock_);
  return writtenAt_;
}

std::vector<std::string> ReaderFeeder::traces() {
  std::lock_guard guard(lock_);
  return traces_;
}

bool ReaderFeeder::traced(const std::string& text) {
  for (const std::string& line : traces()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void ReaderFeeder::follow() {
  TraceRecord record;
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (quit_) return;
    }
    // An empty queue is polled again after 1 ms.
    if (!TraceTakeRecord(&record, sizeof record)) {
      platform::SleepMs(1);
      continue;
    }
    // Forces a terminator so a record without one cannot run past the text field.
    record.szText[kTraceTextLength - 1] = '\0';
    std::string text = record.szText;
    Step step;
    bool due = false;
    {
      std::lock_guard guard(lock_);
      traces_.push_back(text);
      // Only a waiting record with a step still queued triggers a send; every record is kept in
      // traces_.
      if (text.find(kWaiting) != std::string::npos && next_ < steps_.size()) {
        step = steps_[next_];
        due = true;
      }
    }
    if (!due) continue;
    // The step is copied under the lock and sent outside it, so add and drop never wait on the
    // socket. A failed send leaves next_ unchanged, so the next waiting record retries the same
    // step.
    if (!write(step)) continue;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::lock_guard guard(lock_);
    // Send times are monotonic nanoseconds, one per step written, in order.
    writtenAt_.push_back(static_cast<uint64_t>(now.tv_sec) * 1000000000u +
                         static_cast<uint64_t>(now.tv_nsec));
    ++next_;
  }
}

// The reader closes the connection when it closes; each opening of the reader takes a new one.
bool ReaderFeeder::connect() {
  // The open socket is kept while nothing is readable or a byte is waiting; readable with no byte
  // means the reader hung up, so it is closed and reopened.
  if (socket_ >= 0) {
    pollfd closed{socket_, POLLIN, 0};
    char byte;
    if (poll(&closed, 1, 0) == 0 || recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
      return true;
    close(socket_);
    socket_ = -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size - 1 leaves the last byte zero from the value-initialised address.
  strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
  uint32_t start = platform::GetTickCount();
  // Connection is retried every 5 ms until kConnectBudgetMs runs out.
  while (!platform::TickBudgetSpent(start, kConnectBudgetMs)) {
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    close(socket_);
    socket_ = -1;
    platform::SleepMs(5);
  }
  return false;
}

bool ReaderFeeder::write(const Step& step) {
  // An empty step counts as written without touching the socket.
  if (step.empty()) return true;
  if (!connect()) return false;
  for (const Message& message : step) {
    // Two native ints, then the picture's bytes.
    const int32_t header[2] = {message.first, message.second};
    const auto* start = reinterpret_cast<const uint8_t*>(header);
    std::vector<uint8_t> bytes(start, start + sizeof header);
    bytes.insert(bytes.end(), message.pixels.begin(), message.pixels.end());
    for (size_t sent = 0; sent < bytes.size();) {
      // Partial sends are resumed from where they stopped; MSG_NOSIGNAL turns a closed peer into a
      // failed send instead of SIGPIPE.
      ssize_t now = send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (now <= 0) return false;
      sent += static_cast<size_t>(now);
    }
  }
  return true;
}
