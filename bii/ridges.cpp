#include "bii/ridges.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstdint>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// those without it too, so the loops that count are built both ways.
#define COUNTS_BITS BII_CLONES("popcnt", "default")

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
  // Both lie at or above from, which is never negative: cutting is flooring.
  const int below = static_cast<int>(x0);
  from = below + (static_cast<float>(below) < x0);
  to = static_cast<int>(x1);
}

// One row of the template's ridges gathered onto the probe's pixels iFrom to iTo: the template
// pixel of the first lies at (fx, fy) in fixed point with 16 fraction bits (a half added, so
// that cutting rounds), and each next one a step further. Known where the template saw skin
// (kValley or kRidge, below kUnknown), ridge where it saw kRidge.
struct RowWalk {
  int iFrom, iTo;
  int32_t fx, fy, stepX, stepY;
};
using GatherRow = void (*)(const uint8_t* ridges, const RowWalk& walk, RidgeRow& ridge,
                           RidgeRow& known);

// The clamp holds off the fixed point's own rounding at the interval's ends.
[[gnu::always_inline]] inline int Pixel(int32_t fx, int32_t fy) {
  return std::clamp(fy >> 16, 0, kSide - 1) * kSide + std::clamp(fx >> 16, 0, kSide - 1);
}

// A pixel at a time, each half of the row gathered in a register.
void GatherRowByPixel(const uint8_t* ridges, const RowWalk& walk, RidgeRow& ridge,
                      RidgeRow& known) {
  int32_t fx = walk.fx, fy = walk.fy;
  std::array<uint64_t, 2> r{}, k{};
  for (int w = 0; w < 2; ++w)
    for (int x = std::max(walk.iFrom, 64 * w); x <= std::min(walk.iTo, 64 * w + 63);
         ++x, fx += walk.stepX, fy += walk.stepY) {
      const uint64_t v = ridges[Pixel(fx, fy)];
      k[w] |= ((v >> 1) ^ 1) << (x & 63);
      r[w] |= (v & 1) << (x & 63);
    }
  ridge = RidgeRow{r[0]} | RidgeRow{r[1]} << 64;
  known = RidgeRow{k[0]} | RidgeRow{k[1]} << 64;
}

#if defined(__x86_64__)
// Eight pixels at a time with the vector unit's gather, where the processor has one: the same
// bits as GatherRowByPixel for the three values a pixel holds, reading the ridges four bytes at a
// time from their start (their count is a multiple of four, so no read leaves them) and taking
// each pixel's byte out of its four.
__attribute__((target("avx2"))) void GatherRowByEight(const uint8_t* ridges, const RowWalk& walk,
                                                      RidgeRow& ridge, RidgeRow& known) {
  static_assert(kPixels % 4 == 0 && kSide == 128);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256(), edge = _mm256_set1_epi32(kSide - 1);
  const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
  const __m256i three = _mm256_set1_epi32(3), byte = _mm256_set1_epi32(0xFF);
  __m256i fx = _mm256_add_epi32(_mm256_set1_epi32(walk.fx),
                                _mm256_mullo_epi32(lanes, _mm256_set1_epi32(walk.stepX)));
  __m256i fy = _mm256_add_epi32(_mm256_set1_epi32(walk.fy),
                                _mm256_mullo_epi32(lanes, _mm256_set1_epi32(walk.stepY)));
  const __m256i stepX = _mm256_set1_epi32(walk.stepX * 8);
  const __m256i stepY = _mm256_set1_epi32(walk.stepY * 8);
  RidgeRow r = 0, k = 0;
  for (int x = walk.iFrom; x <= walk.iTo; x += 8) {
    const __m256i ix = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(fx, 16), zero), edge);
    const __m256i iy = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(fy, 16), zero), edge);
    const __m256i at = _mm256_add_epi32(_mm256_slli_epi32(iy, 7), ix);
    const __m256i words =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(ridges), _mm256_srli_epi32(at, 2), 4);
    const __m256i v = _mm256_and_si256(
        _mm256_srlv_epi32(words, _mm256_slli_epi32(_mm256_and_si256(at, three), 3)), byte);
    const unsigned take = x + 8 <= walk.iTo + 1 ? 0xFFu : (1u << (walk.iTo - x + 1)) - 1;
    const unsigned knownBits =
        take &
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(two, v))));
    const unsigned ridgeBits =
        take &
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, one))));
    k |= RidgeRow{knownBits} << x;
    r |= RidgeRow{ridgeBits} << x;
    fx = _mm256_add_epi32(fx, stepX);
    fy = _mm256_add_epi32(fy, stepY);
  }
  ridge = r;
  known = k;
}
#endif

