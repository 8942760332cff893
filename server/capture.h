// Everything that needs a finger on the sensor: enrollment, validation of a claimed user,
// identification, verification against the client's records and plain image acquisition. One
// worker thread owns the sensor (the simulated one, or a real reader when it is presented) and
// runs one capture at a time; the request loop hands it orders and collects what they came to,
// and goes on serving every other request meanwhile. While no capture runs the worker keeps the
// sensor going for open image streams.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "local/matcher_adapter.h"
#include "server/reader_sensor.h"
#include "server/session.h"
#include "server/simulated_sensor.h"
#include "server/user_store.h"
#include "shared/pipe.h"

enum class CaptureKind : uint8_t { kEnroll, kValidateId, kIdentify, kVerify, kAcquire };

// The settings a capture runs under, read when it begins.
struct CaptureSettings {
  uint8_t views = 5;          // "EnrollPhaseLimit": views an enrollment takes
  uint8_t stableEnroll = 5;   // "StableEnroll": stable frames before an enrollment view is taken
  uint8_t stableMatch = 3;    // "StableMatch": the same for every other capture
  uint16_t minimumScore = kDefaultMinimumScore;  // "CorMtchNA": hundredths a score must exceed
  uint16_t minimumClarity = 40;  // "CorMtchEnrollQ": hundredths of clear print an enrollment view needs
  uint16_t minimumAgreement = 40;  // "CorMtchEnrollC": hundredths of score a view must reach
                                   // against the enrollment's first view
};

// WGServerMatchDetails as this server fills it (little-endian).
inline constexpr uint32_t kMatchDetailsScore = 0;        // u16: best score, thousandths
inline constexpr uint32_t kMatchDetailsFinger = 2;       // i16: its finger number, -1 for none
inline constexpr uint32_t kMatchDetailsConfidence = 4;   // u16: 0 to 10000, rising with the score
inline constexpr uint32_t kMatchDetailsComparisons = 6;  // u16: comparisons made, at most 65535
using MatchDetails = std::array<uint8_t, 8>;

struct CaptureOrder {
  CaptureKind kind = CaptureKind::kAcquire;
  uint32_t processId = 0;
  std::shared_ptr<ResultDetails> details;
  // A blocking call of the basic API: the worker answers with this request's message once the
  // capture is over and sends no events. Empty for a transaction.
  std::vector<uint8_t> blockingRequest;
  // Enrollment without a user builds a template for the client and stores nothing.
  bool hasUser = false;
  std::string userId;
  std::string displayName;
  int16_t finger = 0;
  // Verification (and acquisition with a record): the matcher templates of the client's
  // records, in the order given.
  std::vector<std::vector<uint8_t>> references;
  CaptureSettings settings;
};

// What a transaction's End call hands back.
struct CaptureResult {
  CaptureKind kind = CaptureKind::kAcquire;
  // How it went, as the client's result details explain it.
  int16_t result = 0;
  uint32_t flags = 0;
  const char* text = "";
  StoredUser user;                   // enrolled or identified
  std::vector<uint8_t> record;       // enrollment: the sealed reference template record
  MatchDetails matchDetails{};
  int16_t matchValue = 0;            // verification: 1 + the index of the matching record
  std::vector<uint8_t> imageBuffer;  // acquisition: the image and its trailer
};

class CaptureEngine {
 public:
  explicit CaptureEngine(UserStore& store);
  ~CaptureEngine();
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // Takes what the sensor was told before from the store and starts the worker.
  void start();
  // Stops the capture under way and the worker.
  void stop();

  // Takes the sensor for the client's capture, which starts at go(): a transaction's client
  // hears that it has begun before its first event. False when the sensor is busy with
  // another client's capture.
  bool begin(CaptureOrder order);
  void go(uint32_t processId);
  // Stops the client's capture and forgets what it came to; returns once it has stopped.
  void abort(uint32_t processId);
  // A transaction always ends, for its client, with an event: a completion, or a time-out when
  // the client took no events for so long that its capture was stopped. When that last event
  // could not be handed over (the client had not taken the one before), it waits here, and
  // this sends each waiting one whose client has taken what was before it. Called often by
  // the request loop; an End, an abort or a new capture of the client drops it.
  void deliverEndings();
  enum class Collected : uint8_t { kResult, kUnfinished, kNone };
  // What the client's capture of `kind` came to. A capture still running is stopped
  // (kUnfinished); kNone when there was none.
  Collected collect(uint32_t processId, CaptureKind kind, CaptureResult* result);

