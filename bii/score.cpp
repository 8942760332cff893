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
  float fShare;      // paired minutiae weight against the minutiae both prints have in common
  float fPairs;      // paired minutiae weight, in tens
  float fLocal;      // best cylinder likenesses
  float fFlow;       // flow agreement, times the overlap's share of a full one
  float fRidges;     // ridge agreement above chance, times the overlap's share of a full one
  float fRidgeArea;  // the ridges' overlap, as a share of a full one
  float fFlowArea;   // the flows' overlap, as a share of a full one
};

// Overlaps that make a full verdict.
constexpr float kFullFlowBlocks = 100.0f;
constexpr float kFullRidgePixels = 6000.0f;
// Fewer minutiae in common than this say little: the share is taken against at least this many.
constexpr float kLeastCommon = 6.0f;

constexpr Weights kFullWeights = {-0.61f, 4.12f, 4.88f, -4.03f, 17.52f, 26.70f, -8.68f, -10.69f};
constexpr Weights kSmallWeights = {-0.86f, 9.32f, 3.37f, -6.99f, 17.72f, 0.0f, 0.0f, -13.63f};

struct Knot {
  float fOdds;
  float fScore;
};
constexpr size_t kKnots = 15;
// Odds below the first knot fall to a score of 0 over this many units.
constexpr float kFloorReach = 10.0f;
constexpr std::array<Knot, kKnots> kFullKnots = {{{-8.572f, 0.10f},
                                                   {-7.891f, 0.20f},
                                                   {-7.282f, 0.30f},
                                                   {-0.748f, 0.35f},
                                                   {-0.200f, 0.40f},
                                                   {0.130f, 0.50f},
                                                   {0.464f, 0.55f},
                                                   {0.930f, 0.60f},
                                                   {2.173f, 0.70f},
                                                   {2.568f, 0.75f},
                                                   {2.695f, 0.80f},
                                                   {2.859f, 0.90f},
                                                   {3.090f, 0.98f},
                                                   {3.485f, 1.10f},
                                                   {4.797f, 1.40f}}};
constexpr std::array<Knot, kKnots> kSmallKnots = {{{-6.235f, 0.10f},
                                                    {-5.714f, 0.20f},
                                                    {-5.228f, 0.30f},
                                                    {0.268f, 0.35f},
                                                    {0.919f, 0.40f},
                                                    {1.221f, 0.50f},
                                                    {1.452f, 0.55f},
                                                    {1.841f, 0.60f},
                                                    {2.905f, 0.70f},
                                                    {3.238f, 0.75f},
                                                    {3.346f, 0.80f},
                                                    {3.484f, 0.90f},
                                                    {3.679f, 0.98f},
                                                    {4.012f, 1.10f},
                                                    {5.120f, 1.40f}}};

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
  const float flowArea = std::min(1.0f, e.iFlowBlocks / kFullFlowBlocks);
  const float ridgeArea = std::min(1.0f, e.iRidgePixels / kFullRidgePixels);
  return w.fBias + w.fShare * e.fPairWeight / common + w.fPairs * e.fPairWeight / 10 +
         w.fLocal * e.fLocal + w.fFlow * e.fFlow * flowArea +
         w.fRidges * (e.fRidges - 0.5f) * ridgeArea + w.fRidgeArea * ridgeArea +
         w.fFlowArea * flowArea;
}

float Score(const Evidence& e) {
  return OnScale(Odds(e), e.bRidges ? kFullKnots : kSmallKnots);
}

}  // namespace bii
