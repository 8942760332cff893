#include "server/capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "api/basic_messages.h"
#include "connect/api_messages.h"
#include "local/image_ops.h"
#include "local/matcher_adapter.h"
#include "local/template_record.h"
#include "platform/time.h"
#include "server/sensor_commands.h"
#include "server/user_requests.h"
#include "shared/little_endian.h"
#include "shared/pipe.h"
#include "shared/trace.h"
#include "whorlgate/wg_transaction.h"

namespace {

// Status and prompt codes, as the demos word them.
enum StatusCode : int16_t {
  kStatusFingerDetected = 0,
  kStatusFingerRemoved = 1,
  kStatusStartingEnroll = 2,
  kStatusImageGood = 3,
  kStatusNoCore = 4,
  kStatusNoPrint = 5,
  kStatusThankYou = 6,
  kStatusAlreadyEnrolled = 8,
  kStatusAnalyzing = 11,
  kStatusBeginningCapture = 17,
  kStatusVerifyingTemplate = 18,
  kStatusIdentifying = 19,
  kStatusVerifyingUser = 20,
  kStatusEnrollFailed = 25,
};
enum PromptCode : int16_t {
  kPromptLiftAndReplace = 0,
  kPromptLiftAndMove = 1,
  kPromptPlace = 2,
  kPromptLiftAndCenter = 3,
};
// End-of-view sub-codes: the next view wants the finger centred (off-centre view), put back
// (a good view), or centred with more of it on the sensor (a partial contact); all done.
enum EndOfView : int16_t {
  kViewCenter = 0,
  kViewReplace = 1,
  kViewFuller = 2,
  kViewsDone = 3,
};

// The completion event of each kind of transaction.
constexpr uint16_t kEnrollComplete = WG_MSG_TRANSACTION_COMPLETE;
constexpr uint16_t kValidateIdComplete = WG_MSG_TRANSACTION_COMPLETE + 1;
constexpr uint16_t kIdentifyComplete = WG_MSG_TRANSACTION_COMPLETE + 2;
constexpr uint16_t kVerifyComplete = WG_MSG_TRANSACTION_COMPLETE + 3;
static_assert(kVerifyComplete == WG_MSG_TRANSACTION_COMPLETE_LAST);

// A view whose print lies this far (pixels) from the window's centre asks to be centred; one
// that covers less than this share of the window asks for more of the finger.
constexpr float kOffCentre = 14.0f;
constexpr float kPartialCover = 0.6f;
// A view that fails its checks is taken again at most this many times before the enrollment
// gives up.
constexpr int kViewAttempts = 3;
// A blocking call's client waits 300 s for its answer. Views of a blocking capture stop waiting
// for a finger this long after it began, so that even after the longest search the answer comes
// while the client still waits (an answer that came later would be taken as the reply to its
// next call, and fail it).
constexpr uint32_t kBlockingFingerBudgetMs = 290000;
// The sensor goes on taking frames this long after the image state was last asked for, so a
// client that only watches the state sees it move.
constexpr uint32_t kStateInterestMs = 3000;
// With an open stream and no capture, the simulated user puts the finger down and takes it away
// again, so that a viewer sees both states.
constexpr uint32_t kStreamDownMs = 3000;
constexpr uint32_t kStreamUpMs = 2000;
// A one-to-many search shares the gallery among the threads in blocks of this many fingers;
// each block ends with a look at the stop flag.
constexpr size_t kMatchBlock = 32;

constexpr Outcome kEnrolled = {WG_OK, 0, "The finger is enrolled."};
// The basic enrollment call answers WG_NO_MATCH for a finger that matches none enrolled and has
// been added: applications of that call take this as their success.
constexpr Outcome kEnrolledBasic = {WG_NO_MATCH, 0,
                                    "The finger matches no enrolled finger and is enrolled."};
constexpr Outcome kTemplateBuilt = {WG_OK, 0, "The template is built; nothing was stored."};
constexpr Outcome kBadViews = {WG_BAD_IMAGE, kDetailRefused,
                               "The sensor gave no usable view of the finger."};
constexpr Outcome kDuplicate = {WG_USER_ALREADY_ENROLLED, kDetailRefused,
                                "This finger is enrolled already."};
constexpr Outcome kMatched = {WG_MATCH, 0, "The finger matches."};
constexpr Outcome kNotMatched = {WG_NO_MATCH, 0, "The finger does not match."};
constexpr Outcome kAcquired = {WG_OK, 0, "The image is acquired."};
constexpr Outcome kTimedOut = {WG_NO_IMAGE, kDetailRefused,
                               "No finger was placed on the sensor in time."};
constexpr Outcome kNoMemory = {WG_OUT_OF_MEMORY, kDetailServerFault,
                               "The server ran out of memory."};
constexpr Outcome kAbandoned = {
    WG_NO_IMAGE, kDetailRefused,
    "The client did not take the capture's events in time; the capture was stopped."};

// An event message for the client `processId`.
std::vector<uint8_t> EventMessage(uint32_t processId, uint16_t type, int16_t subCode,
                                  const void* data, uint16_t length) {
  std::vector<uint8_t> message(kEventMsgData + length);
  StoreU32(message.data() + kApiMsgSize, static_cast<uint32_t>(message.size()));
  StoreU32(message.data() + kApiMsgProcessId, processId);
  StoreU16(message.data() + kApiMsgType, WG_API_EVENT);
  StoreU16(message.data() + kEventMsgEventType, type);
  StoreI16(message.data() + kEventMsgSubCode, subCode);
  StoreU16(message.data() + kEventMsgDataLength, length);
  if (length) memcpy(message.data() + kEventMsgData, data, length);
  return message;
}

constexpr Outcome kNoReader = {WG_NO_IMAGE, kDetailRefused,
                               "No fingerprint reader that gives images is connected."};
constexpr Outcome kReaderNotOpened = {
    WG_NO_IMAGE, kDetailServerFault,
    "The fingerprint reader cannot be opened: the server may not be allowed to use it."};
constexpr Outcome kReaderRemoved = {WG_NO_IMAGE, kDetailServerFault,
                                    "The fingerprint reader was removed during the capture."};
constexpr Outcome kReaderFailed = {WG_NO_IMAGE, kDetailServerFault,
                                   "The fingerprint reader failed during the capture."};
constexpr Outcome kReaderTooHot = {
    WG_NO_IMAGE, kDetailRefused,
    "The fingerprint reader was too hot to capture and did not cool down in time."};

// What the capture makes of what a reader says instead of a picture: a retry tells the person
// what to do and asks again; a fault ends the capture. A reader too hot waits by itself.
struct NoticeAnswer {
  SensorNotice notice;
  int16_t status;  // -1: none
  int16_t prompt;
  const Outcome* outcome;  // the capture's end, or null
};
constexpr NoticeAnswer kNoticeAnswers[] = {
    {SensorNotice::kRetry, kStatusNoPrint, kPromptLiftAndReplace, nullptr},
    {SensorNotice::kRetryTooShort, kStatusNoPrint, kPromptLiftAndCenter, nullptr},
    {SensorNotice::kRetryCentre, kStatusNoCore, kPromptLiftAndCenter, nullptr},
    {SensorNotice::kRetryRemoveFinger, kStatusNoPrint, kPromptLiftAndReplace, nullptr},
    {SensorNotice::kTooHot, -1, -1, nullptr},
    {SensorNotice::kNoReader, -1, -1, &kNoReader},
    {SensorNotice::kNotOpened, -1, -1, &kReaderNotOpened},
    {SensorNotice::kRemoved, -1, -1, &kReaderRemoved},
    {SensorNotice::kFailed, -1, -1, &kReaderFailed},
};

const NoticeAnswer& AnswerTo(SensorNotice notice) {
  for (const NoticeAnswer& answer : kNoticeAnswers) {
    if (answer.notice == notice) return answer;
  }
  return kNoticeAnswers[0];
}

// The event that tells a transaction's client its capture is over.
uint16_t CompletionOf(CaptureKind kind) {
  switch (kind) {
    case CaptureKind::kEnroll:
      return kEnrollComplete;
    case CaptureKind::kValidateId:
      return kValidateIdComplete;
    case CaptureKind::kIdentify:
      return kIdentifyComplete;
    case CaptureKind::kVerify:
      return kVerifyComplete;
    case CaptureKind::kAcquire:
      break;
  }
  return WG_MSG_ACQUIRE_COMPLETE;
}

struct Best {
  float score = 0;
  size_t index = SIZE_MAX;
  size_t comparisons = 0;
};

// The probe's matcher bitmap, freed with the object.
class Probe {
 public:
  explicit Probe(const Frame& frame) : bitmap_(MatcherBitmapOf(frame.pixels.data())) {}
  ~Probe() { FreeOSBitmap(bitmap_); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  explicit operator bool() const { return bitmap_ != nullptr; }
  const uint8_t* pixels() const { return MatcherPixelsOf(bitmap_); }

 private:
  uint8_t* bitmap_;
};

// Compares the probe with every template on all cores; the best score and where it was.
Best BestOf(const Probe& probe, const std::vector<const std::vector<uint8_t>*>& templates,
            const std::atomic<bool>& stop) {
  std::atomic<size_t> next{0};
  std::mutex bestLock;
  Best best;
  auto search = [&] {
    Best mine;
    for (size_t start; (start = next.fetch_add(kMatchBlock)) < templates.size() && !stop;) {
      size_t end = std::min(start + kMatchBlock, templates.size());
      for (size_t i = start; i < end; ++i) {
        if (templates[i]->empty()) continue;
        float score = CompareImageWithBiiTemplate(templates[i]->data(), probe.pixels()).fS;
        ++mine.comparisons;
        if (mine.index == SIZE_MAX || score > mine.score) mine = {score, i, mine.comparisons};
      }
    }
    std::lock_guard guard(bestLock);
    best.comparisons += mine.comparisons;
    if (mine.index != SIZE_MAX && (best.index == SIZE_MAX || mine.score > best.score ||
                                   (mine.score == best.score && mine.index < best.index))) {
      best.score = mine.score;
      best.index = mine.index;
    }
  };
  unsigned helpers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()) - 1,
                                      templates.size() / kMatchBlock);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(search);
  search();
  for (std::thread& thread : threads) thread.join();
  return best;
}

