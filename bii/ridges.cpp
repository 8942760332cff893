#include "bii/ridges.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>
#include <numbers>

namespace bii {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// The search around a proposed motion: turns in steps, shifts in pixels each way.
constexpr int kTurnSteps = 2;
constexpr float kTurnStep = 1.5f * kPi / 180;
constexpr int kShiftReach = 3;
// Patches of the probe and the play each has of its own.
constexpr int kPatch = 16;
constexpr int kPatchPlay = 1;
// Fewer common pixels than this and a patch says nothing.
constexpr int kPatchLeast = kPatch * kPatch / 4;

// Counting a word's bits is one instruction on the processors that have it; the library runs on
// those without it too, so the loops that count are built both ways and the loader picks. The
// loader's pick runs before ThreadSanitizer is ready, so that build has the plain loops only.
#if defined(__SANITIZE_THREAD__)
#define COUNTS_BITS
#else
#define COUNTS_BITS __attribute__((target_clones("popcnt", "default")))
#endif

[[gnu::always_inline]] inline int Ones(RidgeRow v) {
  return std::popcount(static_cast<uint64_t>(v)) + std::popcount(static_cast<uint64_t>(v >> 64));
}

RidgeRow Shifted(RidgeRow row, int sx) {
  return sx >= 0 ? row >> sx : row << -sx;
}

// The interval of x for which a + b x lies within [0, kSide) after rounding; empty (to below
// from) when there is none, or when the motion is no number.
void Within(float a, float b, int& from, int& to) {
  constexpr float kLow = -0.5f, kHigh = kSide - 0.5f;
  if (std::fabs(b) < 1e-6f) {
    if (!(a >= kLow && a < kHigh)) to = from - 1;
    return;
  }
  float x0 = (kLow - a) / b, x1 = (kHigh - a) / b;
  if (x0 > x1) std::swap(x0, x1);
  // Held to the row before they become ints: a motion far off the template puts its bounds
  // beyond any int.
  x0 = std::max(x0, static_cast<float>(from));
  x1 = std::min(x1, static_cast<float>(to));
  if (!(x0 <= x1)) {
    to = from - 1;
    return;
  }
  from = static_cast<int>(std::ceil(x0));
  to = static_cast<int>(std::floor(x1));
}

// The template's ridges on the probe's pixels, only where a shift and a patch's play can carry
// them onto a pixel of the probe's print.
void Warp(const Features& tf, const Motion& m, const RidgeBits& probe, RidgeBits& out) {
  constexpr int kReach = kShiftReach + kPatchPlay;
  const float c = std::cos(m.fTurn), s = std::sin(m.fTurn);
  out.iFirst = kSide;
  out.iLast = -1;
  out.ridge.fill(0);
  out.known.fill(0);
  // Rows farther than the reach from the probe's print are needed by no shift or play.
  for (int y = std::max(0, probe.iFirst - kReach); y <= std::min(kSide - 1, probe.iLast + kReach);
       ++y) {
    RidgeRow needed = 0;
    for (int k = std::max(0, y - kReach); k <= std::min(kSide - 1, y + kReach); ++k)
      needed |= probe.known[k];
    if (needed == 0) continue;
    for (int r = 0; r < kReach; ++r) needed |= needed << 1 | needed >> 1;
    // Template point of probe pixel (x, y): R^T ((x, y) - d), stepping by (c, -s) along the row.
    const float tx0 = -m.fDx * c + (y - m.fDy) * s;
    const float ty0 = m.fDx * s + (y - m.fDy) * c;
    const uint64_t low = static_cast<uint64_t>(needed), high = static_cast<uint64_t>(needed >> 64);
    int from = low ? std::countr_zero(low) : 64 + std::countr_zero(high);
    int to = high ? 127 - std::countl_zero(high) : 63 - std::countl_zero(low);
    Within(tx0, c, from, to);
    Within(ty0, -s, from, to);
    // No pixel of the row lands on the template (a motion far off it): nothing to gather, and
    // the row's start would not fit the fixed point.
    if (from > to) continue;
    // Fixed point with 16 fraction bits; within the interval both coordinates lie at or above
    // -0.5, so adding a half and cutting rounds them (the clamp holds off the fixed point's own
    // rounding at the interval's ends).
    constexpr float kOne = 65536.0f;
    int32_t fx = static_cast<int32_t>((tx0 + c * from + 0.5f) * kOne);
    int32_t fy = static_cast<int32_t>((ty0 - s * from + 0.5f) * kOne);
    const int32_t stepX = static_cast<int32_t>(c * kOne), stepY = static_cast<int32_t>(-s * kOne);
    // A row is two words, each gathered in a register: known where the template saw skin
    // (kValley or kRidge, below kUnknown), ridge where it saw kRidge.
    std::array<uint64_t, 2> ridge{}, known{};
    for (int w = 0; w < 2; ++w) {
      uint64_t r = 0, k = 0;
      for (int x = std::max(from, 64 * w); x <= std::min(to, 64 * w + 63);
           ++x, fx += stepX, fy += stepY) {
        const int ix = std::clamp(fx >> 16, 0, kSide - 1), iy = std::clamp(fy >> 16, 0, kSide - 1);
        const uint64_t v = tf.ridges[iy * kSide + ix];
        k |= ((v >> 1) ^ 1) << (x & 63);
        r |= (v & 1) << (x & 63);
      }
      ridge[w] = r;
      known[w] = k;
    }
    out.ridge[y] = RidgeRow{ridge[0]} | RidgeRow{ridge[1]} << 64;
    out.known[y] = RidgeRow{known[0]} | RidgeRow{known[1]} << 64;
    if (out.known[y] != 0) {
      out.iFirst = std::min(out.iFirst, y);
      out.iLast = y;
    }
  }
}

// The rows of the probe that meet a known row of the warped template moved down by sy.
struct Rows {
  int iFrom, iTo;  // inclusive; none when from > to
};
[[gnu::always_inline]] inline Rows CommonRows(const RidgeBits& probe, const RidgeBits& warped,
                                              int sy) {
  return {std::max({0, -sy, probe.iFirst, warped.iFirst - sy}),
          std::min({kSide - 1, kSide - 1 - sy, probe.iLast, warped.iLast - sy})};
}

// Agreement of the probe with the warped template moved by (sx, sy): probe pixel (x, y) against
// warped pixel (x + sx, y + sy). Always built into its caller, so that it counts bits as that
// caller's build does.
[[gnu::always_inline]] inline Overlay Agreement(const RidgeBits& probe, const RidgeBits& warped,
                                                int sx, int sy) {
  int agree = 0, total = 0;
  const Rows rows = CommonRows(probe, warped, sy);
  for (int y = rows.iFrom; y <= rows.iTo; ++y) {
    const RidgeRow both = probe.known[y] & Shifted(warped.known[y + sy], sx);
    agree += Ones(~(probe.ridge[y] ^ Shifted(warped.ridge[y + sy], sx)) & both);
    total += Ones(both);
  }
  return {total ? static_cast<float>(agree) / total : 0.0f, total};
}

COUNTS_BITS Overlay PatchAgreement(const RidgeBits& probe, const RidgeBits& warped) {
  constexpr int kPatches = kSide / kPatch;
  constexpr int kShifts = (2 * kPatchPlay + 1) * (2 * kPatchPlay + 1);
  // Per shift and patch: agreeing and common pixels.
  std::array<std::array<int, kPatches * kPatches>, kShifts> agree{}, total{};
  int k = 0;
  for (int sy = -kPatchPlay; sy <= kPatchPlay; ++sy)
    for (int sx = -kPatchPlay; sx <= kPatchPlay; ++sx, ++k) {
      const Rows rows = CommonRows(probe, warped, sy);
      for (int y = rows.iFrom; y <= rows.iTo; ++y) {
        const RidgeRow both = probe.known[y] & Shifted(warped.known[y + sy], sx);
        const RidgeRow same = ~(probe.ridge[y] ^ Shifted(warped.ridge[y + sy], sx)) & both;
        for (int p = 0; p < kPatches; ++p) {
          const RidgeRow columns = ((RidgeRow{1} << kPatch) - 1) << (p * kPatch);
          agree[k][(y / kPatch) * kPatches + p] += Ones(same & columns);
          total[k][(y / kPatch) * kPatches + p] += Ones(both & columns);
        }
      }
    }
  int sumAgree = 0, sumTotal = 0;
  for (int p = 0; p < kPatches * kPatches; ++p) {
    float best = -1;
    int bestAgree = 0, bestTotal = 0;
    for (int s = 0; s < kShifts; ++s) {
      if (total[s][p] < kPatchLeast) continue;
      const float share = static_cast<float>(agree[s][p]) / total[s][p];
      if (share > best) {
        best = share;
        bestAgree = agree[s][p];
        bestTotal = total[s][p];
      }
    }
    sumAgree += bestAgree;
    sumTotal += bestTotal;
  }
  return {sumTotal ? static_cast<float>(sumAgree) / sumTotal : 0.0f, sumTotal};
}

// The motion turned by `turn` about the window's centre, where the prints overlap most.
Motion TurnedAboutCentre(const Motion& from, float turn) {
  const float c0 = kSide / 2.0f;
  Motion m = from;
  m.fTurn += turn;
  float ax, ay, bx, by;
  Invert(from, c0, c0, ax, ay);
  Apply(m, ax, ay, bx, by);
  m.fDx += c0 - bx;
  m.fDy += c0 - by;
  return m;
}

COUNTS_BITS float BestShift(const RidgeBits& probe, const RidgeBits& warped, Motion& m) {
  float bestFit = -1;
  int bx = 0, by = 0;
  for (int sy = -kShiftReach; sy <= kShiftReach; ++sy)
    for (int sx = -kShiftReach; sx <= kShiftReach; ++sx) {
      const Overlay o = Agreement(probe, warped, sx, sy);
      if (o.iPixels == 0 || o.fAgreement <= bestFit) continue;
      bestFit = o.fAgreement;
      bx = sx;
      by = sy;
    }
  // Probe pixel p meets the template at R^T (p + s - d): the shift comes off d.
  m.fDx -= bx;
  m.fDy -= by;
  return bestFit;
}

}  // namespace

