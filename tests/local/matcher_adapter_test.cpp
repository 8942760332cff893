// The local matcher adapter: confidences, the minimum-score decision, the packed match image,
// the records it builds and how it hands records to the matcher.
#include <gtest/gtest.h>

#include <cstring>

#include "local/matcher_adapter.h"
#include "local/template_record.h"
#include "tests/local/extended_support.h"
#include "tests/local/trace_capture.h"
#include "tests/rpc/rpc_fixture.h"

namespace {

// Falling confidence drops from 10000 towards 0 while rising climbs from 0 to 10000. Scores at or
// below 0 pin falling at 10000, and from 1.4 on rising holds at 10000.
TEST(ScoreToConfidence, ListedScores) {
  struct Case {
    float score;
    uint16_t falling, rising;
  } cases[] = {
      {-1.0f, 10000, 0}, {0.0f, 10000, 0}, {0.05f, 9153, 5},  {0.3f, 7617, 150},
      {0.45f, 375, 255}, {0.5f, 300, 300}, {0.55f, 200, 330}, {0.62f, 82, 410},
      {1.0f, 1, 4687},   {1.39f, 0, 9917}, {1.4f, 0, 10000},  {2.0f, 0, 10000},
  };
  for (const Case& c : cases) {
    const Confidences confidences = WGScoreToConfidence(c.score);
    EXPECT_EQ(confidences.uiFalling, c.falling) << "score " << c.score;
    EXPECT_EQ(confidences.uiRising, c.rising) << "score " << c.score;
  }
}

// The minimum is in hundredths, and the score must exceed it strictly: 0.5 against 50 fails, while
// 0.51 passes.
TEST(MinimumScore, AScoreExactlyAtTheMinimumDoesNotMatch) {
  struct Case {
    float score;
    uint16_t minimum;
    bool matches;
  } cases[] = {
      {0.5f, 50, false}, {0.51f, 50, true}, {0.49f, 50, false},
      {0.0f, 0, false},  {0.001f, 0, true}, {1.4f, 140, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScoreExceedsMinimum(c.score, c.minimum), c.matches)
        << c.score << " against " << c.minimum;
  }
}

TEST(MatchImagePacking, SixteenLevelsTwoPixelsAByteLeftOneHigh) {
  Bytes raw(WG_RAW_IMAGE_SIZE);
  // A spread of values that covers every byte value across the image.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37 + i / 128);
  raw[0] = 231;
  raw[1] = 232;
  raw[2] = 7;
  raw[3] = 8;
  Bytes packed(WG_MATCH_IMAGE_SIZE);
  WGPackMatchImage(raw.data(), packed.data());
  // The left pixel goes in the high nibble: 14 and 15 give 0xEF.
  EXPECT_EQ(packed[0], 0xEF) << "231 is level 14, 232 level 15";
  EXPECT_EQ(packed[1], 0x01) << "7 is level 0, 8 level 1";

  Bytes unpacked(WG_RAW_IMAGE_SIZE);
  WGUnpackMatchImage(packed.data(), unpacked.data());
  // Unpacking multiplies the level by 16: 14 → 224, 15 → 240.
  EXPECT_EQ(unpacked[0], 224);
  EXPECT_EQ(unpacked[1], 240);
  for (size_t i = 0; i < raw.size(); ++i) {
    // Values rounded to the nearest 16 would reach 16 for 248 and above, so everything over 231 is
    // capped at 15. For example, 7 → (15)>>4 = 0 and 255 → 15.
    const int level = raw[i] > 231 ? 15 : (raw[i] + 8) >> 4;
    ASSERT_EQ(unpacked[i], level * 16) << "pixel " << i << " was " << int(raw[i]);
  }
}

class MatcherAdapterTest : public TracedTest {};

TEST_F(MatcherAdapterTest, MatchTemplateIsThePackedImageAndTheTrailer) {
  const Bytes image = FingerImageBuffer(0, 0);
  // The 0xCC prefill shows that every byte of the template is written.
  Bytes matchTemplate(WG_MATCH_TEMPLATE_SIZE, 0xCC);
  ASSERT_EQ(WGSBuildMatchTemplate(image.data(), matchTemplate.data()), WG_OK);
  Bytes packed(WG_MATCH_IMAGE_SIZE);
  WGPackMatchImage(image.data(), packed.data());
  EXPECT_EQ(Bytes(matchTemplate.begin(), matchTemplate.begin() + WG_MATCH_IMAGE_SIZE), packed);
  // The 17 trailer bytes at offset 8192 are the image's bytes from 16384 on.
  EXPECT_EQ(Bytes(matchTemplate.begin() + 8192, matchTemplate.end()),
            Bytes(image.begin() + 16384, image.end()));
  takeTraces();

  EXPECT_EQ(WGSBuildMatchTemplate(nullptr, matchTemplate.data()), WG_BAD_ARGUMENT);
  EXPECT_EQ(WGSBuildMatchTemplate(image.data(), nullptr), WG_BAD_ARGUMENT);
  // With both pointers null, both lines are traced, so each argument is checked on its own.
  EXPECT_EQ(WGSBuildMatchTemplate(nullptr, nullptr), WG_BAD_ARGUMENT);
  const std::vector<TraceLine> expected = {
      {TRACE_TYPE_API_RESULT, "WGSBuildMatchTemplate: input arg psImageStruct == NULL "},
      {TRACE_TYPE_API_RESULT, "WGSBuildMatchTemplate: input arg psMatchTemplate == NULL "},
      {TRACE_TYPE_API_RESULT, "WGSBuildMatchTemplate: input arg psImageStruct == NULL "},
      {TRACE_TYPE_API_RESULT, "WGSBuildMatchTemplate: input arg psMatchTemplate == NULL "},
  };
  EXPECT_EQ(takeTraces(), expected);
}

// The build leaves offsets 2 to 7 and the fill to the sealing, which writes the type again at 2
// and zeros over the reserved bytes, whatever the caller's buffer held.
TEST_F(MatcherAdapterTest, ReferenceRecordLeavesOffsetsTwoToSevenForSealing) {
  const Bytes image = FingerImageBuffer(1, 0);
  // The 0x5A prefill marks the bytes the build leaves untouched.
  Bytes record(WG_REFERENCE_TEMPLATE_SIZE, 0x5A);
  BuildFigures figures{-1.0f, -1.0f};
  ASSERT_EQ(WGSBuildReferenceTemplate(image.data(), record.data(), &figures), WG_OK);
  EXPECT_EQ(LoadI16(&record[0]), WG_REFERENCE_TEMPLATE_TYPE);
  // Offsets 2 to 7 keep the caller's bytes.
  EXPECT_EQ(Bytes(record.begin() + 2, record.begin() + 8), Bytes(6, 0x5A));
  EXPECT_EQ(LoadU16(&record[8]), WG_REFERENCE_TEMPLATE_SIZE);
  // The trailer sits at 2362 to 2378, which leaves 5 bytes to the record's end at 2384.
  EXPECT_EQ(Bytes(record.begin() + 2362, record.begin() + 2379),
            Bytes(image.begin() + 16384, image.end()));
  EXPECT_EQ(Bytes(record.begin() + 2379, record.end()), Bytes(5, 0x5A))
      << "checksum and fill are sealing's";
  EXPECT_GT(figures.fFirst, 0.5f) << "a clear print";
  EXPECT_GT(figures.fSecond, 0.3f);

  // Sealing writes the type at 2, zeros 4 to 7 and the last byte, and then the record opens.
  ASSERT_TRUE(WGEncryptIOTemplateRecForExport(record.data()));
  int16_t type = 0;
  ASSERT_TRUE(WGDecipherIOTemplateRec(record.data(), &type, nullptr));
  EXPECT_EQ(type, WG_REFERENCE_TEMPLATE_TYPE);
  EXPECT_EQ(LoadI16(&record[2]), WG_REFERENCE_TEMPLATE_TYPE);
  EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 8), Bytes(4, 0));
  EXPECT_EQ(record.back(), 0);

  EXPECT_EQ(WGSBuildReferenceTemplate(nullptr, record.data(), nullptr), WG_BAD_ARGUMENT);
  EXPECT_EQ(WGSBuildReferenceTemplate(image.data(), nullptr, nullptr), WG_BAD_ARGUMENT);
  // Drains the traces of the two calls above, which are not part of the expected list.
  takeTraces();
  uint8_t pixels[kMatcherBitmapSide * kMatcherBitmapSide] = {};
  // Offset 10 is where the matcher's own template starts inside a record.
  EXPECT_EQ(WGBuildBiiReferenceTemplate(nullptr, record.data() + 10, nullptr), WG_BAD_ARGUMENT);
  EXPECT_EQ(WGBuildBiiReferenceTemplate(pixels, nullptr, nullptr), WG_BAD_ARGUMENT);
  const std::vector<TraceLine> expected = {
      {TRACE_TYPE_API_RESULT, "WGBuildBiiReferenceTemplate input arg pImage is NULL"},
      {TRACE_TYPE_API_RESULT, "WGBuildBiiReferenceTemplate input arg pBiiTemplate is NULL"},
  };
  EXPECT_EQ(takeTraces(), expected);
}

