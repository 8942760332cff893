// Minutiae from the ridge lines: the crossing number of a line pixel is 1 at an ending and 3 at
// a fork. The direction comes from the smooth ridge flow; tracing the line a few pixels only
// says which way along it (an ending points out of its ridge, a fork towards its stem, so that
// an ending and the fork the same spot becomes in a wetter print point alike).
#include "bii/extract.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace bii {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// A ridge traced for fewer steps than this from an ending is a spur or a speck.
constexpr int kTraceSteps = 7;
constexpr int kMinTraceSteps = 5;
// Closer than this, two minutiae are one flaw of the ridge line (a spur, a bridge, a hole).
constexpr float kFlawDistance = 5.0f;
// Two endings this close that face each other are the two sides of a broken ridge.
constexpr float kBreakDistance = 10.0f;
// Minutiae closer than this to the edge of the print or of the window are mostly ridges cut
// off by it.
constexpr float kEdgeReach = 6.0f;
// Build figures: the share of the window holding print and the flow's coherence that make a
// clear print, and the minutiae that make a rich one.
constexpr float kClearShare = 0.35f;
constexpr float kClearCoherence = 0.5f;
constexpr float kRichCount = 20.0f;

// One image row as one bit per pixel (bit x for column x), so that thinning works on a whole
// row at once.
using BitRow = unsigned __int128;
static_assert(sizeof(BitRow) * 8 == kSide);

// Adds the one-bit numbers of `bits` to the bit-sliced counters `count` (bit k of count[i] is
// bit i of pixel k's total).
void CountInto(BitRow bits, std::array<BitRow, 4>& count) {
  for (BitRow& digit : count) {
    const BitRow carry = digit & bits;
    digit ^= bits;
    bits = carry;
  }
}

// One sub-iteration of Zhang and Suen's thinning on all pixels at once: a pixel goes when it
// has 2 to 6 neighbours, exactly one rise from background to ridge around it (north first,
// clockwise), and pass 0 finds east or south or both north and west empty, pass 1 west or north
// or both south and east. Returns whether any pixel went.
bool ThinPass(std::array<BitRow, kSide>& rows, int iPass) {
  std::array<BitRow, kSide> doomed;
  BitRow any = 0;
  for (int y = 0; y < kSide; ++y) {
    const BitRow up = y > 0 ? rows[y - 1] : 0, mid = rows[y],
                 down = y + 1 < kSide ? rows[y + 1] : 0;
    const std::array<BitRow, 8> p = {up,   up >> 1,   mid >> 1, down >> 1,
                                     down, down << 1, mid << 1, up << 1};
    std::array<BitRow, 4> neighbours{};
    BitRow oneRise = 0, moreRises = 0;
    for (int i = 0; i < 8; ++i) {
      CountInto(p[i], neighbours);
      const BitRow rise = ~p[i] & p[(i + 1) % 8];
      moreRises |= oneRise & rise;
      oneRise |= rise;
    }
    const BitRow shape = ~neighbours[3] & (neighbours[1] | neighbours[2]) &
                         ~(neighbours[0] & neighbours[1] & neighbours[2]) & oneRise & ~moreRises;
    const BitRow open = iPass == 0 ? ~(p[0] & p[2] & p[4]) & ~(p[2] & p[4] & p[6])
                                   : ~(p[0] & p[2] & p[6]) & ~(p[0] & p[4] & p[6]);
    doomed[y] = mid & shape & open;
    any |= doomed[y];
  }
  for (int y = 0; y < kSide; ++y) rows[y] &= ~doomed[y];
  return any != 0;
}

// Neighbour offsets, north first, clockwise.
constexpr std::array<int, 8> kNeighbourX = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::array<int, 8> kNeighbourY = {-1, -1, 0, 1, 1, 1, 0, -1};

bool LineAt(const Skeleton& s, int x, int y) {
  return x >= 0 && y >= 0 && x < kSide && y < kSide && s[y * kSide + x];
}

int NeighbourCode(const Skeleton& s, int x, int y) {
  int code = 0;
  for (int i = 0; i < 8; ++i) code |= LineAt(s, x + kNeighbourX[i], y + kNeighbourY[i]) << i;
  return code;
}

int Crossings(int code) {
  int changes = 0;
  for (int i = 0; i < 8; ++i) changes += ((code >> i) & 1) != ((code >> ((i + 1) % 8)) & 1);
  return changes / 2;
}

