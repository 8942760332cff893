// What a capture asks of the sensor, whatever the frames come from: the simulated person in
// front of a simulated sensor, or a real fingerprint reader. A capture prompts, asks for the
// finger, takes frames until one is stable enough to be a view, and asks for the finger to go.
#pragma once

#include <cstdint>

#include "fingers/synthetic_finger.h"

// How quickly things happen.
struct Pace {
  uint32_t frameMs = 66;       // about 15 frames a second
  uint32_t userDelayMs = 500;  // how long the user takes to follow a prompt
  uint32_t timeoutMs = 20000;  // how long a capture waits for a finger before giving up
};
// The limits a pace is held to: a frame period from 10 ms to 1 s, a delay up to 10 s, a time-out
// from 1 s to 5 minutes (the client waits no longer than that).
Pace ClampedPace(Pace pace);

// The image state word: finger present, and how many frames the picture has stayed the same.
inline constexpr uint16_t kStateFingerPresent = 0x4000;
inline constexpr uint16_t kStateStabilityMask = 0x1F;

// What a reader says instead of a picture. The retries ask the person to try again (the reader
// took no usable picture, too little of the finger, the finger off the centre, a finger to lift
// first); a reader that is too hot waits to cool down on its own; the rest end the capture.
enum class SensorNotice : uint8_t {
  kNone,
  kRetry,
  kRetryTooShort,
  kRetryCentre,
  kRetryRemoveFinger,
  kTooHot,
  kNoReader,   // no reader that gives images is connected (or not the one chosen)
  kNotOpened,  // the reader is there but cannot be opened (permissions, in use)
  kRemoved,    // the reader went away during the capture
  kFailed,     // the reader reported a fault
};

struct Frame {
  wg_fingers::Image pixels{};
  bool fingerPresent = false;
  uint8_t stability = 0;  // 0 to 31
  uint32_t number = 0;
  uint32_t tick = 0;  // GetTickCount when taken
  // The pixels were taken for this frame. A reader's frames between its pictures only tell
  // whether a finger is on it; they are never shown as images.
  bool pictured = true;
  SensorNotice notice = SensorNotice::kNone;

  uint16_t stateWord() const;
  // The image buffer the clients receive: the raw image and its trailer.
  void toImageBuffer(uint8_t* buffer) const;
};

// Used by one thread, the capture worker; only lastFrame may be called from any thread.
class Sensor {
 public:
  virtual ~Sensor() = default;

  virtual void setPace(const Pace& pace) = 0;
  virtual Pace pace() const = 0;

  // Why the finger is put down: for a capture, or only to show it to a stream between captures.
  enum class Purpose : uint8_t { kCapture, kShow };
  // Asks for a finger, when none is on the sensor (or on its way).
  virtual void askToPlace(Purpose purpose) = 0;
  // Asks for the finger to be lifted, when one is on the sensor.
  virtual void askToLift() = 0;
  virtual bool fingerDown() const = 0;
  // The finger goes at once and what was asked is forgotten: the capture is over.
  virtual void withdraw() = 0;

  // Waits for the next frame time (or for what the sensor has to say) and takes the frame.
  virtual Frame capture() = 0;
  // The last frame, when it was taken in the last `maxAgeMs`.
  virtual bool lastFrame(uint32_t maxAgeMs, Frame* frame) const = 0;
  // Whether a picture that a client misses comes again with the next frame. A reader's picture
  // comes once, so its image event waits for the client rather than being skipped.
  virtual bool picturesRepeat() const = 0;
};
