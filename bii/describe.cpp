#include "bii/describe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace bii {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kCellSide = 2 * kCylinderRadius / kCylinderSide;
// Spread of a neighbour's contribution in space (pixels) and in direction (radians).
constexpr float kSpaceSpread = 4.0f;
constexpr float kTurnSpread = 2 * kPi / 9;
// A neighbour adds to the cells within this distance of it, so it counts up to this far beyond
// the cylinder's edge.
constexpr float kSpaceReach = 3 * kSpaceSpread;
constexpr float kReach = kCylinderRadius + kSpaceReach;
// A cylinder says something only with this share of its cells on the print and this many
// neighbours in it; two say something of each other only over this share of common cells.
constexpr float kMinKnownShare = 0.45f;
constexpr int kMinNeighbours = 2;
constexpr float kMinCommonShare = 0.6f;

struct CellCentres {
  std::array<float, kCylinderCells> x, y;
  // The cell at each place of the grid (rows first), -1 for the places outside the radius.
  std::array<int8_t, kCylinderSide * kCylinderSide> atPlace;
  CellCentres() {
    int n = 0;
    for (int j = 0; j < kCylinderSide; ++j)
      for (int i = 0; i < kCylinderSide; ++i) {
        const float cx = (i + 0.5f) * kCellSide - kCylinderRadius;
        const float cy = (j + 0.5f) * kCellSide - kCylinderRadius;
        atPlace[j * kCylinderSide + i] = -1;
        if (cx * cx + cy * cy > kCylinderRadius * kCylinderRadius) continue;
        x[n] = cx;
        y[n] = cy;
        atPlace[j * kCylinderSide + i] = static_cast<int8_t>(n);
        ++n;
      }
  }
};

// The grid places, along one axis, whose centres may lie within reach of a neighbour at `at`;
// rounding outwards keeps every one that does.
std::pair<int, int> PlacesNear(float at) {
  const float first = (at - kSpaceReach + kCylinderRadius) / kCellSide - 0.5f;
  const float last = (at + kSpaceReach + kCylinderRadius) / kCellSide - 0.5f;
  return {std::max(0, static_cast<int>(std::floor(first))),
          std::min(kCylinderSide - 1, static_cast<int>(std::ceil(last)))};
}

const CellCentres& Centres() {
  static const CellCentres centres;
  return centres;
}

}  // namespace

void Describe(const Features& f, std::vector<Cylinder>& cylinders) {
  const CellCentres& centres = Centres();
  cylinders.assign(f.iCount, Cylinder{});
  for (int m = 0; m < f.iCount; ++m) {
    const Minutia& mi = f.minutiae[m];
    Cylinder& cyl = cylinders[m];
    const float c = std::cos(mi.fAngle), s = std::sin(mi.fAngle);
    for (int k = 0; k < kCylinderCells; ++k) {
      const float px = mi.fX + centres.x[k] * c - centres.y[k] * s;
      const float py = mi.fY + centres.x[k] * s + centres.y[k] * c;
      const bool on = OnPrint(f, px, py);
      cyl.known[k] = on ? 1.0f : 0.0f;
      cyl.iKnown += on;
    }
    cyl.cells.fill(0);
    int neighbours = 0;
    for (int t = 0; t < f.iCount; ++t) {
      if (t == m) continue;
      const Minutia& mt = f.minutiae[t];
      const float dx = mt.fX - mi.fX, dy = mt.fY - mi.fY;
      if (dx * dx + dy * dy > kReach * kReach) continue;
      ++neighbours;
      // The neighbour in the minutia's frame.
      const float lx = dx * c + dy * s, ly = -dx * s + dy * c;
      const float turn = Wrap(mt.fAngle - mi.fAngle);
      std::array<float, kCylinderLayers> layer;
      for (int d = 0; d < kCylinderLayers; ++d) {
        const float centre = -kPi + (d + 0.5f) * 2 * kPi / kCylinderLayers;
        const float gap = Wrap(turn - centre);
        layer[d] = std::exp(-0.5f * gap * gap / (kTurnSpread * kTurnSpread));
      }
      const auto [i0, i1] = PlacesNear(lx);
      const auto [j0, j1] = PlacesNear(ly);
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
          const int k = centres.atPlace[j * kCylinderSide + i];
          if (k < 0 || cyl.known[k] == 0) continue;
          const float ex = centres.x[k] - lx, ey = centres.y[k] - ly;
          const float d2 = ex * ex + ey * ey;
          if (d2 > kSpaceReach * kSpaceReach) continue;
          const float space = std::exp(-0.5f * d2 / (kSpaceSpread * kSpaceSpread));
          for (int d = 0; d < kCylinderLayers; ++d)
            cyl.cells[d * kCylinderCells + k] += space * layer[d];
        }
    }
    for (float& v : cyl.cells) v = std::min(v, 1.0f);
    cyl.bValid = cyl.iKnown >= kMinKnownShare * kCylinderCells && neighbours >= kMinNeighbours;
  }
}

// A cylinder's cells are taken sixteen at a time, each lane summing its own in the order of the
// layers and the lanes added in halves at the end: the same sums on every vector unit (the
// pipeline is built without fused multiply-adds). Cells off the print weigh 0.
BII_CLONES("avx512f", "avx2", "default")
float Likeness(const Cylinder& a, const Cylinder& b) {
  if (!a.bValid || !b.bValid) return 0;
  constexpr int kChunks = kCylinderCells / kWideLanes;
  static_assert(kCylinderCells % kWideLanes == 0);
  WideLanes both[kChunks];
  WideLanes common{};
  for (int c = 0; c < kChunks; ++c) {
    WideLanes ka, kb;
    std::memcpy(&ka, &a.known[c * kWideLanes], sizeof ka);
    std::memcpy(&kb, &b.known[c * kWideLanes], sizeof kb);
    both[c] = ka * kb;
    common += both[c];
  }
  if (SumInHalves(common) < kMinCommonShare * kCylinderCells) return 0;
  WideLanes na{}, nb{}, diff{};
  for (int d = 0; d < kCylinderLayers; ++d)
    for (int c = 0; c < kChunks; ++c) {
      const int at = d * kCylinderCells + c * kWideLanes;
      WideLanes va, vb;
      std::memcpy(&va, &a.cells[at], sizeof va);
      std::memcpy(&vb, &b.cells[at], sizeof vb);
      const WideLanes apart = va - vb;
      na += va * va * both[c];
      nb += vb * vb * both[c];
      diff += apart * apart * both[c];
    }
  const float sum = std::sqrt(SumInHalves(na)) + std::sqrt(SumInHalves(nb));
  return sum <= 0 ? 0 : 1 - std::sqrt(SumInHalves(diff)) / sum;
}

}  // namespace bii
