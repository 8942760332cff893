/*
 * Connects the kit's image buffers and template records to the bii matcher library. Images go from
 * a 128 x 128 raw image to a framed OS bitmap, and the matcher reads that bitmap's pixel area. A
 * match template holds the image packed to 4-bit levels, so comparing unpacks it back to a raw
 * image and frames it the same way. Reference records are built by BuildReferenceRecord, which
 * makes one bitmap per view, runs a build step and then writes the header fields. Every build and
 * compare first sets the matcher's settings through PrepareMatcher, and scores become confidences
 * by interpolating in a fixed table.
 */
#include "local/matcher_adapter.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "bii/bii_dll.h"
#include "connect/settings_table.h"
#include "local/image_ops.h"
#include "local/template_record.h"
#include "shared/little_endian.h"
#include "shared/trace.h"
#include "whorlgate/wg_image.h"
#include "whorlgate/wg_template.h"

namespace {

// One knot of the confidence table; scores must ascend from entry to entry, because
// WGScoreToConfidence scans upward for the first score above its input.
struct ConfidencePoint {
  float fScore;
  uint16_t uiFalling;
  uint16_t uiRising;
};

// clang-format off
constexpr ConfidencePoint kConfidencePoints[] = {
    // score  falling  rising
    {0.0f,    10000,       0},
    {0.1f,     8306,      10},
    {0.2f,     7974,      50},
    {0.3f,     7617,     150},
    {0.35f,    1000,     185},
    {0.4f,      450,     210},
    {0.5f,      300,     300},
    {0.55f,     200,     330},
    {0.6f,      100,     390},
    {0.7f,       10,     491},
    {0.75f,       5,     833},
    {0.8f,        4,    1068},
    {0.9f,        3,    2274},
    {0.98f,       2,    4124},
    {1.1f,        1,    7500},
    {1.4f,        0,   10000},
};
// clang-format on
constexpr size_t kLastPoint = std::size(kConfidencePoints) - 1;

// The matcher's settings before each kind of work; their meaning is the matcher's.
constexpr int32_t kBiiInit = 8;
constexpr int32_t kBiiLimit = 30;
constexpr int32_t kBiiCompareForBuild = 3;
constexpr int32_t kBiiCompareForMatch = 2;
constexpr int32_t kBiiOutput = 0;
constexpr int32_t kBiiThreshold = 0;
// Passed as the last argument of bii_enroll and bii_verify; bii_enroll_views takes no such
// argument.
constexpr int32_t kBiiWorkArgument = 8;

// Name of the server setting read by MinimumScore, taken as hundredths of a score.
constexpr const char* kMinimumScoreSetting = "CorMtchNA";

// A level of the packed match image: 16 grey steps, the top one taking 232 to 255.
constexpr uint8_t kTopLevel = 15;
constexpr uint8_t kTopLevelFrom = 232;
constexpr uint8_t kLevelStep = 16;

// Rounds to the nearest of 16 levels, so 23 gives (31 >> 4) = 1 and 24 gives 2; without the clamp,
// 250 would give 258 >> 4 = 16, which does not fit a nibble.
uint8_t PixelLevel(uint8_t ucPixel) {
  return ucPixel >= kTopLevelFrom ? kTopLevel : static_cast<uint8_t>((ucPixel + 8) >> 4);
}

void Trace(const char* pszText) {
  TraceMsg(TRACE_WHERE_RPC_DLL, TRACE_TYPE_API_RESULT, pszText, nullptr);
}

// Sets all five settings in this order before each enroll or verify; only the compare mode differs
// between building (3) and matching (2).
void PrepareMatcher(int32_t iCompare) {
  bii_init(kBiiInit);
  bii_setlim(kBiiLimit);
  bii_setcomp(iCompare);
  bii_setout(kBiiOutput, kBiiOutput);
  bii_setthresh(kBiiThreshold);
}

// Makes the matcher bitmaps of the image buffers, has `build` write the matcher template from
// their pixel areas, and completes the plain type-23 record around it when that succeeded: the
// first buffer's trailer, the type and the size. WG_FUNCTION_FAILED when the bitmaps cannot be
// had, else what `build` says.
template <typename Build>
WGResult BuildReferenceRecord(const uint8_t* const* ppImageBuffers, size_t uViews, uint8_t* pRecord,
                              Build build) {
  // Zeroed, so entries the loop at 92 never reaches stay null when the release loop walks all
  // uViews.
  auto* ppBitmaps = static_cast<uint8_t**>(std::calloc(uViews, sizeof(uint8_t*)));
  auto* ppPixels = static_cast<const uint8_t**>(std::calloc(uViews, sizeof(uint8_t*)));
  bool bHad = ppBitmaps != nullptr && ppPixels != nullptr;
  // Stops at the first view whose bitmap cannot be had, and the build step is then skipped.
  for (size_t i = 0; bHad && i < uViews; ++i) {
    ppBitmaps[i] = MatcherBitmapOf(ppImageBuffers[i]);
    bHad = ppBitmaps[i] != nullptr;
    if (bHad) ppPixels[i] = MatcherPixelsOf(ppBitmaps[i]);
  }
  // The build step writes the matcher template straight into the record at kRecMatcherTemplate.
  const WGResult iResult =
      bHad ? build(ppPixels, pRecord + kRecMatcherTemplate) : WG_FUNCTION_FAILED;
  // Bitmaps are released whether or not the build succeeded, before any header field is written.
  for (size_t i = 0; ppBitmaps != nullptr && i < uViews; ++i) FreeOSBitmap(ppBitmaps[i]);
  std::free(ppBitmaps);
  std::free(ppPixels);
  // On failure the trailer, type and size of the record are left as they were.
  if (iResult != WG_OK) return iResult;
  std::memcpy(pRecord + kRecTrailer, ppImageBuffers[0] + offsetof(WGImageBuffer, trailer),
              WG_IMAGE_TRAILER_SIZE);
  StoreI16(pRecord + kRecType, WG_REFERENCE_TEMPLATE_TYPE);
  StoreU16(pRecord + kRecSize, WG_REFERENCE_TEMPLATE_SIZE);
  return WG_OK;
}

// A setting that cannot be read falls back to kDefaultMinimumScore; a read value is cut to 16
// bits.
uint16_t MinimumScore() {
  uint32_t uiSetting = 0;
  if (!GetSetting(kMinimumScoreSetting, true, &uiSetting)) return kDefaultMinimumScore;
  return static_cast<uint16_t>(uiSetting);
}

}  // namespace

