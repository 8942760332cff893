// A real fingerprint reader behind the real WGServer: libfprint's virtual_image reader, which the
// test feeds as a person would use it (the synthetic fingers as a 500 dpi reader gives them, and
// the real sample sets when they lie beside the checkout), with wgsensor and wgcli as a user
// types them. Every kind of capture, the reader's retries and faults, and a server that has no
// reader at all.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fingers/picture_file.h"
#include "fingers/synthetic_finger.h"
#include "server/reader_picture.h"
#include "tests/support/reader_feeder.h"
#include "tests/tools/tool_test.h"

namespace {

using wg_fingers::Image;
using wg_fingers::kImageSide;
using Step = ReaderFeeder::Step;

// The standard database of the kit's evaluation: a finger and a stranger of it.
constexpr uint64_t kDatabase = 1;
constexpr uint32_t kFinger = 4;
constexpr uint32_t kStranger = 9;
constexpr const char* kVirtualReader =
    "virtual_image: Virtual image device for debugging (gives images)";

ReaderFeeder::Message Impression(uint32_t finger, uint32_t impression) {
  return ReaderFeeder::At500Dpi(wg_fingers::MakeImpression(
      wg_fingers::MakeMaster(wg_fingers::FingerSeed(kDatabase, finger)), impression));
}

class ReaderTest : public ToolTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    socket_ = scratch() + "/reader.sock";
    setenv("FP_VIRTUAL_IMAGE", socket_.c_str(), 1);
    startServer();
    // libfprint looks at every picture before the server gets it; under the sanitizers on a busy
    // machine that may take seconds.
    ASSERT_EQ(sensor({"pace", "--frame-ms", "15", "--timeout-ms", "60000"}).status, 0);
    feeder_ = std::make_unique<ReaderFeeder>(socket_);
  }
  void TearDown() override {
    feeder_.reset();
    ToolTest::TearDown();
  }

  // wgcli with `steps` for the reader's waits; every step must have been taken.
  Ran withReader(const std::vector<std::string>& args, const std::vector<Step>& steps) {
    size_t before = feeder_->written();
    for (const Step& step : steps) feeder_->add(step);
    Ran ran = cli(args);
    EXPECT_EQ(feeder_->written(), before + steps.size()) << args[0] << ": " << ran.output;
    return ran;
  }

  std::string socket_;
  std::unique_ptr<ReaderFeeder> feeder_;
};

TEST_F(ReaderTest, EveryCaptureOfWgcliTakesItsPicturesFromTheReader) {
  Ran devices = sensor({"devices"});
  EXPECT_EQ(devices.output, std::string(kVirtualReader) + "\n");
  Ran chosen = sensor({"device"});
  ASSERT_EQ(chosen.status, 0) << chosen.output;
  EXPECT_TRUE(
      Has(chosen, "presenting: device Virtual image device for debugging (virtual_image)\n"))
      << chosen.output;
  EXPECT_TRUE(Has(sensor({"device", "Virtual image device for debugging"}), "(virtual_image)\n"));
  EXPECT_TRUE(Has(sensor({"device", "virtual_image"}), "(virtual_image)\n"));

  std::string saved = file("alice.rec");
  std::vector<Step> views;
  for (uint32_t impression = 0; impression < 5; ++impression)
    views.push_back({Impression(kFinger, impression)});
  Ran enrolled = withReader({"enroll", "alice", "--finger", "3", "--save", saved}, views);
  ASSERT_EQ(enrolled.status, 0) << enrolled.output;
  EXPECT_TRUE(Has(enrolled, "  Finger detected\n")) << enrolled.output;
  EXPECT_TRUE(Has(enrolled, "All views taken [views 5 of 5]")) << enrolled.output;

  struct Case {
    std::vector<std::string> args;
    uint32_t finger;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{"validate", "alice"}, kFinger, 0, "alice validated"},
      {{"identify"}, kFinger, 0, "identified alice"},
      {{"verify", saved}, kFinger, 0, "matches " + saved},
      {{"identify"}, kStranger, 1, "nobody identified"},
      {{"validate", "alice"}, kStranger, 1, "alice not validated"},
  };
  uint32_t impression = 5;
  for (const Case& c : cases) {
    Ran ran = withReader(c.args, {{Impression(c.finger, impression++ % 8)}});
    EXPECT_EQ(ran.status, c.status) << c.args[0] << ": " << ran.output;
    EXPECT_TRUE(Has(ran, c.says)) << ran.output;
  }

  // The acquired image is the reader's picture brought to the kit's window, exactly.
  ReaderFeeder::Message picture = Impression(kStranger, 3);
  std::string bitmap = file("capture.bmp");
  Ran captured = withReader({"capture", bitmap, "--dpi", "250"}, {{picture}});
  ASSERT_EQ(captured.status, 0) << captured.output;
  Image expected = FitPicture(picture.pixels.data(), picture.first, picture.second, 500);
  EXPECT_TRUE(ReadCapture(bitmap) == expected);
  // The reader is opened for each capture and let go after it.
  EXPECT_TRUE(feeder_->traced("Opening the reader Virtual image device for debugging"));
}

