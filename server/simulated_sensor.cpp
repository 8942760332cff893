#include "server/simulated_sensor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "fingers/picture_file.h"
#include "platform/time.h"
#include "shared/little_endian.h"
#include "shared/trace.h"

namespace {

using wg_fingers::kImagePixels;

constexpr const char* kFingerSource = "finger:";
constexpr const char* kImageSource = "image:";

// Nothing touching the sensor reads as a light, slightly noisy grey.
constexpr int kEmptyLevel = 232;
constexpr int kEmptyNoise = 3;
// The first frame of a placement sees the skin still settling: half the contrast, and the
// picture is not yet stable.
constexpr float kSettlingContrast = 0.5f;
// Every frame has a little noise of its own, so no two frames are the same bytes.
constexpr int kFrameNoise = 2;

// The simulated user is a cooperative one: the finger lands near where the sensor asks, turned
// a little, pressed fully and fairly evenly down. Placements are drawn as the standard database
// draws them and then gentled by these factors.
constexpr float kUserSteadiness = 0.5f;
// Every server run draws the same placements one after another, and the n-th frame of a
// placement gets the same noise, so that a run can be repeated: what a capture sees does not
// depend on how many frames a busy or an idle machine happened to take before it.
constexpr uint64_t kPlacementSeed = 0x5345'4E53'4F52'0001ull;
constexpr uint64_t kShownPlacementSeed = 0x5345'4E53'4F52'0002ull;

// The seed of a frame's noise: the placement's draw and the frame's number within it (or, with
// nothing down, the frame's number since the start).
uint64_t NoiseSeed(uint64_t placement, uint32_t frame) {
  return placement ^ (static_cast<uint64_t>(frame) + 1) * 0x9E37'79B9'7F4A'7C15ull;
}

wg_fingers::ImpressionParams CooperativePlacement(uint64_t seed) {
  wg_fingers::ImpressionParams params = wg_fingers::MakeImpressionParams(seed);
  params.fOffsetX *= kUserSteadiness;
  params.fOffsetY *= kUserSteadiness;
  params.fRotation *= kUserSteadiness;
  params.fDistortion *= kUserSteadiness;
  params.fUneven *= kUserSteadiness;
  params.fContact = 1;
  params.fPressure = std::max(params.fPressure, 1.0f);
  return params;
}

uint64_t NameSeed(const std::string& name) {
  // FNV-1a: the same name gives the same finger on every machine and in every run.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(text.substr(from, end - from));
  }
  lines.push_back(text.substr(from));
  return lines;
}

std::string Subject::source() const {
  switch (kind) {
    case Kind::kFinger:
      return kFingerSource + name;
    case Kind::kImage:
      return kImageSource + name;
    case Kind::kNothing:
      break;
  }
  return {};
}

Subject FingerSubject(const std::string& name) {
  Subject subject;
  subject.kind = Subject::Kind::kFinger;
  subject.name = name;
  subject.seed = NameSeed(name);
  return subject;
}

std::optional<Subject> ImageSubject(const std::vector<std::string>& paths, std::string* error) {
  if (paths.empty() || paths.size() > kMaxPictures) {
    *error = "name 1 to " + std::to_string(kMaxPictures) + " pictures";
    return std::nullopt;
  }
  auto pictures = std::make_shared<std::vector<wg_fingers::Image>>(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // The paths travel one a line.
    if (path.empty() || path.find('\n') != std::string::npos) {
      *error = "a picture's path is empty or holds a line break";
      return std::nullopt;
    }
    std::optional<wg_fingers::Image> picture = wg_fingers::ReadPicture(path, error);
    if (!picture) {
      // Of a list, the person must learn which picture was refused.
      if (error->rfind(path, 0) != 0) *error = path + ": " + *error;
      return std::nullopt;
    }
    (*pictures)[i] = *picture;
  }
  Subject subject;
  subject.kind = Subject::Kind::kImage;
  for (const std::string& path : paths) subject.name += (subject.name.empty() ? "" : "\n") + path;
  subject.pictures = std::move(pictures);
  return subject;
}

Subject SubjectOfSource(const std::string& source) {
  if (StartsWith(source, kFingerSource)) {
    return FingerSubject(source.substr(strlen(kFingerSource)));
  }
  if (StartsWith(source, kImageSource)) {
    std::string error;
    if (std::optional<Subject> subject =
            ImageSubject(SplitLines(source.substr(strlen(kImageSource))), &error)) {
      return *subject;
    }
    TraceMsg(TRACE_WHERE_SENSOR, TRACE_TYPE_WARNING, "The picture of an enrollment cannot be read",
             nullptr);
  }
  return {};
}

SimulatedSensor::SimulatedSensor()
    : capturePlacements_(kPlacementSeed), shownPlacements_(kShownPlacementSeed) {}

void SimulatedSensor::setPace(const Pace& pace) { pace_ = ClampedPace(pace); }

Pace SimulatedSensor::pace() const { return pace_; }