// The pixel area starts a fixed distance past the start of the OS bitmap.
uint8_t* MatcherPixelsOf(uint8_t* pBitmap) {
  return pBitmap + WG_OS_BITMAP_PIXEL_OFFSET;
}

// The matcher reads the sensor image upright in its black frame.
uint8_t* MatcherBitmapOf(const uint8_t* pRawImage) {
  // The image is 128 pixels wide and the bitmap 144, leaving 8 pixels of frame on each side.
  uint8_t* pBitmap = AllocOSBitmap(kMatcherBitmapSide);
  if (pBitmap != nullptr) PlaceRawImage(pBitmap, pRawImage, WG_IMAGE_SIDE, WG_IMAGE_SIDE);
  return pBitmap;
}

MatchFigures CompareImageWithBiiTemplate(const uint8_t* pBiiTemplate, const uint8_t* pPixels) {
  PrepareMatcher(kBiiCompareForMatch);
  MatchFigures figures{};
  bii_verify(pPixels, pBiiTemplate, &figures.fQ, &figures.fC, &figures.fS, kBiiWorkArgument);
  return figures;
}

WGResult WGBuildBiiReferenceTemplate(const uint8_t* pPixels, uint8_t* pBiiTemplate,
                                     BuildFigures* pFigures) {
  if (pPixels == nullptr) Trace("WGBuildBiiReferenceTemplate input arg pImage is NULL");
  if (pBiiTemplate == nullptr) Trace("WGBuildBiiReferenceTemplate input arg pBiiTemplate is NULL");
  if (pPixels == nullptr || pBiiTemplate == nullptr) return WG_BAD_ARGUMENT;
  PrepareMatcher(kBiiCompareForBuild);
  float fFirst = 0.0f;
  float fSecond = 0.0f;
  // The enroll's own outcome is not examined, so once both pointers are non-null the result is
  // WG_OK.
  bii_enroll(pPixels, pBiiTemplate, &fFirst, &fSecond, kBiiWorkArgument);
  if (pFigures != nullptr) *pFigures = BuildFigures{fFirst, fSecond};
  return WG_OK;
}