// An enrollment's views make one record: the first view's trailer, the matcher's template of
// them all, which matches the finger and not another.
TEST_F(MatcherAdapterTest, ReferenceRecordFromViewsTakesTheFirstViewsTrailer) {
  std::vector<Bytes> views;
  std::vector<const uint8_t*> buffers;
  for (uint32_t impression = 0; impression < 4; ++impression) {
    views.push_back(FingerImageBuffer(1, impression));
    // The first trailer byte of each view is set to its index, so the record's trailer shows which
    // view it came from.
    views.back()[16384] = static_cast<uint8_t>(impression);
  }
  for (const Bytes& view : views) buffers.push_back(view.data());
  Bytes record(WG_REFERENCE_TEMPLATE_SIZE, 0x5A);
  BuildFigures figures{-1.0f, -1.0f};
  uint16_t used = 0;
  ASSERT_EQ(WGSBuildReferenceTemplateFromViews(buffers.data(), 4, record.data(), &figures, &used),
            WG_OK);
  // The count of views the matcher actually used is between one and all four.
  EXPECT_GE(used, 1);
  EXPECT_LE(used, 4);
  EXPECT_GT(figures.fFirst, 0.5f) << "a clear print";
  EXPECT_EQ(LoadI16(&record[0]), WG_REFERENCE_TEMPLATE_TYPE);
  EXPECT_EQ(Bytes(record.begin() + 2, record.begin() + 8), Bytes(6, 0x5A));
  EXPECT_EQ(LoadU16(&record[8]), WG_REFERENCE_TEMPLATE_SIZE);
  EXPECT_EQ(Bytes(record.begin() + 2362, record.begin() + 2379),
            Bytes(views[0].begin() + 16384, views[0].end()));
  EXPECT_EQ(Bytes(record.begin() + 2379, record.end()), Bytes(5, 0x5A));

  Bytes probe(WG_MATCH_TEMPLATE_SIZE), stranger(WG_MATCH_TEMPLATE_SIZE);
  ASSERT_EQ(WGSBuildMatchTemplate(FingerImageBuffer(1, 5).data(), probe.data()), WG_OK);
  ASSERT_EQ(WGSBuildMatchTemplate(FingerImageBuffer(3, 5).data(), stranger.data()), WG_OK);
  // Another impression of finger 1 matches the record; finger 3 does not.
  EXPECT_EQ(WGMatchBiiTemplatePair(record.data() + 10, probe.data(), kDefaultMinimumScore, nullptr),
            WG_MATCH);
  EXPECT_EQ(
      WGMatchBiiTemplatePair(record.data() + 10, stranger.data(), kDefaultMinimumScore, nullptr),
      WG_NO_MATCH);

  // One null among the views, a count of 0, a null array or a null record each refuse the build.
  const uint8_t* withNull[] = {buffers[0], nullptr};
  EXPECT_EQ(WGSBuildReferenceTemplateFromViews(withNull, 2, record.data(), nullptr, nullptr),
            WG_BAD_ARGUMENT);
  EXPECT_EQ(WGSBuildReferenceTemplateFromViews(buffers.data(), 0, record.data(), nullptr, nullptr),
            WG_BAD_ARGUMENT);
  EXPECT_EQ(WGSBuildReferenceTemplateFromViews(nullptr, 1, record.data(), nullptr, nullptr),
            WG_BAD_ARGUMENT);
  EXPECT_EQ(WGSBuildReferenceTemplateFromViews(buffers.data(), 1, nullptr, nullptr, nullptr),
            WG_BAD_ARGUMENT);
}