struct TraceEnd {
  int iX, iY, iSteps;
};

// Follows a ridge line from (x0, y0) through its neighbour (x1, y1) until it ends, forks or
// has gone kTraceSteps; `avoid` are pixels it must not step on (the other branches' starts).
TraceEnd TraceRidge(const Skeleton& skel, int x0, int y0, int x1, int y1,
                    const std::array<int, 6>& avoid, int iAvoid) {
  int px = x0, py = y0, x = x1, y = y1, steps = 1;
  while (steps < kTraceSteps) {
    int nx = 0, ny = 0, found = 0;
    for (int i = 0; i < 8; ++i) {
      const int cx = x + kNeighbourX[i], cy = y + kNeighbourY[i];
      if (!LineAt(skel, cx, cy)) continue;
      if ((cx == px && cy == py) || (cx == x0 && cy == y0)) continue;
      if (std::abs(cx - px) <= 1 && std::abs(cy - py) <= 1) continue;
      bool blocked = false;
      for (int a = 0; a < iAvoid; a += 2) blocked |= cx == avoid[a] && cy == avoid[a + 1];
      if (blocked) continue;
      nx = cx;
      ny = cy;
      ++found;
    }
    if (found != 1) break;
    px = x;
    py = y;
    x = nx;
    y = ny;
    ++steps;
  }
  return {x, y, steps};
}

bool InForeground(const Enhanced& e, float x, float y) {
  if (x < 0 || y < 0 || x >= kSide || y >= kSide) return false;
  return e.foreground[(static_cast<int>(y) / kBlock) * kBlocks + static_cast<int>(x) / kBlock];
}

// How far inside the print a point lies, up to kEdgeReach and beyond: the print is sampled on
// rings around it.
bool WellInside(const Enhanced& e, float x, float y) {
  constexpr int kRing = 12;
  struct Ring {
    std::array<float, kRing> x, y;
    Ring() {
      for (int k = 0; k < kRing; ++k) {
        const float a = 2 * kPi * k / kRing;
        x[k] = kEdgeReach * std::cos(a);
        y[k] = kEdgeReach * std::sin(a);
      }
    }
  };
  static const Ring ring;
  for (int k = 0; k < kRing; ++k)
    if (!InForeground(e, x + ring.x[k], y + ring.y[k])) return false;
  return InForeground(e, x, y);
}

void FlowGrid(const Enhanced& e, Features& f) {
  for (float& v : f.flow) v = -1;
  for (int by = 0; by < kBlocks; ++by)
    for (int bx = 0; bx < kBlocks; ++bx) {
      if (!e.foreground[by * kBlocks + bx]) continue;
      float c = 0, s = 0;
      for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
        for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
          c += e.flowX[y * kSide + x];
          s += e.flowY[y * kSide + x];
        }
      float theta = 0.5f * std::atan2(s, c);
      if (theta < 0) theta += kPi;
      f.flow[(by + kGridMargin) * kGrid + bx + kGridMargin] = theta;
    }
}

}  // namespace

void Thin(const Enhanced& e, Skeleton& skeleton) {
  std::array<BitRow, kSide> rows{};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) rows[y] |= BitRow{e.ridges[y * kSide + x]} << x;
  for (bool changed = true; changed;) {
    changed = ThinPass(rows, 0);
    changed |= ThinPass(rows, 1);
  }
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      skeleton[y * kSide + x] = static_cast<uint8_t>((rows[y] >> x) & 1);
}