void WGBiiMatchImageToTemplate(const uint8_t* pBiiTemplate, const uint8_t* pPixels, float* pfQ,
                               float* pfC, float* pfS) {
  // The three outputs are written without a check, so each pointer must be valid.
  const MatchFigures figures = CompareImageWithBiiTemplate(pBiiTemplate, pPixels);
  *pfQ = figures.fQ;
  *pfC = figures.fC;
  *pfS = figures.fS;
  char szText[kTraceTextLength];
  std::snprintf(szText, sizeof szText, "WGBiiMatchImageToTemplate: Q %.2f C %.2f S %.2f",
                static_cast<double>(*pfQ), static_cast<double>(*pfC), static_cast<double>(*pfS));
  Trace(szText);
}

WGResult WGMatchBiiTemplatePair(const uint8_t* pBiiTemplate, const uint8_t* pMatchTemplate,
                                uint16_t uiMinimumScore, MatchFigures* pFigures) {
  if (pBiiTemplate == nullptr || pMatchTemplate == nullptr) return WG_BAD_ARGUMENT;
  // A working raw image to hold the unpacked levels; it is freed on every path below.
  auto* pImage = static_cast<uint8_t*>(std::malloc(WG_RAW_IMAGE_SIZE));
  if (pImage == nullptr) return WG_OUT_OF_MEMORY;
  // Each level L comes back as pixel 16 L, so an original 250 is compared as 240.
  WGUnpackMatchImage(pMatchTemplate, pImage);
  uint8_t* pBitmap = MatcherBitmapOf(pImage);
  if (pBitmap == nullptr) {
    std::free(pImage);
    return WG_OUT_OF_MEMORY;
  }
  MatchFigures figures{};
  WGBiiMatchImageToTemplate(pBiiTemplate, MatcherPixelsOf(pBitmap), &figures.fQ, &figures.fC, &figures.fS);
  char szText[kTraceTextLength];
  std::snprintf(szText, sizeof szText, "WGMatchBiiTemplatePair: Q %.2f C %.2f S %.2f MS %.2f",
                static_cast<double>(figures.fQ), static_cast<double>(figures.fC),
                static_cast<double>(figures.fS), uiMinimumScore / 100.0);
  Trace(szText);
  FreeOSBitmap(pBitmap);
  std::free(pImage);
  if (pFigures != nullptr) *pFigures = figures;
  // With a minimum of 70, a score of 0.71 gives 71 > 70 and matches, while 0.69 does not.
  return ScoreExceedsMinimum(figures.fS, uiMinimumScore) ? WG_MATCH : WG_NO_MATCH;
}

WGResult WGSMatchTemplatePair(const uint8_t* pRecord, const uint8_t* pMatchTemplate,
                              MatchFigures* pFigures) {
  if (pRecord == nullptr || pMatchTemplate == nullptr) return WG_BAD_ARGUMENT;
  // The type is read unenciphered, so the record must already be opened.
  const int16_t iType = LoadI16(pRecord + kRecType);
  // Both forms carry the matcher template at the same place; the matcher tells them apart by
  // the small mark, so a small record without it would have the matcher read past its end.
  const TemplateRecordFormat* pFormat = FindTemplateRecordFormat(iType);
  if (pFormat == nullptr) {
    TraceValue16(TRACE_WHERE_RPC_DLL, TRACE_TYPE_API_RESULT,
                 "WGSMatchTemplatePair: illegal reference template type = ", iType);
    return WG_BAD_ARGUMENT;
  }
  if (!CarriesItsMark(pRecord, *pFormat)) {
    Trace("WGSMatchTemplatePair: small reference template without its mark");
    return WG_BAD_ARGUMENT;
  }
  // The minimum is read again on every call, so a changed setting takes effect at the next
  // comparison.
  return WGMatchBiiTemplatePair(pRecord + kRecMatcherTemplate, pMatchTemplate, MinimumScore(),
                                pFigures);
}

WGResult WGSBuildMatchTemplate(const uint8_t* pImageBuffer, uint8_t* pMatchTemplate) {
  if (pImageBuffer == nullptr) Trace("WGSBuildMatchTemplate: input arg psImageStruct == NULL ");
  if (pMatchTemplate == nullptr) Trace("WGSBuildMatchTemplate: input arg psMatchTemplate == NULL ");
  if (pImageBuffer == nullptr || pMatchTemplate == nullptr) return WG_BAD_ARGUMENT;
  // Reads the raw image from the start of the buffer, two pixels per packed byte.
  WGPackMatchImage(pImageBuffer, pMatchTemplate);
  std::memcpy(pMatchTemplate + offsetof(WGMatchTemplate, trailer),
              pImageBuffer + offsetof(WGImageBuffer, trailer), WG_IMAGE_TRAILER_SIZE);
  return WG_OK;
}

