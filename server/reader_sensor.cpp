#include "server/reader_sensor.h"

#include <fprint.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/time.h"
#include "server/reader_picture.h"
#include "shared/trace.h"

namespace {

// How long a caller waits for libfprint to list its readers: enumerating the USB bus and asking
// each reader what it is takes a moment, never seconds on a healthy machine.
constexpr auto kListWait = std::chrono::seconds(5);
// How long the server's stop waits for the reader to be cancelled and closed before it leaves
// libfprint's thread behind.
constexpr auto kShutdownWait = std::chrono::seconds(3);
// A reader too hot to capture is asked again once libfprint reports it cooler, and not sooner
// than this: a reader that says it is too hot without saying so in its temperature would be
// asked many times a second otherwise.
constexpr uint32_t kCoolingCheckMs = 250;
// A reader's frames before its first picture show an empty, white reader.
constexpr uint8_t kBlankLevel = 255;

void TraceReader(uint32_t type, const std::string& text) {
  TraceMsg(TRACE_WHERE_SENSOR, type, text.c_str(), nullptr);
}

// libfprint and GLib say what goes wrong through GLib's log; the server has no terminal, so
// their warnings go to the trace, where the sensor's own records are.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) {
    return g_log_writer_default(level, fields, count, nullptr);
  }
  std::string domain = "GLib", message;
  for (gsize i = 0; i < count; ++i) {
    const char* value = static_cast<const char*>(fields[i].value);
    if (fields[i].length >= 0 || !value) continue;
    if (!strcmp(fields[i].key, "MESSAGE")) message = value;
    if (!strcmp(fields[i].key, "GLIB_DOMAIN")) domain = value;
  }
  TraceMsg(
      TRACE_WHERE_CHIP_IO,
      level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL) ? TRACE_TYPE_CRITICAL : TRACE_TYPE_WARNING,
      (domain + ": " + message).c_str(), nullptr);
  return G_LOG_WRITER_HANDLED;
}

// What libfprint's retry errors ask of the person.
SensorNotice RetryNotice(int code) {
  switch (code) {
    case FP_DEVICE_RETRY_TOO_SHORT:
      return SensorNotice::kRetryTooShort;
    case FP_DEVICE_RETRY_CENTER_FINGER:
      return SensorNotice::kRetryCentre;
    case FP_DEVICE_RETRY_REMOVE_FINGER:
      return SensorNotice::kRetryRemoveFinger;
    default:
      return SensorNotice::kRetry;
  }
}

struct RawPicture {
  int width = 0;
  int height = 0;
  double ppmm = 0;    // 0: the reader does not say
  uint32_t tick = 0;  // when libfprint handed it over
  std::vector<uint8_t> pixels;
};

}  // namespace

const ReaderInfo* PickReader(const std::vector<ReaderInfo>& readers, const std::string& wanted) {
  for (const ReaderInfo& reader : readers) {
    if (wanted.empty() ? reader.givesImages : reader.driver == wanted || reader.name == wanted) {
      return &reader;
    }
  }
  return nullptr;
}

// libfprint's thread and what it shares with the others. The fields under `lock` are shared;
// the rest belong to libfprint's thread alone.
struct ReaderSensor::Loop : std::enable_shared_from_this<Loop> {
  std::mutex lock;
  std::condition_variable news;  // the reader reported something
  std::condition_variable stopped;
  std::deque<std::function<void()>> orders;
  bool started = false;
  bool quit = false;
  bool finished = false;
  // What the capture worker wants: a reader open for this session, a picture with this number
  // (0 for none), from this reader.
  bool wantOpen = false;
  uint64_t wantSession = 0;
  uint64_t wantPicture = 0;
  std::string wantReader;
  uint64_t lastNumber = 0;
  // What the reader reported for the picture wanted.
  bool fresh = false;  // something since the worker last looked
  bool fingerOn = false;
  bool fingerSeen = false;  // a finger came while this picture was being taken
  bool hot = false;
  std::optional<RawPicture> picture;
  SensorNotice notice = SensorNotice::kNone;

