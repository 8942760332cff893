/*
 * Checks how template records are sealed and opened. Sealing writes the header, zeroes the
 * reserved bytes and the fill, adds a checksum and enciphers the whole record; opening deciphers
 * and checks all of that. PlainRecord makes a seeded random record as a builder leaves it,
 * AsSealedAndOpened works out what opening its sealed form must give, and Sealed seals one for the
 * failure cases. The tests cover format lookup, the round trip, refusal of unknown types, single
 * changed bytes, bad headers read no further than the header, the small record's mark, and
 * converting a reference record to a small one along with its trace lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "local/cipher.h"
#include "local/record_checksum.h"
#include "local/template_record.h"
#include "shared/little_endian.h"
#include "tests/local/trace_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plain record of `format`'s size: random bytes everywhere (reserved and fill included)
// with the type at offset 0 and a small record's mark, as a builder leaves it before sealing.
Bytes PlainRecord(const TemplateRecordFormat& format, uint32_t uiSeed) {
  // A fixed seed gives the same record on every run, and each byte keeps the low eight bits of a
  // 32-bit draw.
  std::mt19937 random(uiSeed);
  Bytes record(format.uiSize);
  for (uint8_t& b : record) b = static_cast<uint8_t>(random());
  // The type is written after the random fill so the fill cannot overwrite it.
  StoreI16(&record[kRecType], format.iType);
  if (format.iType == WG_SMALL_REFERENCE_TEMPLATE_TYPE) record[kSmallRecMark] = kSmallRecMarkValue;
  return record;
}

// What opening the sealed `plain` must give back: the header written, the reserved bytes and
// the fill zero (nothing the buffer held there goes into a sealed record), the checksum.
Bytes AsSealedAndOpened(Bytes plain, const TemplateRecordFormat& format) {
  // The header carries the type a second time, plus the size; the seal writes both.
  StoreI16(&plain[kRecTypeAgain], format.iType);
  // The reserved span between kRecReserved and kRecSize is 4 bytes, as the small record check
  // shows.
  std::fill(plain.begin() + kRecReserved, plain.begin() + kRecSize, 0);
  StoreU16(&plain[kRecSize], format.uiSize);
  // Everything after the 4-byte checksum is fill, and it opens as zero.
  std::fill(plain.begin() + format.uiChecksum + 4, plain.end(), 0);
  // Computed last, over every byte before the checksum offset, so it covers the rewritten header
  // and the zeroed reserved bytes but not the fill.
  StoreU32(&plain[format.uiChecksum], RecordChecksum(plain.data(), format.uiChecksum));
  return plain;
}

// Seals a seeded plain record; a failed seal is reported, but the bytes are returned anyway.
Bytes Sealed(const TemplateRecordFormat& format, uint32_t uiSeed) {
  Bytes record = PlainRecord(format, uiSeed);
  EXPECT_TRUE(WGEncryptIOTemplateRecForExport(record.data()));
  return record;
}

// Table order: index 0 is the small type 22 and index 1 the reference type 23, as the lookup test
// confirms.
const TemplateRecordFormat& kSmall = kTemplateRecordFormats[0];
const TemplateRecordFormat& kReference = kTemplateRecordFormats[1];

TEST(TemplateRecord, FormatsAreKnownByType) {
  // The lookup returns the table entry itself, so addresses can be compared; any other type,
  // negatives included, gives null.
  EXPECT_EQ(FindTemplateRecordFormat(22), &kSmall);
  EXPECT_EQ(FindTemplateRecordFormat(23), &kReference);
  for (int16_t iType : {0, 21, 24, -23}) EXPECT_EQ(FindTemplateRecordFormat(iType), nullptr);
}

TEST(TemplateRecord, SealThenOpenGivesTheRecordBack) {
  for (const TemplateRecordFormat& format : kTemplateRecordFormats) {
    SCOPED_TRACE(format.iType);
    const Bytes plain = PlainRecord(format, 1);
    const Bytes expected = AsSealedAndOpened(plain, format);
    // For this record the checksum fits in its low two bytes, leaving the upper two zero.
    EXPECT_EQ(expected[format.uiChecksum + 2], 0);
    EXPECT_EQ(expected[format.uiChecksum + 3], 0);

    Bytes record = plain;
    ASSERT_TRUE(WGEncryptIOTemplateRecForExport(record.data()));
    Bytes enciphered = expected;
    // Sealing must equal enciphering the expected opened form over the full record size.
    ASSERT_TRUE(WGEncipherBuffer(enciphered.data(), format.uiSize));
    EXPECT_EQ(record, enciphered) << "the whole record, fill included, is enciphered";

    const Bytes sealed = record;
    int16_t iType = 0;
    uint16_t uiSize = 0;
    // Checking only verifies: it reports the type and size and leaves the sealed bytes as they
    // were.
    EXPECT_TRUE(WGCheckIOTemplateRec(record.data(), &iType, &uiSize));
    EXPECT_EQ(iType, format.iType);
    EXPECT_EQ(uiSize, format.uiSize);
    EXPECT_EQ(record, sealed);

    iType = 0;
    uiSize = 0;
    // Deciphering opens the record in place, leaving exactly the expected bytes.
    EXPECT_TRUE(WGDecipherIOTemplateRec(record.data(), &iType, &uiSize));
    EXPECT_EQ(iType, format.iType);
    EXPECT_EQ(uiSize, format.uiSize);
    EXPECT_EQ(record, expected);

    record = sealed;
    // The type and size outputs are optional for both calls.
    EXPECT_TRUE(WGCheckIOTemplateRec(record.data(), nullptr, nullptr));
    EXPECT_TRUE(WGDecipherIOTemplateRec(record.data(), nullptr, nullptr));
  }
}

TEST(TemplateRecord, SealRefusesOtherTypesUntouched) {
  // None of these types is in the table; 0x1700 carries 23 in its high byte instead of its low
  // one. Sealing refuses them and writes nothing.
  for (int16_t iType : {24, 0, 21, -23, 0x1700}) {
    Bytes record = PlainRecord(kReference, 2);
    StoreI16(&record[kRecType], iType);
    const Bytes before = record;
    EXPECT_FALSE(WGEncryptIOTemplateRecForExport(record.data())) << iType;
    EXPECT_EQ(record, before) << iType;
  }
  // All three calls reject a null record.
  EXPECT_FALSE(WGEncryptIOTemplateRecForExport(nullptr));
  EXPECT_FALSE(WGCheckIOTemplateRec(nullptr, nullptr, nullptr));
  EXPECT_FALSE(WGDecipherIOTemplateRec(nullptr, nullptr, nullptr));
}

// One changed byte anywhere (header, reserved, body, trailer, checksum, fill) is caught, and
// neither the check nor the failed open leaves the caller's bytes changed.
TEST(TemplateRecord, AChangedByteFailsAndTheRecordStaysAsItWas) {
  for (const TemplateRecordFormat& format : kTemplateRecordFormats) {
    // The offsets reach into the header, the body, the trailer, the checksum and the last fill
    // byte.
    for (uint32_t uiAt :
         {0u, 5u, 9u, 100u, format.uiTrailer + 3, format.uiChecksum, format.uiSize - 1u}) {
      SCOPED_TRACE(testing::Message() << "type " << format.iType << ", byte " << uiAt);
      Bytes record = Sealed(format, 3);
      record[uiAt] ^= 0x01;
      const Bytes changed = record;
      // Sentinels that no valid output equals, so an output written on failure would show.
      int16_t iType = -1;
      uint16_t uiSize = 1;
      EXPECT_FALSE(WGCheckIOTemplateRec(record.data(), &iType, &uiSize));
      EXPECT_EQ(record, changed);
      EXPECT_FALSE(WGDecipherIOTemplateRec(record.data(), &iType, &uiSize));
      EXPECT_EQ(record, changed);
      EXPECT_EQ(iType, -1);
      EXPECT_EQ(uiSize, 1);
    }
  }
}

// Headers that do not decipher into two equal, known types and the size that goes with them.
// The buffers end right after the header, so a look beyond it would be caught as well.
TEST(TemplateRecord, AnInvalidHeaderIsRejectedBeforeTheRest) {
  struct Case {
    int16_t iType, iTypeAgain;
    uint16_t uiSize;
  };
  // Each case breaks one rule: the two types differ, the size belongs to the other type, the type
  // is unknown, or the size is 0.
  const Case cases[] = {{23, 22, 2384}, {22, 23, 384},  {23, 23, 384},
                        {22, 22, 2384}, {24, 24, 2384}, {23, 23, 0}};
  constexpr size_t kHeaderSize = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.iType << "/" << c.iTypeAgain << "/" << c.uiSize);
    // Only the first 16 bytes are kept, so the record ends right after its header.
    Bytes header = PlainRecord(kReference, 4);
    header.resize(kHeaderSize);
    StoreI16(&header[kRecType], c.iType);
    StoreI16(&header[kRecTypeAgain], c.iTypeAgain);
    StoreU16(&header[kRecSize], c.uiSize);
    ASSERT_TRUE(WGEncipherBuffer(header.data(), kHeaderSize));
    // A heap block of exactly 16 bytes lets a memory checker catch any read past the header.
    const auto record = std::make_unique<uint8_t[]>(kHeaderSize);
    std::copy(header.begin(), header.end(), record.get());
    EXPECT_FALSE(WGCheckIOTemplateRec(record.get(), nullptr, nullptr));
    EXPECT_FALSE(WGDecipherIOTemplateRec(record.get(), nullptr, nullptr));
    // Neither call changes the bytes it rejected.
    EXPECT_TRUE(std::equal(header.begin(), header.end(), record.get()));
  }
}

// The small mark tells the matcher to read no further than the small template: a type-22 record
// without it, however well sealed, is no valid record, and nothing opens it.
TEST(TemplateRecord, ASmallRecordWithoutItsMarkIsInvalid) {
  // None of these is the mark value, so every record in this loop lacks its mark.
  for (uint8_t ucMark : {0, 1, 3, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(ucMark));
    Bytes record = PlainRecord(kSmall, 6);
    record[kSmallRecMark] = ucMark;
    // Sealing does not look at the mark, so the record seals; only opening it fails.
    ASSERT_TRUE(WGEncryptIOTemplateRecForExport(record.data()));
    const Bytes sealed = record;
    int16_t iType = -1;
    uint16_t uiSize = 1;
    EXPECT_FALSE(WGCheckIOTemplateRec(record.data(), &iType, &uiSize));
    EXPECT_FALSE(WGDecipherIOTemplateRec(record.data(), &iType, &uiSize));
    EXPECT_EQ(record, sealed);
    // The output starts as 0x77 over a full reference size, so any write shows.
    Bytes plain(WG_REFERENCE_TEMPLATE_SIZE, 0x77);
    // Copying into a separate buffer is refused as well: the type and size stay untouched, and the
    // first kSmall.uiSize output bytes come back zero.
    EXPECT_FALSE(OpenTemplateRecordCopy(record.data(), plain.data(), &iType, &uiSize));
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + kSmall.uiSize), Bytes(kSmall.uiSize, 0))
        << "nothing of it is handed out";
    EXPECT_EQ(iType, -1);
    EXPECT_EQ(uiSize, 1);
  }
  // The full form has no mark: whatever its matcher template's byte 13, it stays valid.
  Bytes full = PlainRecord(kReference, 6);
  // 1 is one of the values refused as a small mark above.
  full[kSmallRecMark] = 1;
  ASSERT_TRUE(WGEncryptIOTemplateRecForExport(full.data()));
  EXPECT_TRUE(WGCheckIOTemplateRec(full.data(), nullptr, nullptr));
}

class ConvertToSmall : public TracedTest {
 protected:
  // The texts the conversion's entry and exit trace lines must carry.
  static constexpr const char* kEntry = "ENTERING WGConvertNormalReferenceTemplateToSmall";
  static constexpr const char* kExit = "EXITING WGConvertNormalReferenceTemplateToSmall";
};

TEST_F(ConvertToSmall, KeepsTheTemplateStartAndTheTrailer) {
  const Bytes plain = PlainRecord(kReference, 5);
  Bytes reference = plain;
  ASSERT_TRUE(WGEncryptIOTemplateRecForExport(reference.data()));
  const Bytes sealed = reference;
  Bytes small(WG_SMALL_REFERENCE_TEMPLATE_SIZE, 0x5A);

  // The conversion leaves the sealed reference record as it was.
  EXPECT_EQ(WGConvertNormalReferenceTemplateToSmall(small.data(), reference.data()), WG_OK);
  EXPECT_EQ(reference, sealed);
  // Every sealed byte is the conversion's own: whatever the out buffer held before, the small
  // record comes out the same.
  for (uint8_t ucHeld : {0x00, 0xA5}) {
    Bytes again(WG_SMALL_REFERENCE_TEMPLATE_SIZE, ucHeld);
    EXPECT_EQ(WGConvertNormalReferenceTemplateToSmall(again.data(), reference.data()), WG_OK);
    EXPECT_EQ(again, small) << static_cast<int>(ucHeld);
  }
  // Drops the traces gathered so far, so the final comparison sees only one conversion's lines.
  takeTraces();
  int16_t iType = 0;
  uint16_t uiSize = 0;
  // The output is a sealed small record: type 22, size 384.
  EXPECT_TRUE(WGCheckIOTemplateRec(small.data(), &iType, &uiSize));
  EXPECT_EQ(iType, 22);
  EXPECT_EQ(uiSize, 384);

  ASSERT_TRUE(WGDecipherIOTemplateRec(small.data(), nullptr, nullptr));
  // Builds the expected opened small record: the type, the first kSmallMatcherTemplateSize bytes
  // of the matcher template, byte 23 set to 2, and the image trailer at its small offset.
  // AsSealedAndOpened then adds the header, the checksum and the zero fill.
  Bytes expected(WG_SMALL_REFERENCE_TEMPLATE_SIZE, 0);
  StoreI16(&expected[kRecType], 22);
  std::copy(plain.begin() + kRecMatcherTemplate,
            plain.begin() + kRecMatcherTemplate + kSmallMatcherTemplateSize,
            expected.begin() + kRecMatcherTemplate);
  expected[23] = 2;
  std::copy(plain.begin() + kRecTrailer, plain.begin() + kRecTrailer + WG_IMAGE_TRAILER_SIZE,
            expected.begin() + kSmallRecTrailer);
  EXPECT_EQ(small, AsSealedAndOpened(expected, kSmall));
  EXPECT_EQ(Bytes(small.begin() + kRecReserved, small.begin() + kRecSize), Bytes(4, 0));
  // 384 bytes, less 5 fill bytes and the 4-byte checksum, places kSmallRecChecksum at 375.
  EXPECT_EQ(Bytes(small.begin() + kSmallRecChecksum + 4, small.end()), Bytes(5, 0));

  EXPECT_EQ(WGConvertNormalReferenceTemplateToSmall(small.data(), reference.data()), WG_OK);
  // A successful conversion traces only its entry line and its exit line.
  EXPECT_EQ(takeTraces(),
            (std::vector<TraceLine>{{TRACE_TYPE_ENTER, kEntry}, {TRACE_TYPE_EXIT, kExit}}));
}

TEST_F(ConvertToSmall, FailuresLeaveBothBuffersAndSayWhy) {
  const std::string kFailed = "WGConvertNormalReferenceTemplateToSmall: Function failed...";
  // Flipping one bit at byte 1000 breaks the seal of an otherwise valid reference record.
  Bytes corrupted = Sealed(kReference, 6);
  corrupted[1000] ^= 0x80;
  struct Case {
    const char* pszName;
    Bytes input;
    bool bNullInput, bNullOutput;
    std::string why;
  };
  // Each failure traces its reason after the shared prefix: a wrong type, a corrupted input
  // (changed, plain or null), or a null output.
  const Case cases[] = {
      {"small record", Sealed(kSmall, 7), false, false, "Input Template Not Correct Type."},
      {"changed byte", corrupted, false, false, "Input Template Corrupted."},
      {"plain record", PlainRecord(kReference, 8), false, false, "Input Template Corrupted."},
      {"no input", {}, true, false, "Input Template Corrupted."},
      {"no output", Sealed(kReference, 9), false, true, "Output Buffer NULL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    // Exactly as large as the record handed in: nothing beyond it may be read.
    auto input = std::make_unique<uint8_t[]>(c.input.size());
    std::copy(c.input.begin(), c.input.end(), input.get());
    Bytes small(WG_SMALL_REFERENCE_TEMPLATE_SIZE, 0x5A);
    EXPECT_EQ(WGConvertNormalReferenceTemplateToSmall(c.bNullOutput ? nullptr : small.data(),
                                                      c.bNullInput ? nullptr : input.get()),
              WG_FUNCTION_FAILED);
    // Failure leaves the input as it was handed in and the output still all 0x5A.
    EXPECT_TRUE(std::equal(c.input.begin(), c.input.end(), input.get()));
    EXPECT_EQ(small, Bytes(WG_SMALL_REFERENCE_TEMPLATE_SIZE, 0x5A));
    // The failure trace sits between the entry and exit lines.
    EXPECT_EQ(takeTraces(), (std::vector<TraceLine>{{TRACE_TYPE_ENTER, kEntry},
                                                    {TRACE_TYPE_API_RESULT, kFailed + c.why},
                                                    {TRACE_TYPE_EXIT, kExit}}));
  }
}

}  // namespace