void SimulatedSensor::present(const Subject& subject) {
  if (subject.pictures != subject_.pictures) {
    capturePictures_ = 0;
    shownPictures_ = 0;
  }
  subject_ = subject;
  master_ = nullptr;
  if (subject.kind == Subject::Kind::kFinger) {
    // A finger still being made for an earlier presentation is waited for, so that its thread
    // is joined. A kept finger is then there at once; a new one is made aside while the frames
    // go on.
    pendingMaster_ = {};
    uint64_t seed = subject.seed;
    master_ = masters_.Find(seed);
    if (!master_) {
      pendingMaster_ = std::async(std::launch::async, [this, seed] { return masters_.Get(seed); });
    }
  }
}

void SimulatedSensor::askToPlace(Purpose purpose) {
  if (down_ || intent_ == Intent::kPlace) return;
  intent_ = Intent::kPlace;
  purpose_ = purpose;
  intentAt_ = platform::GetTickCount() + pace_.userDelayMs;
}

void SimulatedSensor::keepTouching(Purpose purpose) {
  if (down_) return;
  intent_ = Intent::kPlace;
  purpose_ = purpose;
  intentAt_ = platform::GetTickCount();
}

void SimulatedSensor::askToLift() {
  if (!down_ && intent_ != Intent::kPlace) return;
  intent_ = Intent::kLift;
  intentAt_ = platform::GetTickCount() + pace_.userDelayMs;
}

void SimulatedSensor::withdraw() {
  down_ = false;
  intent_ = Intent::kNone;
  // What was on the sensor is gone: no stream gets the last picture of it.
  std::lock_guard guard(lastLock_);
  last_ = Frame{};
}

void SimulatedSensor::followIntent(uint32_t now) {
  if (intent_ == Intent::kNone || static_cast<int32_t>(now - intentAt_) < 0) return;
  if (intent_ == Intent::kLift) {
    down_ = false;
    TraceMsg(TRACE_WHERE_SENSOR, TRACE_TYPE_INFO, "Simulated user lifted the finger", nullptr);
  } else if (subject_.kind != Subject::Kind::kNothing) {
    if (subject_.kind == Subject::Kind::kFinger && !master_) {
      if (pendingMaster_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      master_ = pendingMaster_.get();
    }
    down_ = true;
    framesDown_ = 0;
    placement_ = purpose_ == Purpose::kCapture ? capturePlacements_() : shownPlacements_();
    if (subject_.kind == Subject::Kind::kImage) {
      size_t& turn = purpose_ == Purpose::kCapture ? capturePictures_ : shownPictures_;
      size_t picture = turn++ % subject_.pictures->size();
      impression_ = (*subject_.pictures)[picture];
      TraceValue(TRACE_WHERE_SENSOR, TRACE_TYPE_INFO, "Simulated user placed the picture numbered",
                 static_cast<int32_t>(picture + 1));
    } else {
      impression_ = wg_fingers::RenderImpression(*master_, CooperativePlacement(placement_));
      TraceMsg(TRACE_WHERE_SENSOR, TRACE_TYPE_INFO, "Simulated user placed the finger", nullptr);
    }
  }
  intent_ = Intent::kNone;
}

void SimulatedSensor::render(Frame* frame) {
  std::uniform_int_distribution<int> noise(-kFrameNoise, kFrameNoise);
  std::uniform_int_distribution<int> emptyNoise(-kEmptyNoise, kEmptyNoise);
  if (!down_) {
    std::mt19937_64 random(NoiseSeed(kPlacementSeed, frameNumber_));
    for (uint8_t& pixel : frame->pixels) pixel = Clamp(kEmptyLevel + emptyNoise(random));
    return;
  }
  std::mt19937_64 random(NoiseSeed(placement_, framesDown_));
  float contrast = framesDown_ == 0 ? kSettlingContrast : 1.0f;
  for (int i = 0; i < kImagePixels; ++i) {
    float settled = kEmptyLevel + (impression_[i] - kEmptyLevel) * contrast;
    frame->pixels[i] = Clamp(static_cast<int>(settled) + noise(random));
  }
}

Frame SimulatedSensor::capture() {
  uint32_t now = platform::GetTickCount();
  int32_t wait = static_cast<int32_t>(nextFrameAt_ - now);
  if (wait > 0 && static_cast<uint32_t>(wait) <= pace_.frameMs) {
    platform::SleepMs(static_cast<uint32_t>(wait));
    now = platform::GetTickCount();
  }
  nextFrameAt_ = now + pace_.frameMs;
  followIntent(now);
  Frame frame;
  render(&frame);
  frame.fingerPresent = down_;
  frame.stability = down_ ? static_cast<uint8_t>(std::min<uint32_t>(framesDown_, kStateStabilityMask))
                          : 0;
  frame.number = ++frameNumber_;
  frame.tick = now;
  if (down_) ++framesDown_;
  std::lock_guard guard(lastLock_);
  last_ = frame;
  return frame;
}

bool SimulatedSensor::lastFrame(uint32_t maxAgeMs, Frame* frame) const {
  std::lock_guard guard(lastLock_);
  if (last_.number == 0 || platform::TickBudgetSpent(last_.tick, maxAgeMs)) return false;
  *frame = last_;
  return true;
}
