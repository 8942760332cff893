// The simulated sensor on its own: a run can be repeated, whatever the machine's speed.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "server/simulated_sensor.h"

namespace {

constexpr int kFramesPerPlacement = 4;

// Puts the finger down for the purpose and returns its first frame.
Frame Place(SimulatedSensor& sensor, SimulatedSensor::Purpose purpose) {
  sensor.askToPlace(purpose);
  Frame frame;
  do frame = sensor.capture();
  while (!frame.fingerPresent);
  return frame;
}

// The first frames of each of `placements` captures' placements of the finger. Before each, the
// sensor takes `idleFrames` frames of the empty sensor, as it does while it waits for a slow
// client, and shows the finger `shows` times to a stream.
std::vector<wg_fingers::Image> FramesOfPlacements(int placements, int idleFrames, int shows) {
  SimulatedSensor sensor;
  sensor.setPace({10, 0, 1000});
  sensor.present(FingerSubject("alice/3"));
  std::vector<wg_fingers::Image> frames;
  for (int placement = 0; placement < placements; ++placement) {
    for (int i = 0; i < idleFrames; ++i) EXPECT_FALSE(sensor.capture().fingerPresent);
    for (int i = 0; i < shows; ++i) {
      Place(sensor, SimulatedSensor::Purpose::kShow);
      sensor.withdraw();
    }
    Frame frame = Place(sensor, SimulatedSensor::Purpose::kCapture);
    for (int i = 0; i < kFramesPerPlacement; ++i) {
      EXPECT_EQ(frame.stability, i);
      frames.push_back(frame.pixels);
      frame = sensor.capture();
    }
    sensor.withdraw();
  }
  return frames;
}

TEST(SimulatedSensorTest, CapturesSeeTheSameFramesHoweverManyFramesAndShowsCameBefore) {
  std::vector<wg_fingers::Image> quick = FramesOfPlacements(3, 0, 0);
  std::vector<wg_fingers::Image> slow = FramesOfPlacements(3, 7, 2);
  ASSERT_EQ(quick.size(), slow.size());
  for (size_t i = 0; i < quick.size(); ++i) {
    EXPECT_EQ(quick[i], slow[i]) << "frame " << i % kFramesPerPlacement << " of placement "
                                 << i / kFramesPerPlacement;
  }
  // Yet every frame has noise of its own, and every placement is another impression.
  for (size_t i = 1; i < quick.size(); ++i) EXPECT_NE(quick[i - 1], quick[i]) << "frame " << i;
}

// Pictures of a flat grey each, told apart by their level.
Subject Pictures(std::initializer_list<uint8_t> levels) {
  auto pictures = std::make_shared<std::vector<wg_fingers::Image>>();
  for (uint8_t level : levels) pictures->emplace_back().fill(level);
  Subject subject;
  subject.kind = Subject::Kind::kImage;
  subject.pictures = std::move(pictures);
  return subject;
}

// The level of the picture the next placement for the purpose puts down, once settled.
int NextLevel(SimulatedSensor& sensor, SimulatedSensor::Purpose purpose) {
  Place(sensor, purpose);
  int level = sensor.capture().pixels[0];
  sensor.withdraw();
  return (level + 8) / 20 * 20;  // the level without the frame's noise
}

TEST(SimulatedSensorTest, PicturesGoDownInTurnForCapturesAndShowsApart) {
  SimulatedSensor sensor;
  sensor.setPace({10, 0, 1000});
  Subject three = Pictures({20, 40, 60});
  sensor.present(three);
  std::vector<int> levels;
  for (int i = 0; i < 4; ++i) {
    levels.push_back(NextLevel(sensor, SimulatedSensor::Purpose::kCapture));
  }
  // A stream shown the pictures between captures has its own turn.
  EXPECT_EQ(NextLevel(sensor, SimulatedSensor::Purpose::kShow), 20);
  // Presented again, as every capture presents them, they go on where they were.
  sensor.present(three);
  levels.push_back(NextLevel(sensor, SimulatedSensor::Purpose::kCapture));
  EXPECT_EQ(levels, (std::vector<int>{20, 40, 60, 20, 40}));
  // Pictures read anew, or others in between, start from the first.
  sensor.present(Pictures({20, 40, 60}));
  EXPECT_EQ(NextLevel(sensor, SimulatedSensor::Purpose::kCapture), 20);
  sensor.present(FingerSubject("alice/3"));
  sensor.present(three);
  EXPECT_EQ(NextLevel(sensor, SimulatedSensor::Purpose::kCapture), 20);
}

}  // namespace