GatherRow PickGatherRow() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return GatherRowByEight;
#endif
  return GatherRowByPixel;
}

}  // namespace

bool CanGatherByEight() {
  return PickGatherRow() != GatherRowByPixel;
}

void Warp(const Features& tf, const Motion& m, const RidgeBits& probe, RidgeBits& out, Gather how) {
  constexpr int kReach = kShiftReach + kPatchPlay;
  static const GatherRow fastest = PickGatherRow();
  const GatherRow gather = how == Gather::kByPixel ? GatherRowByPixel : fastest;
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
    // Within the interval both coordinates lie at or above -0.5, so adding a half and cutting
    // rounds them.
    constexpr float kOne = 65536.0f;
    int32_t fx = static_cast<int32_t>((tx0 + c * from + 0.5f) * kOne);
    int32_t fy = static_cast<int32_t>((ty0 - s * from + 0.5f) * kOne);
    const int32_t stepX = static_cast<int32_t>(c * kOne), stepY = static_cast<int32_t>(-s * kOne);
    gather(tf.ridges.data(), {from, to, fx, fy, stepX, stepY}, out.ridge[y], out.known[y]);
    if (out.known[y] != 0) {
      out.iFirst = std::min(out.iFirst, y);
      out.iLast = y;
    }
  }
}

namespace {

// The rows of the probe that meet a known row of the warped template moved down by sy.
struct Rows {
  int iFrom, iTo;  // inclusive; none when from > to
};
[[gnu::always_inline]] inline Rows CommonRows(const RidgeBits& probe, const RidgeBits& warped,
                                              int sy) {
  return {std::max({0, -sy, probe.iFirst, warped.iFirst - sy}),
          std::min({kSide - 1, kSide - 1 - sy, probe.iLast, warped.iLast - sy})};
}

// The warped template's known rows moved sideways by every shift within the reach, each made
// once for all the shifts down that meet it. Rows outside the warped template's known ones are
// left unset: no shift reads them.
struct Sideways {
  RidgeRow ridge[2 * kShiftReach + 1][kSide], known[2 * kShiftReach + 1][kSide];
  explicit Sideways(const RidgeBits& warped) {
    for (int sx = -kShiftReach; sx <= kShiftReach; ++sx)
      for (int y = warped.iFirst; y <= warped.iLast; ++y) {
        ridge[sx + kShiftReach][y] = Shifted(warped.ridge[y], sx);
        known[sx + kShiftReach][y] = Shifted(warped.known[y], sx);
      }
  }
};

// Over a run of rows of the probe and of the warped template: the pixels both know, and those
// among them where one shows ridge and the other valley.
struct Counts {
  int iDiffer = 0, iBoth = 0;
};
// Probe row y against row y + sy of the warped template, for y from iFrom to iTo.
using CountRows = Counts (*)(const RidgeBits& probe, const RidgeRow* ridge, const RidgeRow* known,
                             int sy, int iFrom, int iTo);

// A row at a time, counting the bits of its two words.
COUNTS_BITS Counts CountRowsByRow(const RidgeBits& probe, const RidgeRow* ridge,
                                  const RidgeRow* known, int sy, int iFrom, int iTo) {
  Counts counts;
  for (int y = iFrom; y <= iTo; ++y) {
    const RidgeRow both = probe.known[y] & known[y + sy];
    counts.iDiffer += Ones((probe.ridge[y] ^ ridge[y + sy]) & both);
    counts.iBoth += Ones(both);
  }
  return counts;
}

#if defined(__x86_64__)
// Four rows at a time where the processor counts the bits of a wide vector register's words.
__attribute__((target("avx512f,avx512vpopcntdq"))) Counts CountRowsByFour(const RidgeBits& probe,
                                                                          const RidgeRow* ridge,
                                                                          const RidgeRow* known,
                                                                          int sy, int iFrom,
                                                                          int iTo) {
  static_assert(sizeof(RidgeRow) * 4 == sizeof(__m512i));
  __m512i differ = _mm512_setzero_si512(), both = _mm512_setzero_si512();
  for (int y = iFrom; y <= iTo; y += 4) {
    __m512i probeKnown, warpedKnown, probeRidge, warpedRidge;
    if (iTo - y >= 3) {
      // Four whole rows: plain loads (a checked build checks each once, a masked one word by
      // word).
      probeKnown = _mm512_loadu_si512(&probe.known[y]);
      warpedKnown = _mm512_loadu_si512(&known[y + sy]);
      probeRidge = _mm512_loadu_si512(&probe.ridge[y]);
      warpedRidge = _mm512_loadu_si512(&ridge[y + sy]);
    } else {
      // Two words a row: the rows past the last are left out.
      const auto take = static_cast<__mmask8>((1u << (2 * (iTo - y + 1))) - 1);
      probeKnown = _mm512_maskz_loadu_epi64(take, &probe.known[y]);
      warpedKnown = _mm512_maskz_loadu_epi64(take, &known[y + sy]);
      probeRidge = _mm512_maskz_loadu_epi64(take, &probe.ridge[y]);
      warpedRidge = _mm512_maskz_loadu_epi64(take, &ridge[y + sy]);
    }
    const __m512i known2 = _mm512_and_si512(probeKnown, warpedKnown);
    const __m512i apart = _mm512_xor_si512(probeRidge, warpedRidge);
    differ = _mm512_add_epi64(differ, _mm512_popcnt_epi64(_mm512_and_si512(apart, known2)));
    both = _mm512_add_epi64(both, _mm512_popcnt_epi64(known2));
  }
  int64_t words[2][8];
  _mm512_storeu_si512(words[0], differ);
  _mm512_storeu_si512(words[1], both);
  Counts counts;
  for (int w = 0; w < 8; ++w) {
    counts.iDiffer += static_cast<int>(words[0][w]);
    counts.iBoth += static_cast<int>(words[1][w]);
  }
  return counts;
}
#endif

CountRows PickCountRows() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq"))
    return CountRowsByFour;
#endif
  return CountRowsByRow;
}