  // libfprint's thread.
  std::thread thread;
  FpContext* context = nullptr;
  bool contextStale = false;  // a reader went away: list the readers afresh
  // Listing turns the main context, which may run the completions of the reader's work; they
  // settle again once the list is made.
  bool listing = false;
  enum class State : uint8_t { kClosed, kOpening, kOpen, kClosing };
  State state = State::kClosed;
  FpDevice* device = nullptr;
  uint64_t openSession = 0;
  uint64_t openFor = 0;  // the picture whose wish opened the reader
  GCancellable* cancellable = nullptr;
  uint64_t taking = 0;  // the picture libfprint is taking, 0 for none
  bool cancelled = false;
  uint64_t ended = 0;  // the last picture that came to an end
  FpFingerStatusFlags lastStatus = FP_FINGER_STATUS_NONE;
  std::vector<gulong> handlers;

  // Runs `order` on libfprint's thread, starting the thread the first time.
  void post(std::function<void()> order);
  void run();
  void settle();
  void report(uint64_t number, SensorNotice said);
  FpDevice* find(const std::string& wanted);
  std::vector<ReaderInfo> list();
  void open();
  void close();
  void take(uint64_t number);
  void forget();
  static void Opened(GObject* source, GAsyncResult* result, gpointer self);
  static void Taken(GObject* source, GAsyncResult* result, gpointer self);
  static void Closed(GObject* source, GAsyncResult* result, gpointer self);
  static void FingerStatus(GObject* source, GParamSpec*, gpointer self);
  static void Temperature(GObject* source, GParamSpec*, gpointer self);
  static void Removed(FpDevice* device, gpointer self);
};

void ReaderSensor::Loop::post(std::function<void()> order) {
  {
    std::lock_guard guard(lock);
    orders.push_back(std::move(order));
    if (!started) {
      started = true;
      // The thread keeps the loop alive, even when it has to be left behind at the server's stop.
      thread = std::thread([self = shared_from_this()] { self->run(); });
    }
  }
  g_main_context_wakeup(g_main_context_default());
}

