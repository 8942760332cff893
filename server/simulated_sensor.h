// The sensor of the server stand-in: a 128 x 128 capacitive sensor at 250 dpi and the person
// in front of it. The person follows the prompts, a little slowly: told to place a finger, it
// lands after the user delay; told to lift, it goes after the same delay. Every placement is a
// fresh impression of what the person presents: a synthetic finger, pictures from files (one
// a placement, in turn), or nothing at all. The sensor takes a frame every frame period.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fingers/synthetic_finger.h"
#include "server/sensor.h"

// What the simulated user puts on the sensor.
struct Subject {
  enum class Kind : uint8_t { kNothing, kFinger, kImage };
  Kind kind = Kind::kNothing;
  std::string name;   // the finger's name ("alice/7") or the pictures' paths, one a line
  uint64_t seed = 0;  // kFinger: the master fingertip
  // kImage: the pictures, read once, in the order the user puts them down.
  std::shared_ptr<const std::vector<wg_fingers::Image>> pictures;

  // How an enrollment remembers the subject, and how it is told again: "finger:alice/7",
  // "image:/path/to/file.pgm" (several paths one a line), or "" for nothing.
  std::string source() const;
};

// The synthetic finger of that name: the same name is the same finger, on every machine.
Subject FingerSubject(const std::string& name);
// The pictures in the files, in their order: each an 8-bit grey PGM or BMP of 128 x 128 pixels,
// at most kMaxPictures of them. Nothing, with the reason (and the file it concerns) in *error,
// when any of them is not such a picture.
inline constexpr size_t kMaxPictures = 100;
std::optional<Subject> ImageSubject(const std::vector<std::string>& paths, std::string* error);
// The subject a source names; pictures that can no longer be read give nothing (traced).
Subject SubjectOfSource(const std::string& source);
// The lines of a text that holds one path a line (no line break after the last).
std::vector<std::string> SplitLines(const std::string& text);

class SimulatedSensor : public Sensor {
 public:
  SimulatedSensor();

  void setPace(const Pace& pace) override;
  Pace pace() const override;

  // Who or what the user puts down at the next placement. A synthetic finger's fingertip is
  // made here, before any capture's time-out runs. Pictures go down in turn: the pictures
  // presented before, presented again, go on from where they were; others (or the same files
  // read anew) start from the first.
  void present(const Subject& subject);
  // The user places the finger (after the delay) when it is not on the sensor already. Captures
  // and shows are drawn from placements of their own, so that the captures of a run see the
  // same impressions however long the streams in between ran.
  void askToPlace(Purpose purpose) override;
  // The user, whose finger lay on the sensor, keeps touching it: the next placement comes with
  // the next frame instead of after the delay.
  void keepTouching(Purpose purpose);
  // The user lifts the finger (after the delay) when it is on the sensor.
  void askToLift() override;
  bool fingerDown() const override { return down_; }
  // The user takes the finger away at once and forgets what was asked: the capture is over.
  void withdraw() override;

  // Waits for the next frame time and takes the frame.
  Frame capture() override;
  bool lastFrame(uint32_t maxAgeMs, Frame* frame) const override;
  // Every frame shows the finger anew.
  bool picturesRepeat() const override { return true; }

 private:
  enum class Intent : uint8_t { kNone, kPlace, kLift };
  void followIntent(uint32_t now);
  void render(Frame* frame);

  Pace pace_;
  Subject subject_;
  std::shared_ptr<const wg_fingers::Master> master_;  // the finger's, for kFinger, once made
  Intent intent_ = Intent::kNone;
  uint32_t intentAt_ = 0;
  bool down_ = false;
  uint32_t framesDown_ = 0;
  wg_fingers::Image impression_{};
  uint32_t nextFrameAt_ = 0;
  uint32_t frameNumber_ = 0;
  // One draw for each time the finger is put down, for each purpose.
  std::mt19937_64 capturePlacements_;
  std::mt19937_64 shownPlacements_;
  Purpose purpose_ = Purpose::kCapture;  // of the placement asked for
  uint64_t placement_ = 0;               // the draw of the finger that is down
  // The turn of the pictures, for each purpose: how many were put down since they were
  // presented.
  size_t capturePictures_ = 0;
  size_t shownPictures_ = 0;
  wg_fingers::MasterCache masters_;
  // Making a finger's master takes a while the first time; it is made beside the frames, so a
  // capture prompts and shows the empty sensor at once and the user puts the finger down when
  // it is there.
  std::future<std::shared_ptr<const wg_fingers::Master>> pendingMaster_;

  mutable std::mutex lastLock_;
  Frame last_;
};
