// The weights were fitted (a logistic regression) on comparisons of real prints from some sample
// sets and checked on others; the knots put the falling confidences of the client library's
// table on the odds that unrelated real prints reach at those rates (beyond a few in ten
// thousand, where the samples thin out, on the tail of their distribution extended).
#include "bii/score.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace bii {
namespace {

struct Weights {
  float fBias;
  float fShare;       // paired minutiae weight against the minutiae both prints have in common
  float fPairs;       // paired minutiae weight, in tens
  float fLocal;       // best cylinder likenesses
  float fFlow;        // flow agreement, times the overlap's share of a full one
  float fRidges;      // ridge agreement above chance, times the overlap's share of a full one
  float fRidgeArea;   // the ridges' overlap, as a share of a full one
  float fFlowArea;    // the flows' overlap, as a share of a full one
  float fClose;       // pairs within the close tolerance, in tens
  float fCloseShare;  // those against the minutiae both prints have in common
};

// Fewer minutiae in common than this say little: the share is taken against at least this many.
constexpr float kLeastCommon = 6.0f;

constexpr Weights kFullWeights = {-5.08f, 5.18f,  -0.67f, -0.71f, 19.75f,
                                  22.66f, -7.13f, -9.76f, 0.38f,  4.47f};
constexpr Weights kSmallWeights = {-3.92f, 6.02f, -0.02f,  -1.97f, 19.19f,
                                   0.00f,  0.00f, -13.42f, 0.11f,  4.38f};

struct Knot {
  float fOdds;
  float fScore;
};
constexpr size_t kKnots = 15;
// Odds below the first knot fall to a score of 0 over this many units.
constexpr float kFloorReach = 10.0f;
constexpr std::array<Knot, kKnots> kFullKnots = {{{-7.886f, 0.10f},
                                                  {-7.443f, 0.20f},
                                                  {-7.033f, 0.30f},
                                                  {-1.284f, 0.35f},
                                                  {-0.249f, 0.40f},
                                                  {0.203f, 0.50f},
                                                  {0.562f, 0.55f},
                                                  {1.159f, 0.60f},
                                                  {2.611f, 0.70f},
                                                  {3.081f, 0.75f},
                                                  {3.232f, 0.80f},
                                                  {3.427f, 0.90f},
                                                  {3.702f, 0.98f},
                                                  {4.171f, 1.10f},
                                                  {5.731f, 1.40f}}};
constexpr std::array<Knot, kKnots> kSmallKnots = {{{-8.918f, 0.10f},
                                                   {-8.347f, 0.20f},
                                                   {-7.761f, 0.30f},
                                                   {-0.394f, 0.35f},
                                                   {0.528f, 0.40f},
                                                   {0.935f, 0.50f},
                                                   {1.303f, 0.55f},
                                                   {1.766f, 0.60f},
                                                   {2.913f, 0.70f},
                                                   {3.287f, 0.75f},
                                                   {3.407f, 0.80f},
                                                   {3.563f, 0.90f},
                                                   {3.781f, 0.98f},
                                                   {4.156f, 1.10f},
                                                   {5.399f, 1.40f}}};

// The mean of several views' scores spreads less than one comparison's. Stretched by this line,
// unrelated real prints reach 0.60 and 0.70 as rarely as one comparison's score (one in a
// hundred and one in a thousand; fitted on the same sample sets as the weights).
constexpr float kViewsSlope = 1.347f, kViewsShift = -0.129f;
// The top of the scale, where both tables of knots end.
constexpr float kTopScore = kFullKnots[kKnots - 1].fScore;
static_assert(kSmallKnots[kKnots - 1].fScore == kTopScore);
// Against the merged first view of a template, four or five unrelated prints in ten score below
// this (44 % on the sample sets, 50 % on the synthetic database), and there no finger whose first
// view did reached the default minimum, or the equal error rate's score, with the other views'
// help: their comparisons are spared, over a third of an identification's. At 0.35 nearly nine in
// ten would be spared, and one synthetic finger in 300 would be missed at the minimum.
constexpr float kFirstViewGate = 0.32f;
// After two or more views, a mean below this decides too: every table wgeval gives of the sample
// sets and the synthetic database is the same with it as without (0.20 as well). At the first
// view's 0.32 a genuine finger of the sample sets would be cut short, and their pooled five-view
// equal error rate would move from 2.92 % to 3.25 %.
constexpr float kViewsGate = 0.25f;

float OnScale(float odds, const std::array<Knot, kKnots>& knots) {
  if (odds <= knots[0].fOdds)
    return std::max(0.0f, knots[0].fScore * (1 - (knots[0].fOdds - odds) / kFloorReach));
  for (size_t k = 1; k < kKnots; ++k)
    if (odds <= knots[k].fOdds)
      return knots[k - 1].fScore + (knots[k].fScore - knots[k - 1].fScore) *
                                       (odds - knots[k - 1].fOdds) /
                                       (knots[k].fOdds - knots[k - 1].fOdds);
  return knots[kKnots - 1].fScore;
}

}  // namespace

float Odds(const Evidence& e) {
  const Weights& w = e.bRidges ? kFullWeights : kSmallWeights;
  const float common =
      std::max(kLeastCommon, std::sqrt(static_cast<float>(std::max(e.iTemplateCommon, 1)) *
                                       static_cast<float>(std::max(e.iProbeCommon, 1))));
  const float flowArea = e.flowArea();
  const float ridgeArea = e.ridgeArea();
  return w.fBias + w.fShare * e.fPairWeight / common + w.fPairs * e.fPairWeight / 10 +
         w.fLocal * e.fLocal + w.fFlow * e.fFlow * flowArea +
         w.fRidges * (e.fRidges - 0.5f) * ridgeArea + w.fRidgeArea * ridgeArea +
         w.fFlowArea * flowArea + w.fClose * static_cast<float>(e.iClosePairs) / 10 +
         w.fCloseShare * static_cast<float>(e.iClosePairs) / common;
}

float Score(const Evidence& e) {
  return OnScale(Odds(e), e.bRidges ? kFullKnots : kSmallKnots);
}

float ViewsScore(float fMeanScore) {
  return std::clamp(kViewsSlope * fMeanScore + kViewsShift, 0.0f, kTopScore);
}

bool ViewsDecide(float fMeanScore, size_t compared) {
  return fMeanScore < (compared == 1 ? kFirstViewGate : kViewsGate);
}

}  // namespace bii