void ReaderSensor::Loop::run() {
  // libfprint waits for its own work (listing the readers) by turning the process's default
  // main context, so this thread owns that context; the server uses GLib nowhere else.
  GMainContext* main = g_main_context_default();
  g_main_context_acquire(main);
  static std::once_flag logging;
  std::call_once(logging, [] { g_log_set_writer_func(WriteLog, nullptr, nullptr); });
  std::optional<std::chrono::steady_clock::time_point> leaving;
  for (;;) {
    std::deque<std::function<void()>> todo;
    {
      std::lock_guard guard(lock);
      todo.swap(orders);
      if (quit && !leaving) {
        leaving = std::chrono::steady_clock::now() + kShutdownWait;
        wantOpen = false;
        wantPicture = 0;
      }
    }
    for (auto& order : todo) order();
    if (leaving) {
      settle();
      bool idle = state == State::kClosed && taking == 0;
      if (idle || std::chrono::steady_clock::now() > *leaving) break;
    }
    // Wakes for libfprint's sources, for every order, and at least every 100 ms while leaving.
    if (leaving) {
      g_main_context_iteration(main, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      g_main_context_iteration(main, TRUE);
    }
  }
  if (device) forget();
  g_clear_object(&context);
  g_main_context_release(main);
  std::lock_guard guard(lock);
  finished = true;
  stopped.notify_all();
}

void ReaderSensor::Loop::report(uint64_t number, SensorNotice said) {
  if (said != SensorNotice::kNone) {
    std::lock_guard guard(lock);
    if (number == wantPicture) {
      notice = said;
      fresh = true;
    }
  }
  ended = std::max(ended, number);
  news.notify_all();
}

// Brings libfprint to what the worker wants, one step at a time: each step's completion settles
// again.
void ReaderSensor::Loop::settle() {
  bool opened;
  uint64_t session, number;
  std::string reader;
  {
    std::lock_guard guard(lock);
    opened = wantOpen;
    session = wantSession;
    number = wantPicture;
    reader = wantReader;
  }
  if (listing || state == State::kOpening || state == State::kClosing) return;
  if (taking) {
    if ((!opened || number != taking) && !cancelled) {
      cancelled = true;
      g_cancellable_cancel(cancellable);
    }
    return;
  }
  if (state == State::kOpen && (!opened || openSession != session)) {
    close();
    return;
  }
  if (!opened || number <= ended) return;
  if (state == State::kClosed) {
    device = find(reader);
    if (!device) {
      TraceReader(TRACE_TYPE_WARNING, reader.empty() ? "No reader that gives images is connected"
                                                     : "The reader is not connected: " + reader);
      report(number, SensorNotice::kNoReader);
      return;
    }
    openSession = session;
    openFor = number;
    open();
    return;
  }
  take(number);
}

std::vector<ReaderInfo> ReaderSensor::Loop::list() {
  listing = true;
  if (!context || contextStale) {
    g_clear_object(&context);
    context = fp_context_new();
    contextStale = false;
  }
  std::vector<ReaderInfo> readers;
  GPtrArray* devices = fp_context_get_devices(context);
  listing = false;
  for (guint i = 0; i < devices->len; ++i) {
    FpDevice* reader = FP_DEVICE(g_ptr_array_index(devices, i));
    readers.push_back({fp_device_get_driver(reader), fp_device_get_name(reader),
                       fp_device_has_feature(reader, FP_DEVICE_FEATURE_CAPTURE) != FALSE});
  }
  return readers;
}

FpDevice* ReaderSensor::Loop::find(const std::string& wanted) {
  std::vector<ReaderInfo> readers = list();
  const ReaderInfo* reader = PickReader(readers, wanted);
  if (!reader || !reader->givesImages) return nullptr;
  GPtrArray* devices = fp_context_get_devices(context);
  return FP_DEVICE(g_object_ref(g_ptr_array_index(devices, reader - readers.data())));
}

void ReaderSensor::Loop::open() {
  state = State::kOpening;
  handlers = {
      g_signal_connect(device, "notify::finger-status", G_CALLBACK(FingerStatus), this),
      g_signal_connect(device, "notify::temperature", G_CALLBACK(Temperature), this),
      g_signal_connect(device, "removed", G_CALLBACK(Removed), this),
  };
  TraceReader(TRACE_TYPE_INFO, std::string("Opening the reader ") + fp_device_get_name(device) +
                                   " (" + fp_device_get_driver(device) + ")");
  fp_device_open(device, nullptr, Opened, this);
}

void ReaderSensor::Loop::Opened(GObject* source, GAsyncResult* result, gpointer self) {
  auto* loop = static_cast<Loop*>(self);
  GError* error = nullptr;
  if (!fp_device_open_finish(FP_DEVICE(source), result, &error)) {
    TraceReader(TRACE_TYPE_WARNING, std::string("The reader cannot be opened: ") + error->message);
    g_error_free(error);
    loop->forget();
    loop->report(loop->openFor, SensorNotice::kNotOpened);
  } else {
    loop->state = State::kOpen;
    std::lock_guard guard(loop->lock);
    loop->hot = fp_device_get_temperature(loop->device) == FP_TEMPERATURE_HOT;
  }
  loop->settle();
}

void ReaderSensor::Loop::take(uint64_t number) {
  taking = number;
  cancelled = false;
  cancellable = g_cancellable_new();
  {
    std::lock_guard guard(lock);
    fingerSeen = false;
  }
  fp_device_capture(device, TRUE, cancellable, Taken, this);
}

void ReaderSensor::Loop::Taken(GObject* source, GAsyncResult* result, gpointer self) {
  auto* loop = static_cast<Loop*>(self);
  GError* error = nullptr;
  FpImage* image = fp_device_capture_finish(FP_DEVICE(source), result, &error);
  uint64_t number = loop->taking;
  loop->taking = 0;
  g_clear_object(&loop->cancellable);
  SensorNotice said = SensorNotice::kNone;
  if (image) {
    RawPicture picture;
    picture.tick = platform::GetTickCount();
    picture.width = static_cast<int>(fp_image_get_width(image));
    picture.height = static_cast<int>(fp_image_get_height(image));
    picture.ppmm = fp_image_get_ppmm(image);
    gsize length = 0;
    const guchar* data = fp_image_get_data(image, &length);
    if (length >= static_cast<gsize>(picture.width) * picture.height && picture.width > 0 &&
        picture.height > 0) {
      picture.pixels.assign(data, data + static_cast<size_t>(picture.width) * picture.height);
      std::lock_guard guard(loop->lock);
      if (number == loop->wantPicture) {
        loop->picture = std::move(picture);
        loop->fresh = true;
      }
    } else {
      said = SensorNotice::kRetry;
    }
    g_object_unref(image);
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // The worker no longer wants this picture.
  } else if (error->domain == FP_DEVICE_RETRY) {
    TraceReader(TRACE_TYPE_INFO, std::string("The reader asks to try again: ") + error->message);
    said = RetryNotice(error->code);
  } else if (g_error_matches(error, FP_DEVICE_ERROR, FP_DEVICE_ERROR_TOO_HOT)) {
    TraceReader(TRACE_TYPE_WARNING, "The reader is too hot; the capture waits for it to cool down");
    said = SensorNotice::kTooHot;
  } else if (g_error_matches(error, FP_DEVICE_ERROR, FP_DEVICE_ERROR_REMOVED)) {
    TraceReader(TRACE_TYPE_WARNING, "The reader was removed during the capture");
    loop->contextStale = true;
    said = SensorNotice::kRemoved;
  } else {
    TraceReader(TRACE_TYPE_WARNING, std::string("The reader failed: ") + error->message);
    said = SensorNotice::kFailed;
  }
  if (error) g_error_free(error);
  loop->report(number, said);
  loop->settle();
}

void ReaderSensor::Loop::close() {
  state = State::kClosing;
  fp_device_close(device, nullptr, Closed, this);
}

void ReaderSensor::Loop::Closed(GObject* source, GAsyncResult* result, gpointer self) {
  auto* loop = static_cast<Loop*>(self);
  GError* error = nullptr;
  // A reader that went away cannot be closed properly; it is let go all the same.
  if (!fp_device_close_finish(FP_DEVICE(source), result, &error)) g_error_free(error);
  loop->forget();
  loop->settle();
}

// Lets go of the reader: its signals, and the reference taken when it was found.
void ReaderSensor::Loop::forget() {
  for (gulong handler : handlers) g_signal_handler_disconnect(device, handler);
  handlers.clear();
  g_clear_object(&device);
  state = State::kClosed;
  lastStatus = FP_FINGER_STATUS_NONE;
  std::lock_guard guard(lock);
  fingerOn = false;
  hot = false;
}

void ReaderSensor::Loop::FingerStatus(GObject* source, GParamSpec*, gpointer self) {
  auto* loop = static_cast<Loop*>(self);
  FpFingerStatusFlags status = fp_device_get_finger_status(FP_DEVICE(source));
  // The moment the reader starts to wait for a finger: a picture given before it is lost.
  if ((status & FP_FINGER_STATUS_NEEDED) && !(loop->lastStatus & FP_FINGER_STATUS_NEEDED)) {
    TraceReader(TRACE_TYPE_INFO, "Reader waits for a finger");
  }
  loop->lastStatus = status;
  std::lock_guard guard(loop->lock);
  loop->fingerOn = (status & FP_FINGER_STATUS_PRESENT) != 0;
  if (loop->fingerOn && loop->taking) loop->fingerSeen = true;
  loop->fresh = true;
  loop->news.notify_all();
}

void ReaderSensor::Loop::Temperature(GObject* source, GParamSpec*, gpointer self) {
  auto* loop = static_cast<Loop*>(self);
  bool hot = fp_device_get_temperature(FP_DEVICE(source)) == FP_TEMPERATURE_HOT;
  std::lock_guard guard(loop->lock);
  loop->hot = hot;
  loop->fresh = true;
  loop->news.notify_all();
}

void ReaderSensor::Loop::Removed(FpDevice*, gpointer self) {
  auto* loop = static_cast<Loop*>(self);
  TraceReader(TRACE_TYPE_WARNING, "The reader went away");
  loop->contextStale = true;
}

ReaderSensor::ReaderSensor() : loop_(std::make_shared<Loop>()) {
  shown_.fill(kBlankLevel);
}

ReaderSensor::~ReaderSensor() {
  std::unique_lock lock(loop_->lock);
  if (!loop_->started) return;
  loop_->quit = true;
  lock.unlock();
  g_main_context_wakeup(g_main_context_default());
  lock.lock();
  // A reader that does not let go in time keeps libfprint's thread; the loop stays alive with
  // it, and the server goes on stopping.
  if (loop_->stopped.wait_for(lock, kShutdownWait + std::chrono::seconds(1),
                              [&] { return loop_->finished; })) {
    lock.unlock();
    loop_->thread.join();
  } else {
    TraceReader(TRACE_TYPE_WARNING, "The reader did not let go in time");
    loop_->thread.detach();
  }
}

std::optional<std::vector<ReaderInfo>> ReaderSensor::readers() {
  struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<std::vector<ReaderInfo>> readers;
  };
  auto answer = std::make_shared<Answer>();
  std::shared_ptr<Loop> loop = loop_;
  loop->post([loop, answer] {
    std::vector<ReaderInfo> readers = loop->list();
    {
      std::lock_guard guard(answer->lock);
      answer->readers = std::move(readers);
      answer->ready.notify_all();
    }
    loop->settle();
  });
  std::unique_lock lock(answer->lock);
  answer->ready.wait_for(lock, kListWait, [&] { return answer->readers.has_value(); });
  if (!answer->readers)
    TraceReader(TRACE_TYPE_WARNING, "libfprint did not list its readers in time");
  return answer->readers;
}

