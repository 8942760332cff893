#include "bii/pair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "bii/ridges.h"

namespace bii {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Pairing tolerance: skin stretches, and positions at 250 dpi are good to a pixel or two.
constexpr float kPairDistance = 9.0f;
constexpr float kPairTurn = 35 * kPi / 180;
// Pairs of unrelated prints fall anywhere within the tolerance, those of one finger under the
// ridges' alignment mostly close: the pairs within this tighter one are counted apart.
constexpr float kCloseDistance = 4.5f;
constexpr float kCloseTurn = 20 * kPi / 180;
// A minutia's own direction is less sure than the turn between two prints: a pair may differ
// from the searched turns by this much.
constexpr float kTurnSlack = 20 * kPi / 180;
// Proposals tried, and the refits of each.
constexpr int kSeeds = 16;
constexpr int kRefits = 2;
// An alignment under which the flows agree over a full overlap counts as kFlowWeight pairs.
constexpr float kFlowWeight = 4.0f;
// The proposals the ridges choose from: the best of the minutiae's, and the flows' own.
constexpr size_t kMinutiaProposals = 3;
constexpr size_t kFlowProposals = 3;
// The best registrations of the flows that are looked through for distinct proposals.
constexpr size_t kFlowCandidates = 64;
// Proposals whose ridges are also tried turned a little.
constexpr size_t kTurnedProposals = 2;

struct Candidate {
  int t, p;
  float fLikeness;
};

struct Paired {
  std::vector<std::pair<int, int>> pairs;
  float fWeight = 0;
  int iClose = 0;  // pairs within the close tolerance
};

// The lists PairUnder works in, kept for the many proposals of a comparison.
// The probe's minutiae's places are kept apart, so that their distances from a template minutia
// are worked out side by side.
struct PairScratch {
  struct Near {
    float fDistance, fTurn;
    int t, p;
  };
  std::vector<Near> near;
  std::vector<uint8_t> tUsed, pUsed;
  std::vector<float> probeX, probeY, distance2;
  explicit PairScratch(const Features& pf)
      : probeX(static_cast<size_t>(pf.iCount)), probeY(probeX.size()), distance2(probeX.size()) {
    for (size_t p = 0; p < probeX.size(); ++p) {
      probeX[p] = pf.minutiae[p].fX;
      probeY[p] = pf.minutiae[p].fY;
    }
  }
};

Paired PairUnder(const Motion& m, const Features& tf, const Features& pf,
                 const std::vector<float>& likeness, PairScratch& scratch) {
  using Near = PairScratch::Near;
  const float c = std::cos(m.fTurn), s = std::sin(m.fTurn);
  std::vector<Near>& near = scratch.near;
  near.clear();
  float* const distance2 = scratch.distance2.data();
  for (int t = 0; t < tf.iCount; ++t) {
    const Minutia& a = tf.minutiae[t];
    const float x = a.fX * c - a.fY * s + m.fDx, y = a.fX * s + a.fY * c + m.fDy;
    for (int p = 0; p < pf.iCount; ++p) {
      const float dx = scratch.probeX[p] - x, dy = scratch.probeY[p] - y;
      distance2[p] = dx * dx + dy * dy;
    }
    for (int p = 0; p < pf.iCount; ++p) {
      const float d2 = distance2[p];
      if (d2 > kPairDistance * kPairDistance) continue;
      const Minutia& b = pf.minutiae[p];
      if (std::fabs(Wrap(b.fAngle - a.fAngle - m.fTurn)) > kPairTurn) continue;
      near.push_back({std::sqrt(d2), std::fabs(Wrap(b.fAngle - a.fAngle - m.fTurn)), t, p});
    }
  }
  std::sort(near.begin(), near.end(),
            [](const Near& a, const Near& b) { return a.fDistance < b.fDistance; });
  std::vector<uint8_t>& tUsed = scratch.tUsed;
  std::vector<uint8_t>& pUsed = scratch.pUsed;
  tUsed.assign(static_cast<size_t>(tf.iCount), 0);
  pUsed.assign(static_cast<size_t>(pf.iCount), 0);
  Paired out;
  for (const Near& n : near) {
    if (tUsed[n.t] || pUsed[n.p]) continue;
    tUsed[n.t] = pUsed[n.p] = 1;
    out.pairs.emplace_back(n.t, n.p);
    out.iClose += n.fDistance <= kCloseDistance && n.fTurn <= kCloseTurn;
    out.fWeight +=
        (0.5f + 0.5f * likeness[n.t * pf.iCount + n.p]) * (1 - 0.5f * n.fDistance / kPairDistance);
  }
  return out;
}

// The turn and shift that carry the paired template minutiae closest onto their partners.
Motion Refit(const Paired& paired, const Features& tf, const Features& pf, const Motion& was) {
  if (paired.pairs.size() < 3) return was;
  float tx = 0, ty = 0, px = 0, py = 0;
  for (auto [t, p] : paired.pairs) {
    tx += tf.minutiae[t].fX;
    ty += tf.minutiae[t].fY;
    px += pf.minutiae[p].fX;
    py += pf.minutiae[p].fY;
  }
  const float n = static_cast<float>(paired.pairs.size());
  tx /= n, ty /= n, px /= n, py /= n;
  float sc = 0, ss = 0;
  for (auto [t, p] : paired.pairs) {
    const float ax = tf.minutiae[t].fX - tx, ay = tf.minutiae[t].fY - ty;
    const float bx = pf.minutiae[p].fX - px, by = pf.minutiae[p].fY - py;
    sc += ax * bx + ay * by;
    ss += ax * by - ay * bx;
  }
  Motion m;
  m.fTurn = std::atan2(ss, sc);
  const float c = std::cos(m.fTurn), s = std::sin(m.fTurn);
  m.fDx = px - (tx * c - ty * s);
  m.fDy = py - (tx * s + ty * c);
  return m;
}

// The two prints' flows as doubled-angle vectors, worked out once for a comparison: two
// directions agree by the cosine of twice the angle between them, the dot product of their
// doubled vectors, and a turn of the print turns a doubled vector by twice as much.
struct Flows {
  struct Cell {
    int g;         // the grid block
    float cx, cy;  // its centre
    float dx, dy;  // its direction doubled
  };
  // The template's, and 1 in `templateN` where it has a flow; zero elsewhere, and in the extra
  // last cell that stands for the world off the grid.
  std::array<float, kGridCells + 1> templateX{}, templateY{};
  std::array<int, kGridCells + 1> templateN{};
  std::vector<Cell> probe;  // the probe's blocks with flow
  Flows(const Features& tf, const Features& pf) {
    for (int g = 0; g < kGridCells; ++g) {
      if (tf.flow[g] >= 0) {
        templateX[g] = std::cos(2 * tf.flow[g]);
        templateY[g] = std::sin(2 * tf.flow[g]);
        templateN[g] = 1;
      }
      if (pf.flow[g] >= 0)
        probe.push_back({g, (g % kGrid - kGridMargin + 0.5f) * kBlock,
                         (g / kGrid - kGridMargin + 0.5f) * kBlock, std::cos(2 * pf.flow[g]),
                         std::sin(2 * pf.flow[g])});
    }
  }
};

// How well the flows agree under a motion, over the blocks where both prints have one.
void FlowAgreement(const Motion& m, const Flows& flows, Evidence& e) {
  const Mover move(m);
  // The probe's directions turned back by the motion's turn, against the template's beneath.
  const float c2 = std::cos(2 * m.fTurn), s2 = std::sin(2 * m.fTurn);
  float sum = 0;
  int blocks = 0;
  // A block that falls where the template has no flow adds zero: nothing to branch on.
  for (const Flows::Cell& cell : flows.probe) {
    float x, y;
    move.invert(cell.cx, cell.cy, x, y);
    const int g = GridIndex(x, y);
    const size_t at = g < 0 ? kGridCells : static_cast<size_t>(g);
    const float bx = cell.dx * c2 + cell.dy * s2, by = cell.dy * c2 - cell.dx * s2;
    sum += bx * flows.templateX[at] + by * flows.templateY[at];
    blocks += flows.templateN[at];
  }
  e.iFlowBlocks = blocks;
  e.fFlow = blocks ? sum / blocks : 0;
}

// The flows' agreement, and the minutiae each print has where the other saw skin.
void Overlap(const Motion& m, const Features& tf, const Features& pf, const Flows& flows,
             Evidence& e) {
  const Mover move(m);
  e.iTemplateCommon = e.iProbeCommon = 0;
  for (int t = 0; t < tf.iCount; ++t) {
    float x, y;
    move.apply(tf.minutiae[t].fX, tf.minutiae[t].fY, x, y);
    e.iTemplateCommon += OnPrint(pf, x, y);
  }
  for (int p = 0; p < pf.iCount; ++p) {
    float x, y;
    move.invert(pf.minutiae[p].fX, pf.minutiae[p].fY, x, y);
    e.iProbeCommon += OnPrint(tf, x, y);
  }
  FlowAgreement(m, flows, e);
}

}  // namespace