TEST_F(ReaderTest, RetriesAskAgainAndFaultsEndTheCaptureWithTheirReason) {
  ASSERT_EQ(sensor({"device", "virtual_image"}).status, 0);
  ReaderFeeder::Message finger = Impression(kFinger, 0);
  ReaderFeeder::Message blank =
      ReaderFeeder::Picture(256, 256, std::vector<uint8_t>(256 * 256, 210));
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int status;
    std::vector<std::string> says;
    std::string traced;
  };
  const Case cases[] = {
      {"retries",
       {{ReaderFeeder::Command(-1, 0)},
        {ReaderFeeder::Command(-1, 1)},
        {ReaderFeeder::Command(-1, 2)},
        {ReaderFeeder::Command(-1, 3)},
        {finger}},
       0,
       {"  Unable to find a fingerprint on this finger\n> Please Lift and Replace",
        "  Unable to find a fingerprint on this finger\n> Please Lift and Center",
        "  Unable to find fingerprint core\n> Please Lift and Center", "saved "},
       "The reader asks to try again: The swipe was too short"},
      {"a picture of nothing but the background",
       {{blank}, {finger}},
       0,
       {"  Unable to find a fingerprint on this finger\n> Please Lift and Replace", "saved "},
       "The reader asks to try again: Minutiae detection failed"},
      {"a reader too hot",
       {{ReaderFeeder::Command(-2, 257)}, {finger}},
       0,
       {"saved "},
       "The reader is too hot; the capture waits for it to cool down"},
      {"a fault",
       {{ReaderFeeder::Command(-2, 5)}},
       2,
       {"wgcli: no image: The fingerprint reader failed during the capture."},
       "The reader failed: The driver encountered a protocol error"},
      {"the reader removed",
       {{ReaderFeeder::Command(-5, 0)}},
       2,
       {"wgcli: no image: The fingerprint reader was removed during the capture."},
       "The reader was removed during the capture"},
      // Plugged in again, the reader is found anew.
      {"the reader back", {{finger}}, 0, {"saved "}, "Opening the reader"},
  };
  for (const Case& c : cases) {
    Ran ran = withReader({"capture", file("capture.bmp")}, c.steps);
    EXPECT_EQ(ran.status, c.status) << c.what << ": " << ran.output;
    for (const std::string& line : c.says)
      EXPECT_TRUE(Has(ran, line)) << c.what << ": " << ran.output;
    EXPECT_TRUE(feeder_->traced(c.traced)) << c.what;
  }
  // No finger: the capture gives up after the time-out, which cancels libfprint's wait.
  ASSERT_EQ(sensor({"pace", "--timeout-ms", "1000"}).status, 0);
  Ran waited = withReader({"capture", file("capture.bmp")}, {{}});
  EXPECT_EQ(waited.status, 2);
  EXPECT_TRUE(Has(waited, "wgcli: timed out: no finger was put on the sensor")) << waited.output;
  EXPECT_TRUE(feeder_->traced("No finger within the time-out"));
}