void ReaderSensor::choose(const std::string& wanted, uint32_t assumedDpi) {
  wanted_ = wanted;
  assumedDpi_ = assumedDpi;
}

void ReaderSensor::askToPlace(Purpose) {
  if (asked_ || cooling_) return;
  {
    std::lock_guard guard(loop_->lock);
    loop_->wantOpen = true;
    loop_->wantReader = wanted_;
    loop_->wantPicture = asked_ = ++loop_->lastNumber;
    loop_->picture.reset();
    loop_->notice = SensorNotice::kNone;
    loop_->fingerSeen = false;
  }
  std::shared_ptr<Loop> loop = loop_;
  loop->post([loop] { loop->settle(); });
}

bool ReaderSensor::fingerDown() const {
  std::lock_guard guard(loop_->lock);
  return loop_->fingerOn;
}

void ReaderSensor::withdraw() {
  asked_ = 0;
  cooling_ = false;
  shown_.fill(kBlankLevel);
  {
    std::lock_guard guard(lastLock_);
    last_ = Frame{};
  }
  {
    std::lock_guard guard(loop_->lock);
    if (!loop_->started) return;
    loop_->wantOpen = false;
    loop_->wantPicture = 0;
    ++loop_->wantSession;
    loop_->picture.reset();
    loop_->notice = SensorNotice::kNone;
    loop_->fingerSeen = false;
  }
  std::shared_ptr<Loop> loop = loop_;
  loop->post([loop] { loop->settle(); });
}