  // Image streams and image state: the sensor keeps taking frames while a stream is open and
  // for a few seconds after the image state was asked for.
  void setStreamsOpen(bool open);
  void noteStateAsked();
  bool currentFrame(uint32_t maxAgeMs, Frame* frame) const;

  // What the simulated user presents: "auto", "nothing", "finger NAME", "image PATH", or
  // "images PATHS" with the paths one a line, put down in turn; or "device" (the first real
  // reader that gives images) or "device NAME" (the reader of that driver id or name), whose
  // frames then come from the reader. False, with the reason, when it cannot be done (a reader
  // that is not connected, or gives no images). Kept in the store.
  bool setPresentation(const std::string& text, std::string* reason);
  // The presentation as it was told.
  std::string presentation() const;
  // The presentation as a person reads it: a reader's named with its driver, as it is found now.
  std::string presentationShown();
  void setPace(const Pace& pace);
  Pace pace() const;
  // The resolution a reader's pictures are taken to have when the reader does not give one,
  // 125 to 2000 dpi (held to that). Kept in the store.
  void setReaderDpi(uint32_t dpi);
  uint32_t readerDpi() const;
  // The readers libfprint finds, a line each: driver id, a tab, the name, a tab, and whether it
  // gives images ("images") or matches on its chip alone ("no images"). Nothing when libfprint
  // did not answer in time.
  std::optional<std::string> readerList();

 private:
  struct Running {
    CaptureOrder order;
    std::atomic<bool> stop{false};
    bool ready = false;  // go() was called
    bool started = false;
  };
  // The last event of a transaction, for a client that has yet to take the one before it.
  struct Ending {
    explicit Ending(std::vector<uint8_t> event) : event(std::move(event)) {}
    ~Ending() { WGCloseMessagePipe(&pipe); }
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    PipeCntl pipe{};
    std::vector<uint8_t> event;
  };
  void work();
  void runOrder(Running& running);
  // Keeps the client's last event for deliverEndings, unless its result is gone already.
  void keepEnding(uint32_t processId, std::vector<uint8_t> event);
  void keepStreaming();
  // The sensor no longer shows what was presented before change number `changes`.
  void showPresentation(uint32_t changes);
  Subject automaticSubject(const CaptureOrder& order);
  bool sensorWanted() const;  // under lock_
  // Under lock_: what the worker does next, in this order. Whatever makes work wakes the worker.
  enum class Work { kQuit, kOrder, kStream, kLetReaderGo, kNone };
  Work nextWork() const;
  // The sensor the presentation calls for, told what to show and how fast; the worker's.
  Sensor& presentedSensor(const CaptureOrder& order, std::string* source);
  bool setPresentation(const std::string& text, std::string* reason, bool restoring);

  UserStore& store_;
  SimulatedSensor simulated_;
  ReaderSensor reader_;
  std::atomic<Sensor*> active_{&simulated_};  // the one whose frames a stream shows
  bool readerStreamed_ = false;               // the worker's: the reader stays open for a stream
  std::thread worker_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable settled_;  // a capture has ended
  bool quit_ = false;
  std::unique_ptr<Running> running_;
  std::map<uint32_t, CaptureResult> finished_;
  std::map<uint32_t, std::unique_ptr<Ending>> endings_;
  bool streamsOpen_ = false;
  uint32_t stateAskedAt_ = 0;
  bool stateAsked_ = false;
  bool automatic_ = true;
  Subject fixed_;
  bool reading_ = false;      // the frames come from a reader
  std::string readerWanted_;  // its driver id or name; empty for the first that gives images
  uint32_t readerDpi_ = kDefaultReaderDpi;
  std::string presentation_ = "auto";
  Pace pace_;
  std::mt19937 random_{std::random_device{}()};  // the worker's
  // The simulated user at an open stream: since when the finger is down (or up), and whether it
  // was asked to change. The worker's.
  uint32_t streamSince_ = 0;
  uint32_t lastStreamFrame_ = 0;
  bool streamAsked_ = false;
  // Bumped by every change of what is presented: the user then takes away what was on the
  // sensor. presented_, the change that the sensor's frames show, is written by the worker.
  uint32_t presentationChanges_ = 0;
  uint32_t presented_ = 0;
};
