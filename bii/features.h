// What the matcher takes from a fingerprint: the minutiae (ridge endings and forks) and the
// ridge flow over a grid of blocks, in image coordinates (x right, y down, pixels of the
// 128 x 128 window at 250 dpi). A template made from several views of a finger reaches beyond
// the window of its first view, so the flow grid has a margin around the window.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace bii {

constexpr int kSide = 128;
constexpr int kPixels = kSide * kSide;
constexpr int kBlock = 8;
constexpr int kBlocks = kSide / kBlock;  // across the window
// The flow grid: kGridMargin blocks beyond the window on every side.
constexpr int kGridMargin = 4;
constexpr int kGrid = kBlocks + 2 * kGridMargin;  // 24
constexpr int kGridCells = kGrid * kGrid;
constexpr int kMaxMinutiae = 120;

// Sixteen floats worked on at once: one register of the widest vector unit, two or four of the
// others. Its lanes are added in halves (SumInHalves), so that every unit gives the same sum.
constexpr int kWideLanes = 16;
using WideLanes = float __attribute__((vector_size(kWideLanes * sizeof(float))));

[[gnu::always_inline]] inline float SumInHalves(const WideLanes& v) {
  using Half = float __attribute__((vector_size(kWideLanes / 2 * sizeof(float))));
  using Quarter = float __attribute__((vector_size(kWideLanes / 4 * sizeof(float))));
  Half low, high;
  std::memcpy(&low, &v, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&v) + sizeof low, sizeof high);
  const Half half = low + high;
  Quarter front, back;
  std::memcpy(&front, &half, sizeof front);
  std::memcpy(&back, reinterpret_cast<const char*>(&half) + sizeof front, sizeof back);
  const Quarter q = front + back;
  return (q[0] + q[2]) + (q[1] + q[3]);
}

// A loop that a processor's wider vector unit or its own instructions run faster is built for each
// of the targets named as well, and the loader picks. The loader's pick runs before
// ThreadSanitizer is ready, so that build has the plain loops only.
#if defined(__SANITIZE_THREAD__)
#define BII_CLONES(...)
#else
#define BII_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif

struct Minutia {
  float fX = 0, fY = 0;
  float fAngle = 0;  // radians; endings point out of their ridge, forks towards their stem
  bool bFork = false;
  float fQuality = 0;  // 0 to 1
};

constexpr uint8_t kValley = 0, kRidge = 1, kUnknown = 2;

struct Features {
  std::array<Minutia, kMaxMinutiae> minutiae{};
  int iCount = 0;
  // Ridge direction per grid block, modulo pi; negative where no print was seen.
  std::array<float, kGridCells> flow{};
  // The ridges over the window: kRidge on a ridge, kValley between, kUnknown off the print.
  std::array<uint8_t, kPixels> ridges{};
  float fClarity = 0;   // first build figure
  float fRichness = 0;  // second build figure
};

// An angle brought into (-pi, pi].
inline float Wrap(float fAngle) {
  constexpr float kTurn = 6.28318530717958647692f;
  while (fAngle <= -kTurn / 2) fAngle += kTurn;
  while (fAngle > kTurn / 2) fAngle -= kTurn;
  return fAngle;
}

// How far apart two directions are, 0 to pi.
inline float DirectionGap(float a, float b) {
  return std::fabs(Wrap(a - b));
}

// The grid block of a point, or -1 off the grid.
inline int GridIndex(float fX, float fY) {
  const float fGx = std::floor(fX / kBlock) + kGridMargin;
  const float fGy = std::floor(fY / kBlock) + kGridMargin;
  if (!(fGx >= 0 && fGy >= 0 && fGx < kGrid && fGy < kGrid)) return -1;
  const int gx = static_cast<int>(fGx), gy = static_cast<int>(fGy);
  if (gx < 0 || gy < 0 || gx >= kGrid || gy >= kGrid) return -1;
  return gy * kGrid + gx;
}

// Whether a point lies on the print the features were taken from.
inline bool OnPrint(const Features& f, float fX, float fY) {
  const int i = GridIndex(fX, fY);
  return i >= 0 && f.flow[i] >= 0;
}

}  // namespace bii
