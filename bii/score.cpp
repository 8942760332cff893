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

// Overlaps that make a full verdict.
constexpr float kFullFlowBlocks = 100.0f;
constexpr float kFullRidgePixels = 6000.0f;
// Fewer minutiae in common than this say little: the share is taken against at least this many.
constexpr float kLeastCommon = 6.0f;

constexpr Weights kFullWeights = {-5.17f, 4.49f,  -2.12f, -4.04f, 18.63f,
                                  22.30f, -6.31f, -8.14f, 1.31f,  4.57f};
constexpr Weights kSmallWeights = {-6.50f, 5.08f, -2.28f,  -4.31f, 19.75f,
                                   0.00f,  0.00f, -10.34f, 1.99f,  5.00f};

struct Knot {
  float fOdds;
  float fScore;
};
constexpr size_t kKnots = 15;
// Odds below the first knot fall to a score of 0 over this many units.
constexpr float kFloorReach = 10.0f;
constexpr std::array<Knot, kKnots> kFullKnots = {{{-8.316f, 0.10f},
                                                  {-7.942f, 0.20f},
                                                  {-7.586f, 0.30f},
                                                  {-1.599f, 0.35f},
                                                  {-0.558f, 0.40f},
                                                  {-0.159f, 0.50f},
                                                  {0.215f, 0.55f},
                                                  {0.676f, 0.60f},
                                                  {1.970f, 0.70f},
                                                  {2.379f, 0.75f},
                                                  {2.510f, 0.80f},
                                                  {2.680f, 0.90f},
                                                  {2.919f, 0.98f},
                                                  {3.327f, 1.10f},
                                                  {4.684f, 1.40f}}};
constexpr std::array<Knot, kKnots> kSmallKnots = {{{-9.692f, 0.10f},
                                                   {-9.081f, 0.20f},
                                                   {-8.517f, 0.30f},
                                                   {-0.739f, 0.35f},
                                                   {0.252f, 0.40f},
                                                   {0.644f, 0.50f},
                                                   {1.011f, 0.55f},
                                                   {1.516f, 0.60f},
                                                   {2.669f, 0.70f},
                                                   {3.050f, 0.75f},
                                                   {3.173f, 0.80f},
                                                   {3.331f, 0.90f},
                                                   {3.554f, 0.98f},
                                                   {3.935f, 1.10f},
                                                   {5.201f, 1.40f}}};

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
         w.fFlowArea * flowArea + w.fClose * static_cast<float>(e.iClosePairs) / 10 +
         w.fCloseShare * static_cast<float>(e.iClosePairs) / common;
}

float Score(const Evidence& e) {
  return OnScale(Odds(e), e.bRidges ? kFullKnots : kSmallKnots);
}

}  // namespace bii
