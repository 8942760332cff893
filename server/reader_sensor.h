// The sensor as a real fingerprint reader, driven through libfprint. libfprint does its device
// work on a GLib main loop; that loop runs on a thread of its own here, started the first time
// a reader is wanted, and nothing else touches libfprint. The capture worker only says what it
// wants (a reader open, a picture taken) and waits for what the reader reports at most a frame
// period at a time, so it never hangs on the reader: a reader that stops answering only leaves
// the capture without a picture until its time-out, which cancels the reader's work.
//
// A capture opens the reader when it first asks for a finger and closes it when it ends, so
// that other programs (a login screen) may use the reader between captures. Each picture is a
// capture of libfprint's that waits for the finger; the reader's finger status (a finger is
// needed, a finger is on it) gives the frames between pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/sensor.h"

struct ReaderInfo {
  std::string driver;        // libfprint's driver id ("virtual_image" for its test reader)
  std::string name;          // the reader's name as libfprint gives it
  bool givesImages = false;  // it captures images; readers that match on their chip do not
};

// The reader that `wanted` names by driver id or name, or the first that gives images when
// `wanted` is empty; null when there is none. A named reader is found even when it gives no
// images, so that the caller can say why it will not do.
const ReaderInfo* PickReader(const std::vector<ReaderInfo>& readers, const std::string& wanted);

// The resolution a reader's pictures are taken to have when the reader does not give one.
inline constexpr uint32_t kDefaultReaderDpi = 500;

class ReaderSensor : public Sensor {
 public:
  ReaderSensor();
  ~ReaderSensor() override;
  ReaderSensor(const ReaderSensor&) = delete;
  ReaderSensor& operator=(const ReaderSensor&) = delete;

  // The readers libfprint finds, in its order; nothing when it did not answer within a few
  // seconds. Any thread.
  std::optional<std::vector<ReaderInfo>> readers();
  // The reader the next captures open (see PickReader), and the resolution of its pictures
  // when it gives none.
  void choose(const std::string& wanted, uint32_t assumedDpi);

  void setPace(const Pace& pace) override { pace_ = pace; }
  Pace pace() const override { return pace_; }
  // The reader is opened (when it is not) and waits for a finger.
  void askToPlace(Purpose purpose) override;
  // The person lifts the finger when they like; the finger status tells when.
  void askToLift() override {}
  bool fingerDown() const override;
  // The reader's work is cancelled and the reader closed.
  void withdraw() override;
  // The next frame: a picture as soon as the reader delivers one, what the reader says instead,
  // or, after a frame period without either, whether a finger is on it.
  Frame capture() override;
  bool lastFrame(uint32_t maxAgeMs, Frame* frame) const override;
  bool picturesRepeat() const override { return false; }

 private:
  struct Loop;
  std::shared_ptr<Loop> loop_;
  Pace pace_;
  std::string wanted_;
  uint32_t assumedDpi_ = kDefaultReaderDpi;
  uint64_t asked_ = 0;    // the picture asked for and not yet delivered (or refused); 0 for none
  bool cooling_ = false;  // the reader was too hot: it is asked again once it has cooled
  uint32_t coolingSince_ = 0;
  uint32_t frameNumber_ = 0;
  wg_fingers::Image shown_{};  // the last picture, which the frames show while the finger stays

  mutable std::mutex lastLock_;
  Frame last_;
};
