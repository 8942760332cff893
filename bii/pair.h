// The fourth stage: pairing the minutiae of a template with those of a probe. The most alike
// cylinders propose how the probe lies on the template (a turn and a shift); under each proposal
// the minutiae are paired one to one within a tolerance that absorbs skin distortion, the motion
// is refitted to the pairs, and the proposal that pairs best is kept with what it shows: the
// pairs, the minutiae either print has where both overlap, and how well the ridge flows agree
// there.
#pragma once

#include <algorithm>
#include <vector>

#include "bii/describe.h"
#include "bii/features.h"

namespace bii {

// Template point p lies at R(fTurn) p + (fDx, fDy) on the probe.
struct Motion {
  float fTurn = 0, fDx = 0, fDy = 0;
};

struct RidgeBits;

// One print of a comparison: its features and their cylinders. The probe brings its ridges as
// bits too (ToBits, made once with its features), for a template with ridges to be laid over.
struct Side {
  const Features* pFeatures;
  const std::vector<Cylinder>* pCylinders;
  const RidgeBits* pRidges = nullptr;
};

struct Evidence {
  Motion motion;
  int iPairs = 0;         // minutiae paired
  float fPairWeight = 0;  // the pairs, each weighted by how alike their cylinders are
  int iClosePairs = 0;    // pairs that lie closer than unrelated prints' chance pairs mostly do
  int iTemplateCommon = 0, iProbeCommon = 0;  // minutiae where both prints overlap
  float fLocal = 0;      // the mean of the best cylinder likenesses, before any alignment
  float fFlow = 0;       // agreement of the ridge flows where both overlap, -1 to 1
  int iFlowBlocks = 0;   // blocks the flows were compared over
  float fRidges = 0;     // share of the common area where both show ridge or both valley
  int iRidgePixels = 0;  // the common area, in pixels
  bool bRidges = false;  // whether the template carried its ridges (the full form does)

  // The overlaps as shares of one that makes a full verdict.
  float flowArea() const { return std::min(1.0f, static_cast<float>(iFlowBlocks) / 100.0f); }
  float ridgeArea() const { return std::min(1.0f, static_cast<float>(iRidgePixels) / 6000.0f); }
};

// `iRotationLimit`: the largest turn between the prints that is searched, in degrees.
Evidence Pair(const Side& reference, const Side& probe, int iRotationLimit);

// Where a template point lies on the probe, and back.
void Apply(const Motion& m, float x, float y, float& px, float& py);
void Invert(const Motion& m, float px, float py, float& x, float& y);

// The same for many points under one motion: its turn's cosine and sine are worked out once.
class Mover {
 public:
  explicit Mover(const Motion& m);
  void apply(float x, float y, float& px, float& py) const;
  void invert(float px, float py, float& x, float& y) const;

 private:
  Motion m_;
  float c_, s_;
};

}  // namespace bii