Frame ReaderSensor::capture() {
  Frame frame;
  frame.pictured = false;
  std::optional<RawPicture> picture;
  bool hot;
  {
    std::unique_lock lock(loop_->lock);
    loop_->news.wait_for(lock, std::chrono::milliseconds(pace_.frameMs),
                         [&] { return loop_->fresh; });
    loop_->fresh = false;
    hot = loop_->hot;
    if (asked_) {
      picture = std::move(loop_->picture);
      loop_->picture.reset();
      frame.notice = loop_->notice;
      loop_->notice = SensorNotice::kNone;
    }
    // The reader lets go of the finger status the moment it has the picture, before libfprint
    // has looked at it; the finger counts as down until the picture (or the refusal) comes.
    frame.fingerPresent = loop_->fingerOn || (asked_ && loop_->fingerSeen);
  }
  frame.number = ++frameNumber_;
  frame.tick = platform::GetTickCount();
  if (picture) {
    double dpi = picture->ppmm > 0 ? picture->ppmm * 25.4 : assumedDpi_;
    shown_ = FitPicture(picture->pixels.data(), picture->width, picture->height, dpi);
    frame.pictured = true;
    frame.fingerPresent = true;
    frame.stability = kStateStabilityMask;
    frame.tick = picture->tick;
    asked_ = 0;
  } else if (frame.notice != SensorNotice::kNone) {
    asked_ = 0;
    if (frame.notice == SensorNotice::kTooHot) {
      cooling_ = true;
      coolingSince_ = frame.tick;
    }
  } else if (cooling_ && !hot && platform::TickBudgetSpent(coolingSince_, kCoolingCheckMs)) {
    cooling_ = false;
    askToPlace(Purpose::kCapture);
  }
  frame.pixels = shown_;
  std::lock_guard guard(lastLock_);
  last_ = frame;
  return frame;
}

bool ReaderSensor::lastFrame(uint32_t maxAgeMs, Frame* frame) const {
  std::lock_guard guard(lastLock_);
  if (last_.number == 0 || platform::TickBudgetSpent(last_.tick, maxAgeMs)) return false;
  *frame = last_;
  return true;
}
