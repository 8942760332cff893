// wgsensor's pictures through the real WGServer: the simulated user puts them down one a
// placement, in turn, and wgcli enrolls, identifies and verifies with them. Synthetic
// impressions always; real ones from the sample sets when they lie beside the checkout.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fingers/synthetic_finger.h"
#include "tests/tools/tool_test.h"

namespace {

using wg_fingers::Image;
using wg_fingers::kImageSide;

// The standard database of the kit's evaluation: a finger and a stranger of it.
constexpr uint64_t kDatabase = 1;
constexpr uint32_t kFinger = 4;
constexpr uint32_t kStranger = 9;

Image Impression(uint32_t finger, uint32_t impression) {
  return wg_fingers::MakeImpression(
      wg_fingers::MakeMaster(wg_fingers::FingerSeed(kDatabase, finger)), impression);
}

// A grey PGM, the way a real sensor's pictures are fed in.
void WritePgm(const std::string& path, const uint8_t* pixels, int side) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << side << " " << side << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels), side * side);
}

// Which of the pictures an image was taken of: the one it differs least from.
size_t Nearest(const Image& image, const std::vector<Image>& pictures) {
  size_t nearest = 0;
  long least = -1;
  for (size_t i = 0; i < pictures.size(); ++i) {
    long difference = 0;
    for (size_t p = 0; p < image.size(); ++p) difference += std::abs(image[p] - pictures[i][p]);
    if (least < 0 || difference < least) {
      least = difference;
      nearest = i;
    }
  }
  return nearest;
}

std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// What wgsensor prints of a list of pictures.
std::string Listing(const std::vector<std::string>& paths) {
  std::string listing = "presenting: images, " + std::to_string(paths.size()) + " in turn\n";
  for (const std::string& path : paths) listing += "  " + path + "\n";
  return listing;
}

class WgsensorTest : public ToolTest {
 protected:
  // Writes the picture to the scratch folder and returns its path.
  std::string picture(const std::string& name, const Image& image) {
    std::string path = file(name);
    WritePgm(path, image.data(), kImageSide);
    return path;
  }
  // The picture `wgcli capture` acquires now.
  Image capture() {
    std::string path = file("capture.bmp");
    Ran captured = cli({"capture", path, "--dpi", "250"});
    EXPECT_EQ(captured.status, 0) << captured.output;
    return ReadCapture(path);
  }
};

TEST_F(WgsensorTest, ImpressionsGoDownInTurnAndEnrollAFingerThatTheOthersFind) {
  std::vector<Image> images;
  std::vector<std::string> enrollment, probes;
  for (uint32_t impression = 0; impression < 8; ++impression) {
    images.push_back(Impression(kFinger, impression));
    std::string path = picture("finger_" + std::to_string(impression) + ".pgm", images.back());
    (impression < 5 ? enrollment : probes).push_back(path);
  }
  std::string stranger = picture("stranger.pgm", Impression(kStranger, 0));

  // A list longer than a service block goes to the server and comes back whole, in its order.
  std::vector<std::string> many;
  for (int round = 0; round < 4; ++round) {
    many.insert(many.end(), enrollment.begin(), enrollment.end());
  }
  Ran listed = sensor(Args({"images"}, many));
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_TRUE(Has(listed, Listing(many))) << listed.output;
  EXPECT_TRUE(Has(sensor({}), Listing(many)));

  // Each capture is a new placement with the next picture, the first again after the last.
  ASSERT_EQ(sensor({"images", enrollment[2], enrollment[0], enrollment[1]}).status, 0);
  std::vector<size_t> seen;
  for (int placement = 0; placement < 4; ++placement) seen.push_back(Nearest(capture(), images));
  EXPECT_EQ(seen, (std::vector<size_t>{2, 0, 1, 2}));

  // Presented anew, the pictures start from the first: the enrollment's views are impressions
  // 1 to 5.
  ASSERT_EQ(sensor(Args({"images"}, enrollment)).status, 0);
  std::string record = file("alice.rec");
  Ran enrolled = cli({"enroll", "alice", "--save", record});
  ASSERT_EQ(enrolled.status, 0) << enrolled.output;
  EXPECT_TRUE(Has(enrolled, "All views taken [views 5 of 5]")) << enrolled.output;

  // Skin-like impressions of one finger differ as real ones do: at the default minimum (about
  // one false match in a thousand) a template of five views misses an impression now and then.
  ASSERT_EQ(sensor(Args({"images"}, probes)).status, 0);
  int identified = 0;
  for (size_t k = 0; k < probes.size(); ++k) {
    Ran found = cli({"identify"});
    identified += found.status == 0 && Has(found, "identified alice (alice)");
  }
  EXPECT_GE(identified, 2) << "of " << probes.size();
  Ran verified = cli({"verify", record});
  EXPECT_EQ(verified.status, 0) << verified.output;

  ASSERT_EQ(sensor({"image", stranger}).status, 0);
  Ran nobody = cli({"identify"});
  EXPECT_EQ(nobody.status, 1) << nobody.output;
  EXPECT_TRUE(Has(nobody, "nobody identified")) << nobody.output;
  EXPECT_EQ(cli({"verify", record}).status, 1);
}

