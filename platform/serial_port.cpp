#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "platform/serial_speed.h"
#include "platform/time.h"

namespace platform {

namespace {

struct BaudRate {
  uint32_t bitsPerSecond;
  speed_t speed;
};

// The rates termios names. Any other rate up to the highest of them (Windows also knows 14400,
// 56000, 128000 and 256000) is set by its number through termios2.
constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

constexpr tcflag_t kByteSizes[] = {CS5, CS6, CS7, CS8};  // 5 to 8 data bits

// c_cflag bits of each Windows parity code.
constexpr tcflag_t kParityFlags[] = {
    0,                         // none
    PARENB | PARODD,           // odd
    PARENB,                    // even
    PARENB | PARODD | CMSPAR,  // mark: the parity bit always 1
    PARENB | CMSPAR,           // space: the parity bit always 0
};

// What is left of a budget that started at tick `start`, for poll: never negative.
int RemainingMs(uint32_t start, uint32_t budgetMs) {
  uint32_t spent = GetTickCount() - start;
  return spent >= budgetMs ? 0 : static_cast<int>(budgetMs - spent);
}

// poll() of one descriptor for at most `ms`, or the same wait kept by the timekeeper in place.
int PollFor(pollfd* ready, int ms) {
  Timekeeper* keeper = CurrentTimekeeper();
  if (!keeper) return poll(ready, 1, ms);
  int polled = 0;
  auto answered = [&] { return (polled = poll(ready, 1, 0)) != 0; };
  keeper->wait(WaitCondition(answered), static_cast<uint32_t>(ms));
  return polled;
}

std::string Describe(std::string_view portName, const std::string& device, const char* reason) {
  std::string text(portName);
  if (!device.empty()) text += " (" + device + ")";
  return text + ": " + reason;
}

// The named rate, or null for a rate that only termios2 sets.
const BaudRate* NamedRate(uint32_t bitsPerSecond) {
  for (const BaudRate& r : kBaudRates) {
    if (r.bitsPerSecond == bitsPerSecond) return &r;
  }
  return nullptr;
}

}  // namespace

const char* SerialTermios(const SerialLineSettings& settings, termios* tio, bool* widened) {
  if (settings.baudRate < kBaudRates[0].bitsPerSecond ||
      settings.baudRate > kBaudRates[std::size(kBaudRates) - 1].bitsPerSecond) {
    return "unsupported baud rate";
  }
  if (settings.byteSize < 5 || settings.byteSize > 8) return "byte size must be 5 to 8";
  if (settings.parity > kParitySpace) return "parity must be 0 to 4";
  if (settings.stopBits > kTwoStopBits) return "stop bits must be 0 to 2";

  // Raw bytes both ways: the port carries a device protocol, not text lines.
  *tio = termios{};
  cfmakeraw(tio);
  tio->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio->c_cflag |=
      CLOCAL | CREAD | kByteSizes[settings.byteSize - 5] | kParityFlags[settings.parity];
  *widened = settings.stopBits == kOneAndHalfStopBits;
  if (settings.stopBits != kOneStopBit) tio->c_cflag |= CSTOPB;
  if (settings.parity != kParityNone) tio->c_iflag |= INPCK;
  // Reads never wait inside the driver: the time-outs are ours, through poll.
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
  // A rate termios does not name is set by its number once the line is open.
  const BaudRate* rate = NamedRate(settings.baudRate);
  const speed_t speed = rate ? rate->speed : B38400;
  cfsetispeed(tio, speed);
  cfsetospeed(tio, speed);
  return nullptr;
}

std::string SerialDevicePath(std::string_view portName) {
  if (portName.size() != 4 || strncasecmp(portName.data(), "COM", 3) != 0) return {};
  char digit = portName[3];
  if (digit < '1' || digit > '4') return {};
  char variable[] = "WHORLGATE_COM?";
  variable[sizeof variable - 2] = digit;
  const char* overridden = getenv(variable);
  if (overridden && *overridden) return overridden;
  return std::string("/dev/ttyS") + static_cast<char>(digit - 1);
}

SerialPort::~SerialPort() {
  Close();
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      stopBitsWidened_(other.stopBitsWidened_),
      lastError_(std::move(other.lastError_)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    stopBitsWidened_ = other.stopBitsWidened_;
    lastError_ = std::move(other.lastError_);
  }
  return *this;
}

bool SerialPort::Open(std::string_view portName, const SerialLineSettings& settings) {
  Close();
  std::string device = SerialDevicePath(portName);
  if (device.empty()) {
    lastError_ = Describe(portName, device, "not a comm port name (COM1 to COM4)");
    return false;
  }
  termios tio{};
  bool widened = false;
  if (const char* fault = SerialTermios(settings, &tio, &widened)) {
    lastError_ = Describe(portName, device, fault);
    return false;
  }
  // O_NOCTTY: a server without a terminal must not take the line as its controlling one.
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    lastError_ = Describe(portName, device, strerror(errno));
    return false;
  }
  std::string fault;
  uint32_t actual = settings.baudRate;
  if (!isatty(fd)) {
    fault = "not a serial device";
  } else if (ioctl(fd, TIOCEXCL) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
    // Exclusive like a Windows comm port: a second program opening the line would steal bytes.
    fault = strerror(errno);
  } else if (!NamedRate(settings.baudRate) && !SetLineSpeed(fd, settings.baudRate, &actual)) {
    fault = std::string("the device cannot be set to ") + std::to_string(settings.baudRate) +
            " baud (" + strerror(errno) + ")";
  } else if (actual != settings.baudRate) {
    // A line at another rate than the far end's only ever carries garbage.
    fault = "the device cannot run at " + std::to_string(settings.baudRate) + " baud (" +
            std::to_string(actual) + " is the nearest it offers)";
  }
  if (!fault.empty()) {
    lastError_ = Describe(portName, device, fault.c_str());
    ::close(fd);
    return false;
  }
  fd_ = fd;
  stopBitsWidened_ = widened;
  lastError_.clear();
  return true;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  stopBitsWidened_ = false;
}

