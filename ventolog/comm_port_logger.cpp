/*
 * Keeps the serial port's settings in the registry and writes logged byte blocks to the port from
 * one worker thread. Any thread may call QueueBytes, which copies the bytes into a block under the
 * mutex. The worker waits on the condition variable, takes the oldest block and writes it with the
 * lock released, so queueing never waits on the port. Start opens the port, turns accepting on and
 * launches the worker. Stop turns accepting off, wakes and joins the worker, drops what is still
 * queued and closes the port. The queue and both flags are shared only under queueLock_.
 */
#include "ventolog/comm_port_logger.h"

#include <string>
#include <system_error>

#include "shared/trace.h"
#include "ventolog/viewer_settings.h"

namespace {

// The port is given this long per byte to take a block, as its write time-out always was.
constexpr uint32_t kWriteMsPerByte = 10;

}  // namespace

// Only a reference is kept, so the registry root must outlive the logger.
CommPortLogger::CommPortLogger(const RegistryRoot& registry) : registry_(registry) {}

// Joins any running worker before the thread and port members are destroyed; destroying a
// still-joinable std::thread would terminate the program.
CommPortLogger::~CommPortLogger() {
  Stop();
}

// The numbers are cast to uint8_t, so a stored value above 255 keeps only its low 8 bits.
void CommPortLogger::ReadSettings() {
  char port[kRegistryTextLength];
  RegReadText(&registry_, kCommPortSettingsKey, kCommPortValue, kDefaultCommPort, port);
  settings_.port = port;
  settings_.baudRate =
      RegReadNumber(&registry_, kCommPortSettingsKey, kBaudRateValue, kDefaultBaudRate);
  settings_.dataBits = static_cast<uint8_t>(
      RegReadNumber(&registry_, kCommPortSettingsKey, kNumDataBitsValue, kDefaultDataBits));
  settings_.parity = static_cast<uint8_t>(
      RegReadNumber(&registry_, kCommPortSettingsKey, kParityValue, kDefaultParity));
  settings_.stopBits = static_cast<uint8_t>(
      RegReadNumber(&registry_, kCommPortSettingsKey, kNumStopBitsValue, kDefaultStopBits));
}

void CommPortLogger::SaveSettings() const {
  RegWriteText(&registry_, kCommPortSettingsKey, kCommPortValue, settings_.port.c_str());
  RegWriteNumber(&registry_, kCommPortSettingsKey, kBaudRateValue, settings_.baudRate);
  RegWriteNumber(&registry_, kCommPortSettingsKey, kNumDataBitsValue, settings_.dataBits);
  RegWriteNumber(&registry_, kCommPortSettingsKey, kParityValue, settings_.parity);
  RegWriteNumber(&registry_, kCommPortSettingsKey, kNumStopBitsValue, settings_.stopBits);
}

CommStartResult CommPortLogger::Start() {
  if (port_.IsOpen()) return CommStartResult::kFailed;
  platform::SerialLineSettings line;
  line.baudRate = settings_.baudRate;
  line.byteSize = settings_.dataBits;
  line.parity = settings_.parity;
  line.stopBits = settings_.stopBits;
  if (!port_.Open(settings_.port, line)) {
    TraceMsg(TRACE_WHERE_FRAMEWORK, TRACE_TYPE_WARNING, port_.LastError().c_str(), nullptr);
    return CommStartResult::kPortNotOpened;
  }
  // Asking for 1.5 stop bits on a port that cannot send them only warns, and logging still starts.
  if (port_.StopBitsWidened()) {
    TraceMsg(
        TRACE_WHERE_FRAMEWORK, TRACE_TYPE_WARNING,
        ("CommPortLogger: " + settings_.port + " has no 1.5 stop bits here, it sends 2").c_str(),
        nullptr);
  }
  {
    // Both flags are reset under the lock before the worker starts, so stop_ left true by an
    // earlier Stop cannot end the new worker at its first wake.
    std::lock_guard<std::mutex> hold(queueLock_);
    stop_ = false;
    accepting_ = true;
  }
  try {
    // The std::thread constructor throws std::system_error when no thread can be started.
    worker_ = std::thread([this] { Worker(); });
  } catch (const std::system_error&) {
    // No worker, no logging: the port is given back and comm logging stays off.
    {
      std::lock_guard<std::mutex> hold(queueLock_);
      accepting_ = false;
    }
    port_.Close();
    TraceMsg(TRACE_WHERE_FRAMEWORK, TRACE_TYPE_WARNING,
             "CommPortLogger: the port's writer thread could not be started", nullptr);
    return CommStartResult::kFailed;
  }
  return CommStartResult::kStarted;
}

// The flags are set first, so QueueBytes refuses new blocks and the worker returns when woken. The
// join waits for a block being written. Blocks still queued are then dropped unwritten, and the
// port closes only after the worker can no longer write to it.
void CommPortLogger::Stop() {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    stop_ = true;
    accepting_ = false;
  }
  queueChanged_.notify_all();
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.clear();
  }
  port_.Close();
}

void CommPortLogger::QueueBytes(const char* bytes, size_t length) {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (!accepting_) return;
    // A zero length queues an empty block, which the worker writes as zero bytes.
    queue_.emplace_back(bytes, bytes + length);
  }
  queueChanged_.notify_one();
}

void CommPortLogger::Worker() {
  std::unique_lock<std::mutex> hold(queueLock_);
  for (;;) {
    // The predicate guards against spurious wake-ups. stop_ is tested before the queue, so a stop
    // ends the worker even when blocks remain.
    queueChanged_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::vector<char> block = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released for the write, so QueueBytes and Stop are not held up for as long as
    // the write's time-out.
    hold.unlock();
    // A stop that comes meanwhile ends the worker after this block.
    port_.Write(block.data(), block.size(), static_cast<uint32_t>(block.size()) * kWriteMsPerByte);
    hold.lock();
  }
}