WGResult WGSBuildReferenceTemplate(const uint8_t* pImageBuffer, uint8_t* pRecord,
                                   BuildFigures* pFigures) {
  if (pImageBuffer == nullptr || pRecord == nullptr) return WG_BAD_ARGUMENT;
  return BuildReferenceRecord(
      &pImageBuffer, 1, pRecord, [&](const uint8_t* const* ppPixels, uint8_t* pBiiTemplate) {
        return WGBuildBiiReferenceTemplate(ppPixels[0], pBiiTemplate, pFigures);
      });
}

WGResult WGSBuildReferenceTemplateFromViews(const uint8_t* const* ppImageBuffers, uint16_t uiViews,
                                            uint8_t* pRecord, BuildFigures* pFigures,
                                            uint16_t* puiViewsUsed) {
  if (ppImageBuffers == nullptr || uiViews == 0 || pRecord == nullptr) return WG_BAD_ARGUMENT;
  for (uint16_t i = 0; i < uiViews; ++i) {
    if (ppImageBuffers[i] == nullptr) return WG_BAD_ARGUMENT;
  }
  return BuildReferenceRecord(
      ppImageBuffers, uiViews, pRecord, [&](const uint8_t* const* ppPixels, uint8_t* pBiiTemplate) {
        // Set here, after all bitmaps are made, so nothing between the settings and the enroll
        // changes them.
        PrepareMatcher(kBiiCompareForBuild);
        float fFirst = 0.0f;
        float fSecond = 0.0f;
        // Returns how many views went into the template; less than 1 means none did.
        const int32_t iUsed = bii_enroll_views(ppPixels, uiViews, pBiiTemplate, &fFirst, &fSecond);
        // On this path neither the figures nor the view count is written.
        if (iUsed < 1) return static_cast<WGResult>(WG_BAD_IMAGE);
        if (pFigures != nullptr) *pFigures = BuildFigures{fFirst, fSecond};
        if (puiViewsUsed != nullptr) *puiViewsUsed = static_cast<uint16_t>(iUsed);
        return static_cast<WGResult>(WG_OK);
      });
}

Confidences WGScoreToConfidence(float fScore) {
  const ConfidencePoint& first = kConfidencePoints[0];
  const ConfidencePoint& last = kConfidencePoints[kLastPoint];
  // Scores at or beyond either end take that end's figures unchanged.
  if (fScore <= first.fScore) return {first.uiFalling, first.uiRising};
  if (fScore >= last.fScore) return {last.uiFalling, last.uiRising};
  size_t i = 1;
  while (kConfidencePoints[i].fScore <= fScore) ++i;
  const ConfidencePoint& below = kConfidencePoints[i - 1];
  const ConfidencePoint& above = kConfidencePoints[i];
  // The fraction lies in [0, 1); for 0.45 the neighbours are 0.4 and 0.5, so f = 0.5.
  const float f = (fScore - below.fScore) / (above.fScore - below.fScore);
  // The falling figure is cut towards zero, the rising one rounded half up.
  const float fFalling = below.uiFalling + (above.uiFalling - below.uiFalling) * f;
  // For 0.45 this is 210 + 90 * 0.5 + 0.5 = 255.5, stored as 255.
  const float fRising = below.uiRising + (above.uiRising - below.uiRising) * f + 0.5f;
  return {static_cast<uint16_t>(static_cast<int32_t>(fFalling)),
          static_cast<uint16_t>(static_cast<int32_t>(fRising))};
}

void WGPackMatchImage(const uint8_t* pRawImage, uint8_t* pPacked) {
  // Neighbouring pixels 20 and 250 become levels 1 and 15, packed as 0x1F.
  for (size_t i = 0; i < WG_MATCH_IMAGE_SIZE; ++i) {
    pPacked[i] =
        static_cast<uint8_t>(PixelLevel(pRawImage[2 * i]) << 4 | PixelLevel(pRawImage[2 * i + 1]));
  }
}

void WGUnpackMatchImage(const uint8_t* pPacked, uint8_t* pRawImage) {
  for (size_t i = 0; i < WG_MATCH_IMAGE_SIZE; ++i) {
    // 0x1F unpacks to pixels 16 and 240.
    pRawImage[2 * i] = static_cast<uint8_t>((pPacked[i] >> 4) * kLevelStep);
    pRawImage[2 * i + 1] = static_cast<uint8_t>((pPacked[i] & 0x0F) * kLevelStep);
  }
}