TEST_F(ReaderTest, WithoutAReaderTheChoiceIsRefusedAndAKeptChoiceEndsCapturesWithTheReason) {
  ASSERT_EQ(sensor({"device"}).status, 0);
  stopServer();
  unsetenv("FP_VIRTUAL_IMAGE");
  startServer();
  // The choice was kept in the store: the reader may be plugged in later.
  EXPECT_TRUE(Has(sensor({}), "presenting: device (no reader that gives images is connected)\n"));
  Ran captured = cli({"capture", file("capture.bmp")});
  EXPECT_EQ(captured.status, 2);
  EXPECT_TRUE(
      Has(captured, "wgcli: no image: No fingerprint reader that gives images is connected."))
      << captured.output;
  Ran enrolled = cli({"enroll", "bob"});
  EXPECT_EQ(enrolled.status, 2);
  EXPECT_TRUE(Has(enrolled, "No fingerprint reader that gives images is connected."))
      << enrolled.output;

  EXPECT_EQ(sensor({"devices"}).output, "no fingerprint reader found\n");
  ASSERT_EQ(sensor({"auto"}).status, 0);
  Ran refused = sensor({"device"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(Has(refused, "no fingerprint reader that gives images is connected"))
      << refused.output;
  Ran named = sensor({"device", "virtual_image"});
  EXPECT_EQ(named.status, 2);
  EXPECT_TRUE(Has(named, "no fingerprint reader with the driver id or name virtual_image"))
      << named.output;
  EXPECT_TRUE(Has(sensor({}), "presenting: auto\n"));
}

// How far apart two windows of the same print are: the mean grey difference where they overlap,
// at the best of the shifts by up to two pixels each way.
double Apart(const Image& a, const Image& b) {
  double best = 255;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      long difference = 0, count = 0;
      for (int y = std::max(0, dy); y < kImageSide + std::min(0, dy); ++y) {
        for (int x = std::max(0, dx); x < kImageSide + std::min(0, dx); ++x) {
          difference += std::abs(a[y * kImageSide + x] - b[(y - dy) * kImageSide + x - dx]);
          ++count;
        }
      }
      best = std::min(best, static_cast<double>(difference) / count);
    }
  }
  return best;
}

// The real sample sets, when they lie beside the checkout, as their readers gave them: the
// originals at their own sizes and resolutions. What the server makes of each is the window the
// sets' own preparation cut at 250 dpi around the print: the very same window at 500 dpi; at
// 569 dpi, which the preparation brings to 500 dpi first, the same within a few grey levels and
// a pixel or two.
TEST_F(ReaderTest, RealPrintsComeOutAsTheSampleSetsOwnWindows) {
  const std::string root = WG_REAL_FINGERPRINTS;
  if (!std::filesystem::is_directory(root))
    GTEST_SKIP() << "no sample sets beside the checkout: " << root;
  ASSERT_EQ(sensor({"device"}).status, 0);
  struct Set {
    const char* name;
    const char* dpi;
    double apart;  // grey levels, see Apart
  };
  const Set sets[] = {{"fvc2000_db1_b", "500", 0}, {"fvc2000_db2_b", "500", 0},
                      {"fvc2000_db3_b", "500", 0}, {"fvc2002_db1_b", "500", 0},
                      {"fvc2002_db2_b", "569", 6}, {"fvc2002_db3_b", "500", 0}};
  for (const Set& set : sets) {
    ASSERT_EQ(sensor({"dpi", set.dpi}).status, 0);
    for (const char* print : {"101_1", "107_5"}) {
      std::string name = std::string(set.name) + "/" + print;
      std::optional<ReaderFeeder::Message> picture =
          ReaderFeeder::TiffPicture(root + "/" + set.name + "/orig/" + print + ".tif");
      ASSERT_TRUE(picture.has_value()) << name;
      std::string error;
      std::optional<Image> window =
          wg_fingers::ReadPicture(root + "/" + set.name + "/128/" + print + ".pgm", &error);
      ASSERT_TRUE(window.has_value()) << error;
      std::string bitmap = file("capture.bmp");
      Ran captured = withReader({"capture", bitmap}, {{*picture}});
      ASSERT_EQ(captured.status, 0) << name << ": " << captured.output;
      Image image = ReadCapture(bitmap);
      EXPECT_TRUE(image == FitPicture(picture->pixels.data(), picture->first, picture->second,
                                      atof(set.dpi)))
          << name;
      EXPECT_LE(Apart(image, *window), set.apart) << name;
    }
  }
}

}  // namespace