void ToBits(const Features& f, RidgeBits& bits) {
  for (int y = 0; y < kSide; ++y) {
    RidgeRow ridge = 0, known = 0;
    for (int x = 0; x < kSide; ++x) {
      const uint8_t v = f.ridges[y * kSide + x];
      if (v == kUnknown) continue;
      known |= RidgeRow{1} << x;
      ridge |= RidgeRow{v == kRidge} << x;
    }
    bits.ridge[y] = ridge;
    bits.known[y] = known;
  }
  bits.iFirst = kSide;
  bits.iLast = -1;
  for (int y = 0; y < kSide; ++y)
    if (bits.known[y] != 0) {
      bits.iFirst = std::min(bits.iFirst, y);
      bits.iLast = y;
    }
}

float ShiftRidges(const Features& tf, const RidgeBits& probe, Motion& motion) {
  RidgeBits warped;
  Warp(tf, motion, probe, warped);
  return BestShift(probe, warped, motion);
}

void TurnRidges(const Features& tf, const RidgeBits& probe, Motion& motion) {
  RidgeBits warped;
  Motion best = motion;
  float bestFit = -1;
  for (int t = -kTurnSteps; t <= kTurnSteps; ++t) {
    Motion m = TurnedAboutCentre(motion, t * kTurnStep);
    Warp(tf, m, probe, warped);
    const float fit = BestShift(probe, warped, m);
    if (fit > bestFit) {
      bestFit = fit;
      best = m;
    }
  }
  motion = best;
}

Overlay Judge(const Features& tf, const RidgeBits& probe, const Motion& motion) {
  RidgeBits warped;
  Warp(tf, motion, probe, warped);
  return PatchAgreement(probe, warped);
}

}  // namespace bii
