// The third stage: every minutia is described by where the minutiae around it lie and which way
// they point, in its own frame, so that the description does not change when the print moves or
// turns (a cylinder code: a grid of cells around the minutia, layered by relative direction,
// each cell saying how strongly a neighbour lies there). Cells off the print are marked unknown,
// so that two partial prints are compared only where both saw skin.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bii/features.h"

namespace bii {

constexpr int kCylinderSide = 10;   // cells across
constexpr int kCylinderLayers = 6;  // relative directions
constexpr float kCylinderRadius = 32.0f;
// Cells within the radius, per layer.
constexpr int kCylinderCells = 80;

struct Cylinder {
  // Layer by layer: the cell k of layer d is cells[d * kCylinderCells + k].
  std::array<float, kCylinderCells * kCylinderLayers> cells;
  std::array<float, kCylinderCells> known;  // 1 where the cell lies on the print, 0 off it
  int iKnown = 0;
  bool bValid = false;  // enough of it known, and neighbours in it
};

// The cylinders of all minutiae of `features`; the print they lie on is the features' flow grid.
void Describe(const Features& features, std::vector<Cylinder>& cylinders);

// Likeness of two cylinders over the cells both know, 0 to 1: 0 when they share too few known
// cells or either says too little.
float Likeness(const Cylinder& a, const Cylinder& b);

}  // namespace bii