Mover::Mover(const Motion& m) : m_(m), c_(std::cos(m.fTurn)), s_(std::sin(m.fTurn)) {}

void Mover::apply(float x, float y, float& px, float& py) const {
  px = x * c_ - y * s_ + m_.fDx;
  py = x * s_ + y * c_ + m_.fDy;
}

void Mover::invert(float px, float py, float& x, float& y) const {
  const float dx = px - m_.fDx, dy = py - m_.fDy;
  x = dx * c_ + dy * s_;
  y = -dx * s_ + dy * c_;
}

void Apply(const Motion& m, float x, float y, float& px, float& py) {
  Mover(m).apply(x, y, px, py);
}

void Invert(const Motion& m, float px, float py, float& x, float& y) {
  Mover(m).invert(px, py, x, y);
}

namespace {

// The flows' registration tries shifts by whole blocks up to this many each way.
constexpr int kShiftBlocks = 7;
// The shifts along a row are summed side by side, each its own sum in the order of the blocks:
// kShifts of them, padded to a whole vector register. The padding's sums read up to kRowPad
// cells past a block's last shift and are dropped.
constexpr int kShifts = 2 * kShiftBlocks + 1;
constexpr int kRowPad = 1;
constexpr int kRow = kShifts + kRowPad;
using Row = float __attribute__((vector_size(kRow * sizeof(float))));

struct ShiftSums {
  float x[kRow], y[kRow], n[kRow];
};

// The sums of one row of shifts: for each block, the template's flow planes from cell
// at[b] + offset on, weighted by the block's own flow (px, py). The processor's widest vector
// unit takes a row of them at once; every lane adds in the blocks' order, so all give the same
// sums (the pipeline is built without fused multiply-adds).
BII_CLONES("avx512f", "avx2", "default")
void SumShifts(const float* tx, const float* ty, const float* tn, const int* at, const float* px,
               const float* py, size_t n, int offset, ShiftSums& sums) {
  Row sx{}, sy{}, sn{};
  for (size_t b = 0; b < n; ++b) {
    const size_t cell = static_cast<size_t>(at[b] + offset);
    Row rx, ry, rn;
    std::memcpy(&rx, &tx[cell], sizeof rx);
    std::memcpy(&ry, &ty[cell], sizeof ry);
    std::memcpy(&rn, &tn[cell], sizeof rn);
    sx += px[b] * rx;
    sy += py[b] * ry;
    sn += rn;
  }
  std::memcpy(sums.x, &sx, sizeof sx);
  std::memcpy(sums.y, &sy, sizeof sy);
  std::memcpy(sums.n, &sn, sizeof sn);
}

// Where the probe's flow lies on the template's: every turn and shift on a coarse grid, each
// probe block scored by how well its direction agrees with the template's beneath it. Gives
// alignments when the minutiae give none (too few, or too unsure).
std::vector<Motion> RegisterFlows(const Flows& flows, float fLimit) {
  constexpr float kTurnStep = 6 * kPi / 180;
  constexpr float kAgreementFloor = 0.5f;
  constexpr int kMinBlocks = 12;
  constexpr int kPad = 2 * kShiftBlocks;
  constexpr int kWide = kGrid + 2 * kPad;
  // The template's flow as doubled-angle vectors (the agreement of two directions is their dot
  // product) in three planes, the third counting the block; zero where there is no flow. The
  // grid is padded so that a probe block that can reach it under some shift stays inside under
  // every shift.
  std::vector<float> tx(kWide * kWide + kRowPad, 0), ty(tx.size(), 0), tn(tx.size(), 0);
  for (int g = 0; g < kGridCells; ++g)
    if (flows.templateN[g]) {
      const int at = (g / kGrid + kPad) * kWide + g % kGrid + kPad;
      tx[at] = flows.templateX[g];
      ty[at] = flows.templateY[g];
      tn[at] = 1;
    }
  // Every other block, in a chequer: the flow changes slowly, and half the blocks place it as
  // well as all of them.
  std::vector<Flows::Cell> blocks;
  for (const Flows::Cell& cell : flows.probe)
    if ((cell.g % kGrid + cell.g / kGrid) % 2 == 0) blocks.push_back(cell);
  struct Found {
    Motion m;
    float fScore;
  };
  std::vector<Found> found;
  const int turns = static_cast<int>(fLimit / kTurnStep);
  // Each block's cell under the first shift of a row (-kShiftBlocks across), and its flow.
  std::vector<int> at(blocks.size());
  std::vector<float> px(blocks.size()), py(blocks.size());
  for (int k = -turns; k <= turns; ++k) {
    const float turn = k * kTurnStep;
    const float c = std::cos(turn), s = std::sin(turn);
    const float c2 = std::cos(2 * turn), s2 = std::sin(2 * turn);
    size_t n = 0;
    for (const Flows::Cell& b : blocks) {
      // The probe block's centre on the template before any shift: R^T p.
      const float x = b.cx * c + b.cy * s, y = -b.cx * s + b.cy * c;
      const int gx = static_cast<int>(std::floor(x / kBlock)) + kGridMargin;
      const int gy = static_cast<int>(std::floor(y / kBlock)) + kGridMargin;
      if (gx < -kShiftBlocks || gy < -kShiftBlocks || gx >= kGrid + kShiftBlocks ||
          gy >= kGrid + kShiftBlocks)
        continue;
      at[n] = (gy + kPad) * kWide + gx + kPad - kShiftBlocks;
      px[n] = b.dx * c2 + b.dy * s2;
      py[n++] = b.dy * c2 - b.dx * s2;
    }
    for (int uy = -kShiftBlocks; uy <= kShiftBlocks; ++uy) {
      ShiftSums sums;
      SumShifts(tx.data(), ty.data(), tn.data(), at.data(), px.data(), py.data(), n, uy * kWide,
                sums);
      for (int ux = -kShiftBlocks; ux <= kShiftBlocks; ++ux) {
        const int j = ux + kShiftBlocks;
        const float x = sums.x[j], y = sums.y[j], counted = sums.n[j];
        if (counted < kMinBlocks) continue;
        Motion m;
        m.fTurn = turn;
        // Template point t lies at R t + d; the probe block at R^T p + u, so d = -R u.
        const float sxu = static_cast<float>(ux * kBlock), syu = static_cast<float>(uy * kBlock);
        m.fDx = -(sxu * c - syu * s);
        m.fDy = -(sxu * s + syu * c);
        found.push_back({m, x + y - kAgreementFloor * counted});
      }
    }
  }
  const auto better = [](const Found& a, const Found& b) { return a.fScore > b.fScore; };
  const size_t kept = std::min<size_t>(found.size(), kFlowCandidates);
  std::partial_sort(found.begin(), found.begin() + kept, found.end(), better);
  found.resize(kept);
  std::vector<Motion> out;
  for (const Found& f : found) {
    bool near = false;
    for (const Motion& m : out)
      near |= std::fabs(m.fTurn - f.m.fTurn) < 2 * kTurnStep &&
              std::hypot(m.fDx - f.m.fDx, m.fDy - f.m.fDy) < 2 * kBlock;
    if (near) continue;
    out.push_back(f.m);
    if (out.size() == kFlowProposals) break;
  }
  return out;
}

}  // namespace