void Extract(const Enhanced& e, const Skeleton& skel, Features& f) {
  f = Features{};
  FlowGrid(e, f);
  for (int i = 0; i < kPixels; ++i)
    f.ridges[i] = !e.foreground[(i / kSide / kBlock) * kBlocks + (i % kSide) / kBlock] ? kUnknown
                  : e.ridges[i]                                                        ? kRidge
                                                                                       : kValley;
  std::vector<Minutia> found;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      if (!skel[y * kSide + x]) continue;
      const int code = NeighbourCode(skel, x, y);
      const int crossings = Crossings(code);
      if (crossings != 1 && crossings != 3) continue;
      if (!WellInside(e, static_cast<float>(x), static_cast<float>(y))) continue;
      // One start pixel per branch: the straight neighbour of a run if it has one.
      std::array<int, 6> starts{};
      int n = 0;
      for (int i = 0; i < 8 && n < 6; ++i) {
        if (!((code >> i) & 1) || ((code >> ((i + 7) % 8)) & 1)) continue;
        int pick = i;
        for (int j = i; (code >> (j % 8)) & 1 && j < i + 8; ++j)
          if ((j % 8) % 2 == 0) {
            pick = j % 8;
            break;
          }
        starts[n++] = x + kNeighbourX[pick];
        starts[n++] = y + kNeighbourY[pick];
      }
      if (n != 2 * crossings) continue;
      Minutia m;
      m.fX = static_cast<float>(x);
      m.fY = static_cast<float>(y);
      m.bFork = crossings == 3;
      if (!m.bFork) {
        const TraceEnd end = TraceRidge(skel, x, y, starts[0], starts[1], starts, 0);
        if (end.iSteps < kMinTraceSteps) continue;
        m.fAngle = std::atan2(static_cast<float>(y - end.iY), static_cast<float>(x - end.iX));
      } else {
        float angles[3];
        for (int b = 0; b < 3; ++b) {
          const TraceEnd end = TraceRidge(skel, x, y, starts[2 * b], starts[2 * b + 1], starts, 6);
          angles[b] = std::atan2(static_cast<float>(end.iY - y), static_cast<float>(end.iX - x));
        }
        // The two prongs leave side by side; the stem is the branch on its own.
        int stem = 0;
        float best = 1e9f;
        for (int b = 0; b < 3; ++b) {
          const float prongs = DirectionGap(angles[(b + 1) % 3], angles[(b + 2) % 3]);
          if (prongs < best) {
            best = prongs;
            stem = b;
          }
        }
        m.fAngle = angles[stem];
      }
      const float flow = e.orientation[y * kSide + x];
      m.fAngle = DirectionGap(m.fAngle, flow) <= kPi / 2 ? flow : flow + kPi;
      if (m.fAngle >= 2 * kPi) m.fAngle -= 2 * kPi;
      m.fQuality = std::clamp(e.coherence[y * kSide + x], 0.0f, 1.0f);
      found.push_back(m);
    }
  std::vector<uint8_t> flawed(found.size(), 0);
  for (size_t i = 0; i < found.size(); ++i)
    for (size_t j = i + 1; j < found.size(); ++j) {
      const float dx = found[i].fX - found[j].fX, dy = found[i].fY - found[j].fY;
      const float d2 = dx * dx + dy * dy;
      const bool flaw = d2 < kFlawDistance * kFlawDistance;
      const bool gap = !found[i].bFork && !found[j].bFork && d2 < kBreakDistance * kBreakDistance &&
                       DirectionGap(found[i].fAngle, found[j].fAngle) > 2 * kPi / 3;
      if (flaw || gap) flawed[i] = flawed[j] = 1;
    }
  std::vector<Minutia> kept;
  for (size_t i = 0; i < found.size(); ++i)
    if (!flawed[i]) kept.push_back(found[i]);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Minutia& a, const Minutia& b) { return a.fQuality > b.fQuality; });
  f.iCount = static_cast<int>(std::min(kept.size(), f.minutiae.size()));
  std::copy_n(kept.begin(), f.iCount, f.minutiae.begin());

  int blocks = 0;
  float coherence = 0;
  for (int by = 0; by < kBlocks; ++by)
    for (int bx = 0; bx < kBlocks; ++bx) {
      if (!e.foreground[by * kBlocks + bx]) continue;
      ++blocks;
      coherence += e.coherence[(by * kBlock + kBlock / 2) * kSide + bx * kBlock + kBlock / 2];
    }
  const float share = static_cast<float>(blocks) / (kBlocks * kBlocks);
  const float meanCoherence = blocks ? coherence / blocks : 0;
  f.fClarity =
      std::min(1.0f, share / kClearShare) * std::min(1.0f, meanCoherence / kClearCoherence);
  f.fRichness = std::min(1.0f, f.iCount / kRichCount);
}

void ExtractFeatures(const uint8_t* pBitmap, Features& features) {
  // Kept by the thread, as the enhancement's own tables are: a block this size would otherwise
  // come fresh from the system for every picture.
  thread_local std::unique_ptr<Enhanced> enhanced;
  if (!enhanced) enhanced = std::make_unique<Enhanced>();
  Enhance(pBitmap, *enhanced);
  Skeleton skeleton;
  Thin(*enhanced, skeleton);
  Extract(*enhanced, skeleton, features);
}

}  // namespace bii