TEST_F(WgsensorTest, AListWithAFaultIsRefusedWholeAndChangesNothing) {
  std::string first = picture("first.pgm", Impression(kFinger, 0));
  std::string second = picture("second.pgm", Impression(kStranger, 0));
  std::string small = file("small.pgm");
  WritePgm(small, Impression(kFinger, 1).data(), 64);
  std::string missing = file("missing.pgm");
  std::string blank = file("blank.pgm");
  std::ofstream(blank).close();

  ASSERT_EQ(sensor({"images", first, second}).status, 0);
  const std::vector<Image> images = {Impression(kFinger, 0), Impression(kStranger, 0)};
  EXPECT_EQ(Nearest(capture(), images), 0u);
  const std::string before = sensor({}).output;
  ASSERT_EQ(before.rfind(Listing({first, second}), 0), 0u) << before;

  std::vector<std::string> longList(12, first);
  longList.push_back(small);
  const std::string wrongSize =
      small + ": the picture is 64 x 64 pixels, the sensor's are 128 x 128";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"images"}, "wgsensor: images needs at least one file"},
      {{"images", first, missing, second}, "wgsensor: cannot find " + missing},
      {{"images", first, second, small}, wrongSize},
      {Args({"images"}, longList), wrongSize},
      {{"image", small}, wrongSize},
      {{"images", first, blank}, blank + ": the file is neither a binary PGM nor a BMP"},
      {{"images", first, "/dev/zero"}, "/dev/zero is not a plain file"},
  };
  for (const Case& c : cases) {
    Ran refused = sensor(c.args);
    EXPECT_EQ(refused.status, 2) << c.says << "\n" << refused.output;
    EXPECT_TRUE(Has(refused, c.says)) << refused.output;
    EXPECT_EQ(sensor({}).output, before) << c.says;
  }
  // The turn goes on where it was, and a restarted server presents the same.
  EXPECT_EQ(Nearest(capture(), images), 1u);
  stopServer();
  startServer();
  EXPECT_EQ(sensor({}).output, before);
}

// Real impressions, as the sample sets give them: a working matcher enrolls each finger from
// impressions 1 to 5 and identifies it from most of 6 to 8, and takes no probe, of these fingers
// or of others, for the wrong user.
TEST_F(WgsensorTest, RealImpressionsOneToFiveEnrollAFingerThatSixToEightIdentify) {
  const std::string set = std::string(WG_REAL_FINGERPRINTS) + "/fvc2002_db2_b/128";
  if (!std::filesystem::is_directory(set)) {
    GTEST_SKIP() << "the real fingerprint sets are absent (no " << set << "): skipped";
  }
  auto path = [&](int finger, int impression) {
    return set + "/" + std::to_string(finger) + "_" + std::to_string(impression) + ".pgm";
  };
  auto user = [](int finger) { return "f" + std::to_string(finger); };
  const int enrolledFingers[] = {101, 102, 103, 104, 105};
  const int strangers[] = {106, 107, 108, 109, 110};

  for (int finger : enrolledFingers) {
    std::vector<std::string> views;
    for (int impression = 1; impression <= 5; ++impression) {
      views.push_back(path(finger, impression));
    }
    ASSERT_EQ(sensor(Args({"images"}, views)).status, 0);
    Ran enrolled = cli({"enroll", user(finger)});
    // The last line says why.
    std::string why =
        enrolled.output.substr(enrolled.output.rfind('\n', enrolled.output.size() - 2) + 1);
    EXPECT_EQ(enrolled.status, 0) << "finger " << finger << " was not enrolled: " << why;
  }
  // Who each probe is identified as: "" for nobody.
  auto identify = [&](const std::string& probe) {
    EXPECT_EQ(sensor({"image", probe}).status, 0);
    Ran found = cli({"identify"});
    const std::string said = "identified ";
    size_t at = found.output.find(said);
    if (at == std::string::npos) return std::string();
    at += said.size();
    return found.output.substr(at, found.output.find(' ', at) - at);
  };
  int wrong = 0;
  for (int finger : enrolledFingers) {
    int right = 0;
    for (int impression = 6; impression <= 8; ++impression) {
      std::string who = identify(path(finger, impression));
      right += who == user(finger);
      wrong += !who.empty() && who != user(finger);
    }
    printf("finger %d: %d of 3 probes identified\n", finger, right);
    EXPECT_GE(right, 2) << "finger " << finger;
  }
  for (int finger : strangers) {
    std::string who = identify(path(finger, 6));
    EXPECT_EQ(who, "") << "an unenrolled finger, " << finger << ", was taken for " << who;
  }
  EXPECT_EQ(wrong, 0) << "probes of enrolled fingers taken for another user";
}

}  // namespace