Evidence Pair(const Side& reference, const Side& probe, int iRotationLimit) {
  const Features& tf = *reference.pFeatures;
  const Features& pf = *probe.pFeatures;
  const auto& tc = *reference.pCylinders;
  const auto& pc = *probe.pCylinders;
  const float limit = iRotationLimit * kPi / 180 + kTurnSlack;
  // The likeness of every pair whose minutiae turn no more than the limit apart; 0 for the others.
  std::vector<float> likeness(static_cast<size_t>(tf.iCount) * pf.iCount, 0);
  for (int t = 0; t < tf.iCount; ++t)
    for (int p = 0; p < pf.iCount; ++p)
      if (std::fabs(Wrap(pf.minutiae[p].fAngle - tf.minutiae[t].fAngle)) <= limit)
        likeness[t * pf.iCount + p] = Likeness(tc[t], pc[p]);
  std::vector<Candidate> candidates;
  for (int t = 0; t < tf.iCount; ++t)
    for (int p = 0; p < pf.iCount; ++p)
      if (const float l = likeness[t * pf.iCount + p]; l > 0) candidates.push_back({t, p, l});
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.fLikeness > b.fLikeness; });
  // The local score: the best likenesses, each minutia used once.
  float local = 0;
  {
    const int wanted = std::clamp(std::min(tf.iCount, pf.iCount) / 3, 3, 10);
    std::vector<uint8_t> tUsed(tf.iCount, 0), pUsed(pf.iCount, 0);
    int n = 0;
    for (const Candidate& c : candidates) {
      if (n == wanted) break;
      if (tUsed[c.t] || pUsed[c.p]) continue;
      tUsed[c.t] = pUsed[c.p] = 1;
      local += c.fLikeness;
      ++n;
    }
    local /= wanted;
  }
  // Proposals: the alignments the minutiae pair best under, then those of the flows.
  struct Proposal {
    Motion m;
    float fWeight;
  };
  std::vector<Proposal> proposals;
  PairScratch scratch(pf);
  const int seeds = std::min<int>(kSeeds, static_cast<int>(candidates.size()));
  for (int k = 0; k < seeds; ++k) {
    const Minutia& a = tf.minutiae[candidates[k].t];
    const Minutia& b = pf.minutiae[candidates[k].p];
    Motion m;
    m.fTurn = Wrap(b.fAngle - a.fAngle);
    const float c = std::cos(m.fTurn), s = std::sin(m.fTurn);
    m.fDx = b.fX - (a.fX * c - a.fY * s);
    m.fDy = b.fY - (a.fX * s + a.fY * c);
    Paired paired = PairUnder(m, tf, pf, likeness, scratch);
    for (int r = 0; r < kRefits; ++r) {
      const Motion refit = Refit(paired, tf, pf, m);
      if (std::fabs(Wrap(refit.fTurn)) > limit) break;
      Paired again = PairUnder(refit, tf, pf, likeness, scratch);
      if (again.fWeight < paired.fWeight) break;
      m = refit;
      paired = std::move(again);
    }
    if (std::fabs(m.fTurn) > limit) continue;
    proposals.push_back({m, paired.fWeight});
  }
  // The flows must agree where the prints overlap: unrelated prints pair a few minutiae by
  // chance under many alignments, but seldom where their ridges run alike. A proposal comes
  // with the weight of its pairs.
  const Flows flows(tf, pf);
  auto weigh = [&](Proposal& p) {
    Evidence e;
    FlowAgreement(p.m, flows, e);
    p.fWeight += kFlowWeight * std::max(0.0f, e.fFlow) * e.flowArea();
  };
  for (Proposal& p : proposals) weigh(p);
  std::sort(proposals.begin(), proposals.end(),
            [](const Proposal& a, const Proposal& b) { return a.fWeight > b.fWeight; });
  if (proposals.size() > kMinutiaProposals) proposals.resize(kMinutiaProposals);
  for (const Motion& m : RegisterFlows(flows, iRotationLimit * kPi / 180)) {
    proposals.push_back({m, PairUnder(m, tf, pf, likeness, scratch).fWeight});
    weigh(proposals.back());
  }
  // With the ridges at hand (the full form), they decide between the proposals, each moved to
  // where its ridges agree best.
  const bool ridges =
      std::any_of(tf.ridges.begin(), tf.ridges.end(), [](uint8_t v) { return v != kUnknown; });
  Evidence best;
  if (proposals.empty()) return best;
  if (ridges) {
    const RidgeBits& probeRidges = *probe.pRidges;
    // Each proposal moved to where its ridges agree best; the best few turned a little too.
    struct Fit {
      Motion m;
      float fAgreement;
    };
    std::vector<Fit> fits;
    for (const Proposal& p : proposals) {
      Motion m = p.m;
      fits.push_back({m, ShiftRidges(tf, probeRidges, m)});
      fits.back().m = m;
    }
    std::sort(fits.begin(), fits.end(),
              [](const Fit& a, const Fit& b) { return a.fAgreement > b.fAgreement; });
    float bestFit = -1;
    for (size_t k = 0; k < std::min(fits.size(), kTurnedProposals); ++k) {
      Motion m = fits[k].m;
      TurnRidges(tf, probeRidges, m);
      const Overlay o = Judge(tf, probeRidges, m);
      Evidence e;
      e.fRidges = o.fAgreement;
      e.iRidgePixels = o.iPixels;
      const float fit = (e.fRidges - 0.5f) * e.ridgeArea();
      if (fit > bestFit) {
        bestFit = fit;
        best.motion = m;
        best.fRidges = e.fRidges;
        best.iRidgePixels = e.iRidgePixels;
      }
    }
  } else {
    best.motion =
        std::max_element(proposals.begin(), proposals.end(),
                         [](const Proposal& a, const Proposal& b) { return a.fWeight < b.fWeight; })
            ->m;
  }
  best.bRidges = ridges;
  Paired paired = PairUnder(best.motion, tf, pf, likeness, scratch);
  best.iPairs = static_cast<int>(paired.pairs.size());
  best.fPairWeight = paired.fWeight;
  best.iClosePairs = paired.iClose;
  best.fLocal = local;
  Overlap(best.motion, tf, pf, flows, best);
  return best;
}

}  // namespace bii
