// The simulated sensor on its own: a run can be repeated, whatever the machine's speed.
#include <gtest/gtest.h>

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

}  // namespace