MatchDetails DetailsOf(const Best& best, int16_t finger) {
  MatchDetails details{};
  float score = best.index == SIZE_MAX ? 0.0f : best.score;
  StoreU16(details.data() + kMatchDetailsScore,
           static_cast<uint16_t>(std::lround(std::clamp(score, 0.0f, 65.0f) * 1000)));
  StoreI16(details.data() + kMatchDetailsFinger, best.index == SIZE_MAX ? -1 : finger);
  StoreU16(details.data() + kMatchDetailsConfidence, WGScoreToConfidence(score).uiRising);
  StoreU16(details.data() + kMatchDetailsComparisons,
           static_cast<uint16_t>(std::min<size_t>(best.comparisons, UINT16_MAX)));
  return details;
}

// Where the print lies in a view: the share of 16 x 16 blocks with ridges in them, and their
// centre.
struct Placement {
  float cover;
  float offCentre;
};

Placement PlacementOf(const Frame& frame) {
  constexpr int kBlock = 16;
  constexpr int kBlocks = wg_fingers::kImageSide / kBlock;
  constexpr float kRidgeSpread = 12.0f;  // grey levels of standard deviation
  int printed = 0;
  float sumX = 0, sumY = 0;
  for (int by = 0; by < kBlocks; ++by) {
    for (int bx = 0; bx < kBlocks; ++bx) {
      float sum = 0, squares = 0;
      for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
        for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
          float v = frame.pixels[y * wg_fingers::kImageSide + x];
          sum += v;
          squares += v * v;
        }
      }
      float mean = sum / (kBlock * kBlock);
      if (squares / (kBlock * kBlock) - mean * mean > kRidgeSpread * kRidgeSpread) {
        ++printed;
        sumX += (bx + 0.5f) * kBlock;
        sumY += (by + 0.5f) * kBlock;
      }
    }
  }
  if (printed == 0) return {0, 0};
  float centre = wg_fingers::kImageSide / 2.0f;
  return {static_cast<float>(printed) / (kBlocks * kBlocks),
          std::hypot(sumX / printed - centre, sumY / printed - centre)};
}

void TraceSensor(uint32_t type, const char* text, int32_t value) {
  TraceValue(TRACE_WHERE_SENSOR, type, text, value);
}