bool SerialPort::Write(const void* data, size_t size, uint32_t timeoutMs, size_t* pWritten) {
  uint32_t start = GetTickCount();
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t written = 0;
  bool done = fd_ >= 0;
  if (!done) lastError_ = "the port is not open";
  while (done && written < size) {
    ssize_t n = ::write(fd_, bytes + written, size - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lastError_ = strerror(errno);
      done = false;
      break;
    }
    // The driver's buffer is full: wait for room within what is left of the budget.
    pollfd ready{fd_, POLLOUT, 0};
    int remaining = RemainingMs(start, timeoutMs);
    if (remaining == 0 || PollFor(&ready, remaining) == 0) {
      lastError_ = "timed out";
      done = false;
    } else if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      lastError_ = "the line hung up";
      done = false;
    }
  }
  if (pWritten) *pWritten = written;
  return done;
}

bool SerialPort::Read(void* buffer, size_t capacity, uint32_t timeoutMs, size_t* pRead) {
  *pRead = 0;
  if (fd_ < 0) {
    lastError_ = "the port is not open";
    return false;
  }
  if (capacity == 0) return true;
  uint32_t start = GetTickCount();
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n > 0) {
      *pRead = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lastError_ = strerror(errno);
      return false;
    }
    int remaining = RemainingMs(start, timeoutMs);
    if (remaining == 0) return true;
    pollfd ready{fd_, POLLIN, 0};
    int polled = PollFor(&ready, remaining);
    if (polled < 0 && errno != EINTR) {
      lastError_ = strerror(errno);
      return false;
    }
    if (polled == 0) return true;
    // A line that hung up reads as empty, so the hang-up is seen here or never.
    if (polled > 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      lastError_ = "the line hung up";
      return false;
    }
  }
}

}  // namespace platform