TEST_F(MatcherAdapterTest, RecordTypesOtherThan22And23AndUnmarkedSmallRecordsAreRefused) {
  Bytes matchTemplate(WG_MATCH_TEMPLATE_SIZE, 0);
  Bytes record(WG_REFERENCE_TEMPLATE_SIZE, 0);
  StoreI16(&record[0], 21);
  // The trace shows the refused type in hex: 21 is 0x15.
  EXPECT_EQ(WGSMatchTemplatePair(record.data(), matchTemplate.data(), nullptr), WG_BAD_ARGUMENT);
  const std::vector<TraceLine> expected = {
      {TRACE_TYPE_API_RESULT, "WGSMatchTemplatePair: illegal reference template type =  0x15"},
  };
  EXPECT_EQ(takeTraces(), expected);
  EXPECT_EQ(WGSMatchTemplatePair(nullptr, matchTemplate.data(), nullptr), WG_BAD_ARGUMENT);
  // A small record whose matcher template lacks the small mark would have the matcher read a
  // full template's length from a record that holds only its start.
  StoreI16(&record[0], WG_SMALL_REFERENCE_TEMPLATE_TYPE);
  // A value of 1 at byte 23 is refused as not being the mark; 2 is accepted in the small-record
  // test below.
  record[23] = 1;
  EXPECT_EQ(WGSMatchTemplatePair(record.data(), matchTemplate.data(), nullptr), WG_BAD_ARGUMENT);
  EXPECT_EQ(takeTraces(),
            (std::vector<TraceLine>{
                {TRACE_TYPE_API_RESULT,
                 "WGSMatchTemplatePair: small reference template without its mark"}}));
  StoreI16(&record[0], WG_REFERENCE_TEMPLATE_TYPE);
  EXPECT_EQ(WGSMatchTemplatePair(record.data(), nullptr, nullptr), WG_BAD_ARGUMENT);
  // The matcher's direct entry also refuses a null template.
  EXPECT_EQ(WGMatchBiiTemplatePair(nullptr, matchTemplate.data(), 50, nullptr), WG_BAD_ARGUMENT);
}

