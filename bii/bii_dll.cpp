// The seven calls. The settings live per thread: the client library makes its setting calls
// and its work call on one application thread, and two applications' threads must never see
// each other's settings.
#include "bii/bii_dll.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "bii/describe.h"
#include "bii/extract.h"
#include "bii/merge.h"
#include "bii/pair.h"
#include "bii/ridges.h"
#include "bii/score.h"
#include "bii/template.h"
#include "bii/template_layout.h"

#define BII_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Two impressions may each be turned by up to 15 degrees, so 30 between them.
constexpr int32_t kDefaultRotationLimit = 30;

struct Settings {
  int32_t iRotationLimit = kDefaultRotationLimit;
  float fScoreFloor = 0;
};

thread_local Settings t_settings;

// A search compares one probe with many templates, so the probe's features are kept per thread
// and taken again while the image stays the same bytes.
struct Probe {
  bool bValid = false;
  std::array<uint8_t, BII_IMAGE_SIDE * BII_IMAGE_SIDE> image;
  bii::Features features;
  std::vector<bii::Cylinder> cylinders;
  bii::RidgeBits ridges;
};
thread_local Probe t_probe;

const Probe& ProbeOf(const uint8_t* pImage) {
  if (!t_probe.bValid || std::memcmp(t_probe.image.data(), pImage, t_probe.image.size()) != 0) {
    t_probe.bValid = false;  // until the features of these bytes are whole
    std::memcpy(t_probe.image.data(), pImage, t_probe.image.size());
    bii::ExtractFeatures(pImage, t_probe.features);
    bii::Describe(t_probe.features, t_probe.cylinders);
    bii::ToBits(t_probe.features, t_probe.ridges);
    t_probe.bValid = true;
  }
  return t_probe;
}

}  // namespace

// The argument is the image's bits per pixel; this matcher reads 8-bit images only and
// starts every build and comparison from the default settings.
BII_EXPORT int32_t bii_init(int32_t iArgument) {
  t_settings = Settings{};
  return iArgument == 8 ? 0 : -1;
}

// The largest turn between two prints that a comparison searches, in degrees.
BII_EXPORT int32_t bii_setlim(int32_t iArgument) {
  t_settings.iRotationLimit = std::clamp(iArgument, 0, 180);
  return 0;
}

// The mode (3 build, 2 compare) is known from the work call itself; accepted for the client
// library's sake.
BII_EXPORT int32_t bii_setcomp(int32_t) {
  return 0;
}

// This matcher writes no diagnostic output; accepted for the client library's sake.
BII_EXPORT int32_t bii_setout(int32_t, int32_t) {
  return 0;
}

// Scores below the argument (in hundredths) are reported as 0.
BII_EXPORT int32_t bii_setthresh(int32_t iArgument) {
  t_settings.fScoreFloor = static_cast<float>(std::max(iArgument, 0)) / 100.0f;
  return 0;
}

// The work calls hold their working memory in containers; when it cannot be had, the call fails
// with its figures at 0 (a build too poor to use, no match) rather than throw into a C caller.
BII_EXPORT int32_t bii_enroll(const uint8_t* pImage, uint8_t* pTemplate, float* pfQuality1,
                              float* pfQuality2, int32_t) {
  if (!pImage || !pTemplate || !pfQuality1 || !pfQuality2) return -1;
  *pfQuality1 = 0;
  *pfQuality2 = 0;
  try {
    bii::Features features;
    bii::ExtractFeatures(pImage, features);
    bii::WriteTemplate(features, pTemplate);
    *pfQuality1 = features.fClarity;
    *pfQuality2 = features.fRichness;
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Figures: the probe's clarity, the number of paired minutiae, the score. A template that is
// not one of this matcher's gives 0 for the last two. A template of several views is compared
// view by view: the most minutiae any view paired, and the views' mean score on the scale; once
// the views compared are far enough from the probe, they decide without the others.
BII_EXPORT int32_t bii_verify(const uint8_t* pImage, const uint8_t* pTemplate, float* pfFigure1,
                              float* pfFigure2, float* pfScore, int32_t) {
  if (!pImage || !pTemplate || !pfFigure1 || !pfFigure2 || !pfScore) return -1;
  *pfFigure1 = 0;
  *pfFigure2 = 0;
  *pfScore = 0;
  try {
    const Probe& probe = ProbeOf(pImage);
    *pfFigure1 = probe.features.fClarity;
    std::vector<bii::Features> views;
    if (!bii::ReadTemplate(pTemplate, views)) return -1;
    std::vector<bii::Cylinder> cylinders;
    float score = 0;
    int pairs = 0;
    size_t compared = 0;
    for (const bii::Features& view : views) {
      bii::Describe(view, cylinders);
      const bii::Evidence evidence =
          bii::Pair({&view, &cylinders}, {&probe.features, &probe.cylinders, &probe.ridges},
                    t_settings.iRotationLimit);
      pairs = std::max(pairs, evidence.iPairs);
      score += bii::Score(evidence);
      ++compared;
      if (compared < views.size() &&
          bii::ViewsDecide(score / static_cast<float>(compared), compared))
        break;
    }
    if (views.size() > 1) score = bii::ViewsScore(score / static_cast<float>(compared));
    *pfFigure2 = static_cast<float>(pairs);
    *pfScore = score < t_settings.fScoreFloor ? 0 : score;
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// The views that agree are merged for the small form and kept apart behind it; a single one makes
// the full form.
BII_EXPORT int32_t bii_enroll_views(const uint8_t* const* ppImages, int32_t iViews,
                                    uint8_t* pTemplate, float* pfQuality1, float* pfQuality2) {
  if (!ppImages || iViews < 1 || !pTemplate || !pfQuality1 || !pfQuality2) return -1;
  *pfQuality1 = 0;
  *pfQuality2 = 0;
  try {
    std::vector<bii::Features> views(static_cast<size_t>(iViews));
    for (int32_t i = 0; i < iViews; ++i) {
      if (!ppImages[i]) return -1;
      bii::ExtractFeatures(ppImages[i], views[i]);
    }
    const bii::Merged merged = bii::MergeViews(views);
    std::vector<const bii::Features*> others;
    for (size_t v = 1; v < merged.laid.size() && others.size() + 1 < bii::kMaxViews; ++v)
      others.push_back(&views[static_cast<size_t>(merged.laid[v])]);
    if (others.empty())
      bii::WriteTemplate(merged.features, pTemplate);
    else
      bii::WriteViewsTemplate(merged.features, merged.frameSaw, others, pTemplate);
    *pfQuality1 = merged.features.fClarity;
    *pfQuality2 = merged.features.fRichness;
    return static_cast<int32_t>(others.size() + 1);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