// One capture on the worker thread: its events go straight into the client's pipe.
class Capture {
 public:
  Capture(const CaptureOrder& order, const std::atomic<bool>& stop, Sensor& sensor,
          UserStore& store, std::string source)
      : order_(order),
        stop_(stop),
        sensor_(sensor),
        store_(store),
        source_(std::move(source)),
        began_(platform::GetTickCount()) {}
  ~Capture() { WGCloseMessagePipe(&pipe_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Runs the capture to its end; true when it came to a result (in *result) rather than being
  // stopped, timed out or abandoned by its client before that. A blocking call has had its
  // answer then.
  bool run(CaptureResult* result);
  // The event that tells a transaction's client that its result can be collected.
  uint16_t completion() const { return completion_; }
  // The client took no event for as long as a send waits: the capture was stopped for it, and
  // nothing more was sent.
  bool abandoned() const { return gone_; }
  // Sends the transaction's last event; false when it was not taken (it is then the caller's
  // to deliver later).
  bool announce(uint16_t type) { return event(type); }

 private:
  // A view; no finger in time; stopped; or the sensor failed, and the capture has ended with
  // that (finish).
  enum class Taken : uint8_t { kView, kTimedOut, kStopped, kFailed };

  bool blocking() const { return !order_.blockingRequest.empty(); }
  bool stopped() const { return stop_ || gone_ || timedOut_; }
  bool event(uint16_t type, int16_t subCode = 0, const void* data = nullptr, uint16_t length = 0);
  void status(int16_t code) { event(WG_MSG_STATUS, code); }
  void prompt(int16_t code) { event(WG_MSG_PROMPT, code); }
  void text(uint16_t type, int16_t subCode, const char* text) {
    event(type, subCode, text, static_cast<uint16_t>(strlen(text) + 1));
  }
  void image(const Frame& frame);
  Taken takeView(uint8_t stableFrames, Frame* view);
  void awaitLift();
  void timeOut(const char* why, uint32_t timeoutMs);
  // The end of a capture that came to a result: a blocking call is answered, a transaction's
  // client is told how it went (and, by announce, that it may collect it).
  void finish(const Outcome& outcome, uint16_t completion, CaptureResult* result);

  bool enroll(CaptureResult* result);
  bool validateId(CaptureResult* result);
  bool identify(CaptureResult* result);
  bool verify(CaptureResult* result);
  bool acquire(CaptureResult* result);
  using Templates = std::vector<const std::vector<uint8_t>*>;
  // The templates to compare with, gathered once the probe is taken, so that a finger enrolled
  // while the user was putting the finger down (here or on another workstation) is among them.
  // Nothing when the user store they come from cannot be reached.
  using Gather = std::function<std::optional<Templates>()>;
  enum class Searched : uint8_t { kBest, kFinished, kStopped };
  // Takes the probe (prompt, view, the status of the search) and compares it with every
  // template: kBest with the best comparison in *best; kFinished when the capture already came
  // to its result (no memory for the probe, the sensor failed, the store away); kStopped when it
  // was stopped or timed out.
  Searched search(int16_t searchStatus, uint16_t completion, const Gather& gather,
                  CaptureResult* result, Best* best);
  // The enrolled fingers, or nothing while the store is away: a gallery that may miss what
  // another workstation deleted must not identify anyone.
  std::optional<std::shared_ptr<const Gallery>> currentGallery();
  bool matched(const Best& best) const;
  void answerBlocking(const Outcome& outcome, const CaptureResult& result);

  const CaptureOrder& order_;
  const std::atomic<bool>& stop_;
  Sensor& sensor_;
  UserStore& store_;
  std::string source_;  // what the simulated user presented, kept with an enrollment
  uint32_t began_;
  PipeCntl pipe_{};
  CaptureResult* result_ = nullptr;  // what run() fills
  uint16_t completion_ = 0;
  bool gone_ = false;
  bool timedOut_ = false;
  bool tooHot_ = false;  // the reader was too hot to capture at some time
  bool imageShown_ = false;
};

bool Capture::event(uint16_t type, int16_t subCode, const void* data, uint16_t length) {
  if (blocking() || gone_) return false;
  std::vector<uint8_t> message = EventMessage(order_.processId, type, subCode, data, length);
  if (WGSendPipeMessage(&pipe_, message.data(), static_cast<uint32_t>(message.size())) == 0) {
    return true;
  }
  // A client that takes no events has gone or hung: the sensor is not kept for it.
  gone_ = true;
  TraceValue(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_WARNING,
             "Client does not take its events, capture stopped: client",
             static_cast<int32_t>(order_.processId));
  return false;
}

void Capture::image(const Frame& frame) {
  // A client that has not yet taken the last message misses this picture rather than holding
  // up the sensor when pictures come again with the next frame; the other events, and a
  // reader's one picture, wait for it.
  if (blocking() || (sensor_.picturesRepeat() && platform::IsEventSet(pipe_.hMsgRdy))) return;
  uint8_t buffer[WG_IMAGE_BUFFER_SIZE];
  frame.toImageBuffer(buffer);
  event(WG_MSG_IMAGE, 0, buffer, sizeof buffer);
  imageShown_ = true;
}

Capture::Taken Capture::takeView(uint8_t stableFrames, Frame* view) {
  uint32_t start = platform::GetTickCount();
  uint32_t timeout = sensor_.pace().timeoutMs;
  if (blocking()) {
    uint32_t spent = start - began_;
    timeout =
        std::min(timeout, spent < kBlockingFingerBudgetMs ? kBlockingFingerBudgetMs - spent : 0);
  }
  sensor_.askToPlace(Sensor::Purpose::kCapture);
  bool seen = sensor_.fingerDown();
  while (!stopped()) {
    Frame frame = sensor_.capture();
    if (frame.notice != SensorNotice::kNone) {
      const NoticeAnswer& answer = AnswerTo(frame.notice);
      if (answer.outcome) {
        finish(*answer.outcome, CompletionOf(order_.kind), result_);
        return Taken::kFailed;
      }
      if (frame.notice == SensorNotice::kTooHot) {
        tooHot_ = true;
      } else {
        // The person tries again, with as long to do it as at first.
        status(answer.status);
        prompt(answer.prompt);
        sensor_.askToPlace(Sensor::Purpose::kCapture);
        start = platform::GetTickCount();
      }
    }
    if (frame.fingerPresent) {
      if (!seen) status(kStatusFingerDetected);
      seen = true;
      if (frame.pictured) image(frame);
      if (frame.stability >= stableFrames) {
        *view = frame;
        return Taken::kView;
      }
    } else if (seen) {
      seen = false;
      status(kStatusFingerRemoved);
    }
    if (platform::TickBudgetSpent(start, timeout)) {
      timeOut("No finger within the time-out (ms):", timeout);
      return Taken::kTimedOut;
    }
  }
  return Taken::kStopped;
}

void Capture::awaitLift() {
  sensor_.askToLift();
  // The simulated person always lifts after the user delay; a real one may leave the finger on
  // the reader, and is given as long as a finger is waited for.
  uint32_t start = platform::GetTickCount();
  uint32_t budget = sensor_.pace().timeoutMs + sensor_.pace().userDelayMs;
  while (!stopped() && sensor_.capture().fingerPresent) {
    if (platform::TickBudgetSpent(start, budget))
      timeOut("The finger stayed on past the time-out (ms):", budget);
  }
  if (imageShown_) event(WG_MSG_CLEAR_IMAGE);
  imageShown_ = false;
}

void Capture::timeOut(const char* why, uint32_t timeoutMs) {
  TraceSensor(TRACE_TYPE_WARNING, why, static_cast<int32_t>(timeoutMs));
  event(WG_MSG_TIMEOUT);
  timedOut_ = true;
}

void Capture::finish(const Outcome& outcome, uint16_t completion, CaptureResult* result) {
  result->result = outcome.result;
  result->flags = outcome.flags;
  result->text = outcome.text;
  if (blocking()) {
    answerBlocking(outcome, *result);
    return;
  }
  order_.details->record(outcome.result, outcome.flags, outcome.text);
  event(WG_MSG_CLEAR_PROMPT);
  status(order_.kind == CaptureKind::kEnroll && outcome.result != WG_OK ? kStatusEnrollFailed
                                                                        : kStatusThankYou);
  completion_ = completion;
}

bool Capture::run(CaptureResult* result) {
  result->kind = order_.kind;
  result_ = result;
  {
    if (WGOpenOutputMessagePipe(&pipe_, static_cast<int32_t>(order_.processId)) != 0) {
      TraceValue(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_WARNING,
                 "Capture dropped, the client's pipe does not open: client",
                 static_cast<int32_t>(order_.processId));
      return false;
    }
  }
  bool done = false;
  switch (order_.kind) {
    case CaptureKind::kEnroll:
      done = enroll(result);
      break;
    case CaptureKind::kValidateId:
      done = validateId(result);
      break;
    case CaptureKind::kIdentify:
      done = identify(result);
      break;
    case CaptureKind::kVerify:
      done = verify(result);
      break;
    case CaptureKind::kAcquire:
      done = acquire(result);
      break;
  }
  if (timedOut_ && blocking()) answerBlocking(tooHot_ ? kReaderTooHot : kTimedOut, *result);
  // A result reached stands even when the client stopped taking events on its last ones.
  return done && !stop_ && !timedOut_;
}

bool Capture::enroll(CaptureResult* result) {
  const CaptureSettings& settings = order_.settings;
  status(kStatusStartingEnroll);
  prompt(kPromptPlace);
  std::vector<uint8_t> first(WG_REFERENCE_TEMPLATE_SIZE);
  // Every view taken, the first first; the clearest is the one held against the enrolled
  // fingers.
  std::vector<Frame> views;
  size_t clearest = 0;
  float bestQuality = -1;
  for (int view = 1; view <= settings.views; ++view) {
    bool taken = false;
    for (int attempt = 1; attempt <= kViewAttempts && !taken; ++attempt) {
      Frame frame;
      Taken got = takeView(settings.stableEnroll, &frame);
      if (got != Taken::kView) return got == Taken::kFailed;
      status(kStatusAnalyzing);
      std::vector<uint8_t> record(WG_REFERENCE_TEMPLATE_SIZE);
      uint8_t buffer[WG_IMAGE_BUFFER_SIZE];
      frame.toImageBuffer(buffer);
      BuildFigures figures{};
      if (WGSBuildReferenceTemplate(buffer, record.data(), &figures) != WG_OK) {
        finish(kNoMemory, kEnrollComplete, result);
        return true;
      }
      bool clear = figures.fFirst * 100 >= settings.minimumClarity;
      bool agrees = true;
      if (clear && view > 1) {
        Probe probe(frame);
        agrees =
            probe &&
            CompareImageWithBiiTemplate(first.data() + kRecMatcherTemplate, probe.pixels()).fS *
                    100 >=
                settings.minimumAgreement;
      }
      if (!clear || !agrees) {
        TraceSensor(TRACE_TYPE_INFO,
                    clear ? "Enrollment view disagrees with the first, view"
                          : "Enrollment view is not clear enough, view",
                    view);
        status(clear ? kStatusNoCore : kStatusNoPrint);
        prompt(clear ? kPromptLiftAndMove : kPromptLiftAndReplace);
        awaitLift();
        continue;
      }
      taken = true;
      if (view == 1) first = record;
      float quality = figures.fFirst * figures.fSecond;
      if (quality > bestQuality) {
        bestQuality = quality;
        clearest = views.size();
      }
      views.push_back(frame);
      status(kStatusImageGood);
      if (view == settings.views) {
        event(WG_API_END_OF_VIEW, kViewsDone);
        break;
      }
      Placement placement = PlacementOf(frame);
      int16_t next = placement.cover < kPartialCover    ? kViewFuller
                     : placement.offCentre > kOffCentre ? kViewCenter
                                                        : kViewReplace;
      char line[64];
      snprintf(line, sizeof line, "View %d of %d taken", view, settings.views);
      text(WG_API_END_OF_VIEW, next, line);
      awaitLift();
    }
    if (stopped()) return false;
    if (!taken) {
      finish(kBadViews, kEnrollComplete, result);
      return true;
    }
  }
  awaitLift();
  if (stopped()) return false;

  // A finger enrolled already, under any user, is not enrolled twice. The clearest view finds
  // the enrolled finger most like it, and more than half of all the views must match that
  // finger. One view held against many fingers meets a stranger's above the minimum the more
  // often the more are enrolled (the minimum is set for one comparison); the views of a finger
  // enrolled already match its template nearly all.
  std::shared_ptr<const Gallery> gallery = store_.gallery();
  std::vector<const std::vector<uint8_t>*> templates;
  for (const auto& finger : *gallery) templates.push_back(&finger->matcherTemplate);
  Probe probe(views[clearest]);
  if (!probe) {
    finish(kNoMemory, kEnrollComplete, result);
    return true;
  }
  Best duplicate = BestOf(probe, templates, stop_);
  if (stopped()) return false;
  size_t matching =
      duplicate.index != SIZE_MAX && ScoreExceedsMinimum(duplicate.score, settings.minimumScore)
          ? 1
          : 0;
  // Comparing goes on only while the answer is open: no majority yet, and one still possible.
  size_t unseen = views.size() - 1;
  for (size_t i = 0; i < views.size() && matching > 0 && 2 * matching <= views.size() &&
                     2 * (matching + unseen) > views.size();
       ++i) {
    if (i == clearest) continue;
    --unseen;
    Probe other(views[i]);
    if (!other) {
      finish(kNoMemory, kEnrollComplete, result);
      return true;
    }
    matching += ScoreExceedsMinimum(
        CompareImageWithBiiTemplate(templates[duplicate.index]->data(), other.pixels()).fS,
        settings.minimumScore);
    if (stopped()) return false;
  }
  if (2 * matching > views.size()) {
    const EnrolledFinger& taken = *(*gallery)[duplicate.index];
    TraceSensor(TRACE_TYPE_INFO, "Finger enrolled already, as the finger numbered", taken.finger);
    status(kStatusAlreadyEnrolled);
    finish(kDuplicate, kEnrollComplete, result);
    return true;
  }

  // The stored template is made from every view taken.
  std::vector<uint8_t> buffers(views.size() * WG_IMAGE_BUFFER_SIZE);
  std::vector<const uint8_t*> viewBuffers;
  for (size_t i = 0; i < views.size(); ++i) {
    viewBuffers.push_back(buffers.data() + i * WG_IMAGE_BUFFER_SIZE);
    views[i].toImageBuffer(buffers.data() + i * WG_IMAGE_BUFFER_SIZE);
  }
  std::vector<uint8_t> record(WG_REFERENCE_TEMPLATE_SIZE);
  uint16_t used = 0;
  WGResult built = WGSBuildReferenceTemplateFromViews(
      viewBuffers.data(), static_cast<uint16_t>(views.size()), record.data(), nullptr, &used);
  if (built != WG_OK) {
    finish(built == WG_BAD_IMAGE ? kBadViews : kNoMemory, kEnrollComplete, result);
    return true;
  }
  char line[kTraceTextLength];
  snprintf(line, sizeof line, "Enrollment template made from %u of the %zu views", used,
           views.size());
  TraceMsg(TRACE_WHERE_SENSOR, TRACE_TYPE_INFO, line, nullptr);

  WGEncryptIOTemplateRecForExport(record.data());
  Outcome outcome = blocking() ? kEnrolledBasic : kEnrolled;
  if (order_.hasUser) {
    StoreOutcome stored = store_.addFinger(order_.userId, order_.displayName, order_.finger,
                                           record.data(), WG_REFERENCE_TEMPLATE_SIZE, source_);
    if (stored != StoreOutcome::kDone) outcome = StoreResult(stored);
  } else {
    outcome = kTemplateBuilt;
  }
  if (outcome.result == WG_OK || outcome.result == kEnrolledBasic.result) {
    result->record = std::move(record);
    result->user = {order_.userId, order_.displayName};
    text(WG_MSG_PLAY_SOUND, 0, "enroll.wav");
  }
  finish(outcome, kEnrollComplete, result);
  return true;
}

Capture::Searched Capture::search(int16_t searchStatus, uint16_t completion, const Gather& gather,
                                  CaptureResult* result, Best* best) {
  prompt(kPromptPlace);
  Frame frame;
  Taken taken = takeView(order_.settings.stableMatch, &frame);
  if (taken != Taken::kView)
    return taken == Taken::kFailed ? Searched::kFinished : Searched::kStopped;
  status(searchStatus);
  std::optional<Templates> templates = gather();
  if (!templates) {
    finish(kStoreAway, completion, result);
    return Searched::kFinished;
  }
  Probe probe(frame);
  if (!probe) {
    finish(kNoMemory, completion, result);
    return Searched::kFinished;
  }
  uint32_t start = platform::GetTickCount();
  *best = BestOf(probe, *templates, stop_);
  if (stopped()) return Searched::kStopped;
  char line[kTraceTextLength];
  snprintf(line, sizeof line, "Compared the finger with %zu templates in (ms):", best->comparisons);
  TraceValue(TRACE_WHERE_EXTRACT, TRACE_TYPE_INFO, line,
             static_cast<int32_t>(platform::GetTickCount() - start));
  return Searched::kBest;
}

bool Capture::matched(const Best& best) const {
  return best.index != SIZE_MAX && ScoreExceedsMinimum(best.score, order_.settings.minimumScore);
}

std::optional<std::shared_ptr<const Gallery>> Capture::currentGallery() {
  if (!store_.reachable()) return std::nullopt;
  return store_.gallery();
}

bool Capture::validateId(CaptureResult* result) {
  std::shared_ptr<const Gallery> gallery;
  std::vector<const EnrolledFinger*> fingers;
  Best best;
  Searched searched = search(
      kStatusVerifyingUser, kValidateIdComplete,
      [&]() -> std::optional<Templates> {
        std::optional<std::shared_ptr<const Gallery>> current = currentGallery();
        if (!current) return std::nullopt;
        gallery = *current;
        Templates templates;
        for (const auto& finger : *gallery) {
          if (finger->userId != order_.userId) continue;
          fingers.push_back(finger.get());
          templates.push_back(&finger->matcherTemplate);
        }
        return templates;
      },
      result, &best);
  if (searched != Searched::kBest) return searched == Searched::kFinished;
  result->matchDetails = DetailsOf(best, best.index == SIZE_MAX ? -1 : fingers[best.index]->finger);
  finish(matched(best) ? kMatched : kNotMatched, kValidateIdComplete, result);
  return true;
}

bool Capture::identify(CaptureResult* result) {
  std::shared_ptr<const Gallery> gallery;
  Best best;
  Searched searched = search(
      kStatusIdentifying, kIdentifyComplete,
      [&]() -> std::optional<Templates> {
        std::optional<std::shared_ptr<const Gallery>> current = currentGallery();
        if (!current) return std::nullopt;
        gallery = *current;
        Templates templates;
        templates.reserve(gallery->size());
        for (const auto& finger : *gallery) templates.push_back(&finger->matcherTemplate);
        return templates;
      },
      result, &best);
  if (searched != Searched::kBest) return searched == Searched::kFinished;
  const EnrolledFinger* finger = best.index == SIZE_MAX ? nullptr : (*gallery)[best.index].get();
  result->matchDetails = DetailsOf(best, finger ? finger->finger : -1);
  if (matched(best)) {
    std::optional<std::string> name = store_.displayName(finger->userId);
    if (!name && !store_.reachable()) {
      finish(kStoreAway, kIdentifyComplete, result);
      return true;
    }
    result->user = {finger->userId, name.value_or("")};
  }
  finish(matched(best) ? kMatched : kNotMatched, kIdentifyComplete, result);
  return true;
}

bool Capture::verify(CaptureResult* result) {
  Templates templates;
  for (const auto& reference : order_.references) templates.push_back(&reference);
  Best best;
  Searched searched = search(
      kStatusVerifyingTemplate, kVerifyComplete, [&] { return std::optional(templates); }, result,
      &best);
  if (searched != Searched::kBest) return searched == Searched::kFinished;
  result->matchDetails = DetailsOf(best, -1);
  result->matchValue = matched(best) ? static_cast<int16_t>(best.index + 1) : 0;
  finish(matched(best) ? kMatched : kNotMatched, kVerifyComplete, result);
  return true;
}

bool Capture::acquire(CaptureResult* result) {
  status(kStatusBeginningCapture);
  prompt(kPromptPlace);
  Frame frame;
  Taken taken = takeView(order_.settings.stableMatch, &frame);
  if (taken != Taken::kView) return taken == Taken::kFailed;
  result->imageBuffer.resize(WG_IMAGE_BUFFER_SIZE);
  frame.toImageBuffer(result->imageBuffer.data());
  finish(kAcquired, WG_MSG_ACQUIRE_COMPLETE, result);
  return true;
}

void Capture::answerBlocking(const Outcome& outcome, const CaptureResult& result) {
  const std::vector<uint8_t>& request = order_.blockingRequest;
  uint16_t type = LoadU16(request.data() + kApiMsgType);
  std::vector<uint8_t> reply;
  uint32_t resultAt = 0;
  switch (type) {
    case WG_API_ENROLL: {
      uint16_t size = static_cast<uint16_t>(result.record.size());
      reply.assign(request.begin(), request.begin() + kEnrollMsgTemplate);
      reply.insert(reply.end(), result.record.begin(), result.record.end());
      StoreI16(reply.data() + kEnrollMsgTemplateSize, static_cast<int16_t>(size));
      resultAt = kEnrollMsgResult;
      break;
    }
    case WG_API_VALIDATE_ID:
      reply.assign(request.begin(), request.begin() + kValidateIdMsgSize);
      resultAt = kValidateIdMsgResult;
      break;
    case WG_API_VALIDATE_FINGERS:
      reply.assign(request.begin(), request.begin() + kValidateFingersMsgRecord);
      resultAt = kValidateFingersMsgResult;
      break;
    case WG_API_IDENTIFY:
      reply.assign(request.begin(), request.begin() + kIdentifyMsgSize);
      memset(reply.data() + kIdentifyMsgUser, 0, WG_USER_RECORD_SIZE);
      if (outcome.result == WG_MATCH) PutUser(reply.data() + kIdentifyMsgUser, result.user);
      resultAt = kIdentifyMsgResult;
      break;
    default:
      return;
  }
  StoreU32(reply.data() + kApiMsgSize, static_cast<uint32_t>(reply.size()));
  StoreI16(reply.data() + resultAt, outcome.result);
  order_.details->record(outcome.result, outcome.flags, outcome.text);
  if (WGSendPipeMessage(&pipe_, reply.data(), static_cast<uint32_t>(reply.size())) != 0) {
    TraceValue(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_WARNING, "Reply not taken by client",
               static_cast<int32_t>(order_.processId));
  }
}

// The finger the server knows a subject by.
Subject SubjectOf(const EnrolledFinger& finger) {
  if (finger.source.empty())
    return FingerSubject(finger.userId + "/" + std::to_string(finger.finger));
  return SubjectOfSource(finger.source);
}

// Whether a reference is the record of an enrolled finger, or its small form: the small form is
// the start of the template with one byte changed.
bool SameTemplate(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& enrolled) {
  size_t length = std::min(reference.size(), enrolled.size());
  if (length < kSmallMatcherTemplateSize) return false;
  for (size_t i = 0; i < kSmallMatcherTemplateSize; ++i) {
    if (i != kSmallRecMark - kRecMatcherTemplate && reference[i] != enrolled[i]) return false;
  }
  return true;
}

// Someone nobody enrolled, for captures with nothing better to present.
constexpr const char* kStranger = "guest/1";

// A real reader's presentation: "device", or "device NAME".
constexpr const char* kDevice = "device";
// How an enrollment from a reader remembers where its finger came from. The simulated person
// cannot present that finger again: `auto` presents nothing for it.
constexpr const char* kReaderSource = "device:";

bool IsDevice(const std::string& text) {
  return text == kDevice || text.rfind("device ", 0) == 0;
}
std::string DeviceName(const std::string& text) {
  return text.size() > strlen(kDevice) ? text.substr(strlen(kDevice) + 1) : "";
}

}  // namespace

CaptureEngine::CaptureEngine(UserStore& store) : store_(store) {}

CaptureEngine::~CaptureEngine() {
  stop();
}

void CaptureEngine::start() {
  std::optional<std::map<std::string, std::string>> values = store_.sensorValues();
  if (values) {
    Pace pace;
    auto number = [&](const char* name, uint32_t fallback) {
      auto it = values->find(name);
      return it == values->end() ? fallback
                                 : static_cast<uint32_t>(strtoul(it->second.c_str(), nullptr, 10));
    };
    pace.frameMs = number("frame_ms", pace.frameMs);
    pace.userDelayMs = number("delay_ms", pace.userDelayMs);
    pace.timeoutMs = number("timeout_ms", pace.timeoutMs);
    pace_ = ClampedPace(pace);
    readerDpi_ = std::clamp(number("reader_dpi", kDefaultReaderDpi), kMinReaderDpi, kMaxReaderDpi);
    auto presented = values->find("presentation");
    std::string reason;
    if (presented != values->end() && !setPresentation(presented->second, &reason, true)) {
      TraceMsg(TRACE_WHERE_SENSOR, TRACE_TYPE_WARNING,
               "What the sensor was shown before cannot be shown again, presenting auto", nullptr);
    }
  }
  worker_ = std::thread(&CaptureEngine::work, this);
}

void CaptureEngine::stop() {
  {
    std::lock_guard guard(lock_);
    quit_ = true;
    if (running_) running_->stop = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool CaptureEngine::begin(CaptureOrder order) {
  std::unique_lock lock(lock_);
  if (running_) {
    if (running_->order.processId != order.processId) return false;
    running_->stop = true;
    wake_.notify_all();
    settled_.wait(lock, [&] { return !running_; });
  }
  finished_.erase(order.processId);
  endings_.erase(order.processId);
  running_ = std::make_unique<Running>();
  running_->order = std::move(order);
  return true;
}

void CaptureEngine::go(uint32_t processId) {
  std::lock_guard guard(lock_);
  if (running_ && running_->order.processId == processId) running_->ready = true;
  wake_.notify_all();
}

void CaptureEngine::abort(uint32_t processId) {
  std::unique_lock lock(lock_);
  if (running_ && running_->order.processId == processId) {
    running_->stop = true;
    wake_.notify_all();
    settled_.wait(lock, [&] { return !running_ || running_->order.processId != processId; });
  }
  finished_.erase(processId);
  endings_.erase(processId);
}

CaptureEngine::Collected CaptureEngine::collect(uint32_t processId, CaptureKind kind,
                                                CaptureResult* result) {
  std::unique_lock lock(lock_);
  auto it = finished_.find(processId);
  if (it != finished_.end() && it->second.kind == kind) {
    *result = std::move(it->second);
    finished_.erase(it);
    // The client asked for the result: it needs no event to tell it the transaction is over.
    endings_.erase(processId);
    return Collected::kResult;
  }
  if (running_ && running_->order.processId == processId && running_->order.kind == kind) {
    lock.unlock();
    abort(processId);
    return Collected::kUnfinished;
  }
  return Collected::kNone;
}

void CaptureEngine::setStreamsOpen(bool open) {
  std::lock_guard guard(lock_);
  streamsOpen_ = open;
  wake_.notify_all();
}

void CaptureEngine::noteStateAsked() {
  std::lock_guard guard(lock_);
  stateAsked_ = true;
  stateAskedAt_ = platform::GetTickCount();
  wake_.notify_all();
}

bool CaptureEngine::currentFrame(uint32_t maxAgeMs, Frame* frame) const {
  {
    // The sensor's last frame shows what was presented before a change until the worker takes
    // the change up: that frame is no longer the current image.
    std::lock_guard guard(lock_);
    if (presented_ != presentationChanges_) return false;
  }
  return active_.load()->lastFrame(maxAgeMs, frame);
}

CaptureEngine::Work CaptureEngine::nextWork() const {
  if (quit_) return Work::kQuit;
  if (running_ && running_->ready && !running_->started) return Work::kOrder;
  if (sensorWanted()) return Work::kStream;
  if (readerStreamed_) return Work::kLetReaderGo;
  return Work::kNone;
}

bool CaptureEngine::sensorWanted() const {
  return streamsOpen_ ||
         (stateAsked_ && !platform::TickBudgetSpent(stateAskedAt_, kStateInterestMs));
}

bool CaptureEngine::setPresentation(const std::string& text, std::string* reason) {
  return setPresentation(text, reason, false);
}

bool CaptureEngine::setPresentation(const std::string& text, std::string* reason, bool restoring) {
  Subject subject;
  bool automatic = false;
  bool reading = IsDevice(text);
  constexpr size_t kMaxName = 100;
  if (reading) {
    // A reader that is not plugged in when the server starts may come later: the choice made
    // before is kept. A new choice must name a reader that is there and gives images.
    std::string name = DeviceName(text);
    if (name.empty() && text != kDevice) {
      *reason = "say device, or device and a reader's driver id or name";
      return false;
    }
    if (!restoring) {
      std::optional<std::vector<ReaderInfo>> readers = reader_.readers();
      if (!readers) {
        *reason = "libfprint did not list its readers in time";
        return false;
      }
      const ReaderInfo* reader = PickReader(*readers, name);
      if (!reader) {
        *reason = name.empty() ? "no fingerprint reader that gives images is connected"
                               : "no fingerprint reader with the driver id or name " + name +
                                     " is connected";
        return false;
      }
      if (!reader->givesImages) {
        *reason = "the reader " + reader->name + " (" + reader->driver +
                  ") matches on its own chip and gives no images";
        return false;
      }
    }
  } else if (text == "auto") {
    automatic = true;
  } else if (text == "nothing") {
  } else if (text.rfind("finger ", 0) == 0) {
    std::string name = text.substr(7);
    if (name.empty() || name.size() > kMaxName ||
        !std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return c > ' ' && c < 127; })) {
      *reason = "a finger's name is 1 to 100 printable characters without blanks";
      return false;
    }
    subject = FingerSubject(name);
  } else if (text.rfind("image ", 0) == 0 || text.rfind("images ", 0) == 0) {
    // One path, or several one a line: all read now, so that a picture that will not do is
    // refused before anything changes.
    bool several = text.rfind("images ", 0) == 0;
    std::string paths = text.substr(text.find(' ') + 1);
    std::optional<Subject> pictures =
        ImageSubject(several ? SplitLines(paths) : std::vector<std::string>{paths}, reason);
    if (!pictures) return false;
    subject = *pictures;
  } else {
    *reason = "say auto, nothing, finger NAME, image PATH, images PATHS, device or device NAME";
    return false;
  }
  {
    std::lock_guard guard(lock_);
    automatic_ = automatic;
    fixed_ = subject;
    reading_ = reading;
    readerWanted_ = reading ? DeviceName(text) : "";
    presentation_ = text;
    ++presentationChanges_;
  }
  TraceMsg(TRACE_WHERE_SENSOR, TRACE_TYPE_INFO,
           ((reading ? "The sensor is the reader: " : "Simulated user presents: ") + text).c_str(),
           nullptr);
  store_.storeSensorValue("presentation", text);
  return true;
}

std::string CaptureEngine::presentation() const {
  std::lock_guard guard(lock_);
  return presentation_;
}

std::string CaptureEngine::presentationShown() {
  std::string text = presentation();
  if (!IsDevice(text)) return text;
  std::string name = DeviceName(text);
  std::optional<std::vector<ReaderInfo>> readers = reader_.readers();
  const ReaderInfo* reader = readers ? PickReader(*readers, name) : nullptr;
  if (reader && reader->givesImages)
    return std::string(kDevice) + " " + reader->name + " (" + reader->driver + ")";
  if (name.empty()) return std::string(kDevice) + " (no reader that gives images is connected)";
  return text + " (not connected)";
}

void CaptureEngine::setReaderDpi(uint32_t dpi) {
  dpi = std::clamp(dpi, kMinReaderDpi, kMaxReaderDpi);
  {
    std::lock_guard guard(lock_);
    readerDpi_ = dpi;
  }
  store_.storeSensorValue("reader_dpi", std::to_string(dpi));
}

uint32_t CaptureEngine::readerDpi() const {
  std::lock_guard guard(lock_);
  return readerDpi_;
}

std::optional<std::string> CaptureEngine::readerList() {
  std::optional<std::vector<ReaderInfo>> readers = reader_.readers();
  if (!readers) return std::nullopt;
  std::string list;
  for (const ReaderInfo& reader : *readers) {
    list += reader.driver + "\t" + reader.name + "\t" +
            (reader.givesImages ? "images" : "no images") + "\n";
  }
  return list;
}

void CaptureEngine::setPace(const Pace& pace) {
  Pace clamped = ClampedPace(pace);
  {
    std::lock_guard guard(lock_);
    pace_ = clamped;
  }
  store_.storeSensorValue("frame_ms", std::to_string(clamped.frameMs));
  store_.storeSensorValue("delay_ms", std::to_string(clamped.userDelayMs));
  store_.storeSensorValue("timeout_ms", std::to_string(clamped.timeoutMs));
}

Pace CaptureEngine::pace() const {
  std::lock_guard guard(lock_);
  return pace_;
}

Subject CaptureEngine::automaticSubject(const CaptureOrder& order) {
  std::shared_ptr<const Gallery> gallery = store_.gallery();
  switch (order.kind) {
    case CaptureKind::kEnroll:
      return FingerSubject(order.hasUser ? order.userId + "/" + std::to_string(order.finger)
                                         : kStranger);
    case CaptureKind::kValidateId: {
      std::vector<const EnrolledFinger*> own;
      for (const auto& finger : *gallery) {
        if (finger->userId == order.userId) own.push_back(finger.get());
      }
      if (own.empty()) return FingerSubject(kStranger);
      return SubjectOf(*own[std::uniform_int_distribution<size_t>(0, own.size() - 1)(random_)]);
    }
    case CaptureKind::kVerify:
    case CaptureKind::kAcquire:
      for (const auto& reference : order.references) {
        for (const auto& finger : *gallery) {
          if (SameTemplate(reference, finger->matcherTemplate)) return SubjectOf(*finger);
        }
      }
      break;
    case CaptureKind::kIdentify:
      break;
  }
  return gallery->empty() ? FingerSubject(kStranger) : SubjectOf(*gallery->back());
}

Sensor& CaptureEngine::presentedSensor(const CaptureOrder& order, std::string* source) {
  Subject subject;
  bool automatic, reading;
  std::string wanted;
  uint32_t dpi;
  Pace pace;
  {
    std::lock_guard guard(lock_);
    pace = pace_;
    automatic = automatic_;
    subject = fixed_;
    reading = reading_;
    wanted = readerWanted_;
    dpi = readerDpi_;
  }
  Sensor* sensor = &simulated_;
  if (reading) {
    reader_.choose(wanted, dpi);
    *source = kReaderSource + wanted;
    sensor = &reader_;
  } else {
    if (automatic) subject = automaticSubject(order);
    simulated_.present(subject);
    *source = subject.source();
  }
  sensor->setPace(pace);
  active_ = sensor;
  return *sensor;
}

void CaptureEngine::runOrder(Running& running) {
  const CaptureOrder& order = running.order;
  // A finger shown to a stream before is taken away: the capture's finger is put down when the
  // capture asks for it, so that it is the capture's subject and the capture's impression. A
  // user whose finger was on the sensor when the capture began (a client saw it in the image
  // state and began the capture for it) does not lift it and wait for the prompt, though: the
  // capture's finger is there at once, as a real sensor's would be.
  uint32_t changes;
  {
    std::lock_guard guard(lock_);
    changes = presentationChanges_;
  }
  bool fingerOn = simulated_.fingerDown();
  simulated_.withdraw();
  reader_.withdraw();
  std::string source;
  Sensor& sensor = presentedSensor(order, &source);
  showPresentation(changes);
  if (fingerOn && &sensor == &simulated_) simulated_.keepTouching(Sensor::Purpose::kCapture);
  TraceValue(TRACE_WHERE_SENSOR, TRACE_TYPE_INFO, "Capture begins for client",
             static_cast<int32_t>(order.processId));
  Capture capture(order, running.stop, sensor, store_, source);
  CaptureResult result;
  bool done = capture.run(&result);
  // The capture is over: the user takes the finger away, and a reader is let go.
  sensor.withdraw();
  TraceValue(TRACE_WHERE_SENSOR, TRACE_TYPE_INFO, "Capture ended for client",
             static_cast<int32_t>(order.processId));
  if (!order.blockingRequest.empty()) return;
  uint16_t ending = capture.completion();
  if (!done) {
    // Stopped by its client or the server, or timed out with the time-out event sent: the
    // client knows. A client that stopped taking events does not, and is told when it takes
    // them again; End explains.
    if (!capture.abandoned() || running.stop) return;
    result.result = kAbandoned.result;
    result.flags = kAbandoned.flags;
    result.text = kAbandoned.text;
    ending = WG_MSG_TIMEOUT;
  }
  {
    std::lock_guard guard(lock_);
    if (running.stop) return;
    finished_[order.processId] = std::move(result);
  }
  if (capture.abandoned() || !capture.announce(ending)) {
    keepEnding(order.processId, EventMessage(order.processId, ending, 0, nullptr, 0));
  }
}

void CaptureEngine::keepEnding(uint32_t processId, std::vector<uint8_t> event) {
  auto ending = std::make_unique<Ending>(std::move(event));
  if (WGOpenOutputMessagePipe(&ending->pipe, static_cast<int32_t>(processId)) != 0) return;
  std::lock_guard guard(lock_);
  // An End, an abort or a new capture came first: the client is past this transaction.
  if (finished_.count(processId) == 0) return;
  TraceValue(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_INFO,
             "The transaction's last event waits for its client to take the one before: client",
             static_cast<int32_t>(processId));
  endings_[processId] = std::move(ending);
}

void CaptureEngine::deliverEndings() {
  std::lock_guard guard(lock_);
  for (auto it = endings_.begin(); it != endings_.end();) {
    Ending& ending = *it->second;
    // Sent only into an empty pipe, so that the request loop never waits here.
    if (platform::IsEventSet(ending.pipe.hMsgRdy)) {
      ++it;
      continue;
    }
    if (WGSendPipeMessage(&ending.pipe, ending.event.data(),
                          static_cast<uint32_t>(ending.event.size())) != 0) {
      TraceValue(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_WARNING,
                 "The transaction's last event was not taken: client",
                 static_cast<int32_t>(it->first));
    }
    it = endings_.erase(it);
  }
}

void CaptureEngine::showPresentation(uint32_t changes) {
  std::lock_guard guard(lock_);
  presented_ = changes;
}

void CaptureEngine::keepStreaming() {
  uint32_t changes;
  bool reading;
  {
    std::lock_guard guard(lock_);
    changes = presentationChanges_;
    reading = reading_;
  }
  // A stream that starts, or a new presentation, finds the finger off the sensor and the user
  // about to put it down.
  if (changes != presented_ || platform::TickBudgetSpent(lastStreamFrame_, kStreamUpMs)) {
    simulated_.withdraw();
    reader_.withdraw();
    streamAsked_ = false;
    streamSince_ = platform::GetTickCount() - kStreamUpMs - 1;
  }
  showPresentation(changes);
  std::string source;
  if (reading) {
    // The reader is kept waiting for a finger, and asked again after each picture; after a fault
    // it is left alone for a moment.
    readerStreamed_ = true;
    if (platform::TickBudgetSpent(streamSince_, kStreamUpMs)) {
      presentedSensor(CaptureOrder{}, &source).askToPlace(Sensor::Purpose::kShow);
    }
    Frame frame = reader_.capture();
    if (AnswerTo(frame.notice).outcome) streamSince_ = platform::GetTickCount();
    lastStreamFrame_ = platform::GetTickCount();
    return;
  }
  active_ = &simulated_;
  bool down = simulated_.fingerDown();
  if (!streamAsked_ &&
      platform::TickBudgetSpent(streamSince_, down ? kStreamDownMs : kStreamUpMs)) {
    if (down) {
      simulated_.askToLift();
    } else {
      presentedSensor(CaptureOrder{}, &source).askToPlace(Sensor::Purpose::kShow);
    }
    streamAsked_ = true;
  }
  simulated_.capture();
  lastStreamFrame_ = platform::GetTickCount();
  if (simulated_.fingerDown() != down) {
    streamAsked_ = false;
    streamSince_ = platform::GetTickCount();
  }
}

void CaptureEngine::work() {
  std::unique_lock lock(lock_);
  for (;;) {
    switch (nextWork()) {
      case Work::kQuit:
        return;
      case Work::kOrder: {
        running_->started = true;
        Running& running = *running_;
        lock.unlock();
        runOrder(running);
        lock.lock();
        running_.reset();
        settled_.notify_all();
        break;
      }
      case Work::kStream:
        lock.unlock();
        keepStreaming();
        lock.lock();
        break;
      case Work::kLetReaderGo:
        // Nobody watches any more: the reader is let go.
        readerStreamed_ = false;
        lock.unlock();
        reader_.withdraw();
        lock.lock();
        break;
      case Work::kNone:
        wake_.wait(lock, [&] { return nextWork() != Work::kNone; });
        break;
    }
  }
}