// Agreement of the probe with the warped template moved by (sx, sy): probe pixel (x, y) against
// warped pixel (x + sx, y + sy), the warped rows already moved by sx.
Overlay Agreement(const RidgeBits& probe, const RidgeBits& warped, const Sideways& moved, int sx,
                  int sy, CountRows count) {
  const Rows rows = CommonRows(probe, warped, sy);
  if (rows.iFrom > rows.iTo) return {};
  const Counts c = count(probe, moved.ridge[sx + kShiftReach], moved.known[sx + kShiftReach], sy,
                         rows.iFrom, rows.iTo);
  return {c.iBoth ? static_cast<float>(c.iBoth - c.iDiffer) / c.iBoth : 0.0f, c.iBoth};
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

float BestShift(const RidgeBits& probe, const RidgeBits& warped, Motion& m, Count how) {
  static const CountRows fastest = PickCountRows();
  const CountRows count = how == Count::kByRow ? CountRowsByRow : fastest;
  float bestFit = -1;
  int bx = 0, by = 0;
  const Sideways moved(warped);
  for (int sy = -kShiftReach; sy <= kShiftReach; ++sy)
    for (int sx = -kShiftReach; sx <= kShiftReach; ++sx) {
      const Overlay o = Agreement(probe, warped, moved, sx, sy, count);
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

bool CanCountByFour() {
  return PickCountRows() != CountRowsByRow;
}

float ShiftRidges(const Features& tf, const RidgeBits& probe, Motion& motion, Count how) {
  RidgeBits warped;
  Warp(tf, motion, probe, warped);
  return BestShift(probe, warped, motion, how);
}

void TurnRidges(const Features& tf, const RidgeBits& probe, Motion& motion) {
  RidgeBits warped;
  Motion best = motion;
  float bestFit = -1;
  for (int t = -kTurnSteps; t <= kTurnSteps; ++t) {
    Motion m = TurnedAboutCentre(motion, t * kTurnStep);
    Warp(tf, m, probe, warped);
    const float fit = BestShift(probe, warped, m, Count::kFastest);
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