// Comparisons read their minimum score from the server.
class MatcherAgainstServerTest : public RpcTest {
 protected:
  // A plain record of finger 2 and a match template of another impression of it.
  void SetUp() override {
    // Building needs no server, so it runs before each test attaches one.
    RpcTest::SetUp();
    const Bytes reference = FingerImageBuffer(2, 0);
    // The record stays unsealed, which is the form the S-prefixed match takes.
    ASSERT_EQ(WGSBuildReferenceTemplate(reference.data(), record_.data(), nullptr), WG_OK);
    const Bytes probe = FingerImageBuffer(2, 3);
    ASSERT_EQ(WGSBuildMatchTemplate(probe.data(), matchTemplate_.data()), WG_OK);
  }
  Bytes record_ = Bytes(WG_REFERENCE_TEMPLATE_SIZE, 0);
  Bytes matchTemplate_ = Bytes(WG_MATCH_TEMPLATE_SIZE, 0);
};

TEST_F(MatcherAgainstServerTest, MinimumScoreIsTheServersCorMtchNA) {
  // Two replies for the first comparison and a refusal for the second.
  startAndAttach({"--reply", MinimumScoreReply(0x10048), "--reply", MinimumScoreReply(0x10048),
                  "--reply", MinimumScoreRefused()});
  MatchFigures figures{};
  const WGResult result = WGSMatchTemplatePair(record_.data(), matchTemplate_.data(), &figures);
  EXPECT_GT(figures.fS, 0.0f);
  EXPECT_EQ(result, ScoreExceedsMinimum(figures.fS, 72) ? WG_MATCH : WG_NO_MATCH);
  // Only the low 16 bits count: 0x10048 has low bits 0x48 = 72, so the minimum is 0.72.
  EXPECT_TRUE(contains(traceTexts(), "MS 0.72")) << "the setting taken as 16 bits";
  auto requests = server_->requestsOfType(WG_API_SERVICE_REQUEST);
  // The first comparison made two service requests; the second of them is the read of the minimum.
  ASSERT_EQ(requests.size(), 2u);
  const ServiceBytes main = PlainServiceBlock(requests[1]);
  EXPECT_EQ(main[0], 14) << "a get with the flag set";
  EXPECT_EQ(LoadU16(&main[5]), 462) << "CorMtchNA";

  // Without the server's value the kit's default holds.
  EXPECT_EQ(WGSMatchTemplatePair(record_.data(), matchTemplate_.data(), &figures),
            ScoreExceedsMinimum(figures.fS, kDefaultMinimumScore) ? WG_MATCH : WG_NO_MATCH);
  EXPECT_TRUE(contains(traceTexts(), "MS 0.70"));
  EXPECT_EQ(takeError(), 0);
}

TEST_F(MatcherAgainstServerTest, SmallRecordIsComparedLikeAFullOne) {
  startAndAttach({"--reply", MinimumScoreReply(kDefaultMinimumScore)});
  Bytes small(WG_SMALL_REFERENCE_TEMPLATE_SIZE, 0);
  // The small record takes the first 358 bytes of the full one, retyped and marked.
  std::memcpy(small.data(), record_.data(), 358);
  StoreI16(&small[0], WG_SMALL_REFERENCE_TEMPLATE_TYPE);
  small[23] = 2;
  MatchFigures viaRecord{};
  const WGResult result = WGSMatchTemplatePair(small.data(), matchTemplate_.data(), &viaRecord);
  MatchFigures direct{};
  EXPECT_EQ(WGMatchBiiTemplatePair(small.data() + 10, matchTemplate_.data(), kDefaultMinimumScore,
                                   &direct),
            result);
  // Going through the record or straight to the matcher at offset 10 gives byte-identical figures.
  EXPECT_EQ(std::memcmp(&viaRecord, &direct, sizeof direct), 0);
  EXPECT_GT(viaRecord.fS, 0.0f) << "the small form is a template the matcher accepts";
  EXPECT_TRUE(contains(traceTexts(), "WGBiiMatchImageToTemplate: Q "));
}

}  // namespace
