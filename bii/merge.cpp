#include "bii/merge.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bii/describe.h"
#include "bii/pair.h"
#include "bii/ridges.h"
#include "bii/score.h"

namespace bii {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Views whose comparison with the frame scores below this are not the same finger, or could not
// be laid over it, and are left out.
constexpr float kMinAgreement = 0.7f;
// Two minutiae of different views this close in place and direction are one.
constexpr float kSameDistance = 6.0f;
constexpr float kSameTurn = 30 * kPi / 180;
constexpr int kRotationLimit = 30;
// A minutia of one view that this many other views should have seen, and did not, is dropped.
constexpr int kCoveringViews = 2;

// The motion that undoes `m`: R^T p - R^T d.
Motion Inverse(const Motion& m) {
  const float c = std::cos(m.fTurn), s = std::sin(m.fTurn);
  return {-m.fTurn, -(m.fDx * c + m.fDy * s), -(-m.fDx * s + m.fDy * c)};
}

struct Seen {
  Minutia m;
  int iViews;
  int iSource;  // the view it was first seen in
};

}  // namespace

Merged MergeViews(const std::vector<Features>& views) {
  Merged result;
  const int n = static_cast<int>(views.size());
  if (n == 0) return result;
  std::vector<std::vector<Cylinder>> cylinders(n);
  std::vector<RidgeBits> ridges(n);
  for (int i = 0; i < n; ++i) {
    Describe(views[i], cylinders[i]);
    ToBits(views[i], ridges[i]);
  }
  // Every view against every other, once each way round: the frame is the view the others agree
  // with most. motion[i][j] carries view i onto view j.
  std::vector<std::vector<Motion>> motion(n, std::vector<Motion>(n));
  std::vector<std::vector<float>> score(n, std::vector<float>(n, 0));
  std::vector<float> agreement(n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const Evidence e =
          Pair({&views[i], &cylinders[i]}, {&views[j], &cylinders[j], &ridges[j]}, kRotationLimit);
      score[i][j] = score[j][i] = Score(e);
      motion[i][j] = e.motion;
      motion[j][i] = Inverse(e.motion);
      agreement[i] += score[i][j];
      agreement[j] += score[i][j];
    }
  const int frame =
      static_cast<int>(std::max_element(agreement.begin(), agreement.end()) - agreement.begin());
  Features& merged = result.features;
  merged = views[frame];
  std::vector<Seen> seen;
  for (int k = 0; k < merged.iCount; ++k) seen.push_back({merged.minutiae[k], 1, frame});
  // The other views' flow, summed as doubled angles where the frame saw no print.
  std::vector<float> flowC(kGridCells, 0), flowS(kGridCells, 0);
  std::vector<int>& laid = result.laid;
  laid = {frame};
  for (int j = 0; j < n; ++j) {
    if (j == frame || score[frame][j] < kMinAgreement) continue;
    laid.push_back(j);
    const Motion& m = motion[frame][j];
    const Mover move(m);
    for (int k = 0; k < views[j].iCount; ++k) {
      Minutia v = views[j].minutiae[k];
      move.invert(v.fX, v.fY, v.fX, v.fY);
      v.fAngle = std::fmod(v.fAngle - m.fTurn + 4 * kPi, 2 * kPi);
      Seen* same = nullptr;
      float nearest = kSameDistance;
      for (Seen& s : seen) {
        const float d = std::hypot(s.m.fX - v.fX, s.m.fY - v.fY);
        if (d < nearest && DirectionGap(s.m.fAngle, v.fAngle) < kSameTurn) {
          nearest = d;
          same = &s;
        }
      }
      if (same) {
        ++same->iViews;
        same->m.fQuality = std::max(same->m.fQuality, v.fQuality);
      } else {
        seen.push_back({v, 1, j});
      }
    }
    // Where the frame saw no print, the ridges of this view (the first view to reach there).
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        uint8_t& ridge = merged.ridges[y * kSide + x];
        if (ridge != kUnknown) continue;
        float vx, vy;
        move.apply(static_cast<float>(x), static_cast<float>(y), vx, vy);
        const int ix = static_cast<int>(std::lround(vx)), iy = static_cast<int>(std::lround(vy));
        if (ix < 0 || iy < 0 || ix >= kSide || iy >= kSide) continue;
        ridge = views[j].ridges[iy * kSide + ix];
      }
    for (int g = 0; g < kGridCells; ++g) {
      if (views[j].flow[g] < 0) continue;
      float x, y;
      move.invert((g % kGrid - kGridMargin + 0.5f) * kBlock,
                  (g / kGrid - kGridMargin + 0.5f) * kBlock, x, y);
      const int at = GridIndex(x, y);
      if (at < 0 || merged.flow[at] >= 0) continue;
      flowC[at] += std::cos(2 * (views[j].flow[g] - m.fTurn));
      flowS[at] += std::sin(2 * (views[j].flow[g] - m.fTurn));
    }
  }
  for (int g = 0; g < kGridCells; ++g) {
    if (merged.flow[g] >= 0 || (flowC[g] == 0 && flowS[g] == 0)) continue;
    float theta = 0.5f * std::atan2(flowS[g], flowC[g]);
    if (theta < 0) theta += kPi;
    merged.flow[g] = theta;
  }
  // A minutia seen in one view only, where two other views saw the same skin and found none, is
  // a flaw of that view; of the rest, those seen most often go first.
  std::erase_if(seen, [&](const Seen& s) {
    if (s.iViews > 1) return false;
    int covered = 0;
    for (int v : laid) {
      if (v == s.iSource) continue;
      float x = s.m.fX, y = s.m.fY;
      if (v != frame) Apply(motion[frame][v], x, y, x, y);
      covered += x >= 0 && y >= 0 && x < kSide && y < kSide && OnPrint(views[v], x, y);
    }
    return covered >= kCoveringViews;
  });
  std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
    return a.iViews != b.iViews ? a.iViews > b.iViews : a.m.fQuality > b.m.fQuality;
  });
  merged.iCount = static_cast<int>(std::min<size_t>(seen.size(), merged.minutiae.size()));
  for (int k = 0; k < merged.iCount; ++k) {
    merged.minutiae[k] = seen[k].m;
    result.frameSaw.push_back(seen[k].iSource == frame);
  }
  std::stable_sort(laid.begin() + 1, laid.end(),
                   [&](int a, int b) { return score[frame][a] > score[frame][b]; });
  return result;
}

}  // namespace bii
