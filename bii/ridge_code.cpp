/*
 * Builds once a table holding an 8 x 8 cosine-wave bit pattern for every flow direction and every
 * code byte. CodeBlock codes a block as the byte whose pattern differs from the block in fewest
 * bits, and BlockOfCode reads the same table back, so each code decodes to the wave it was chosen
 * for.
 */
#include "bii/ridge_code.h"

#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#include "bii/features.h"
#include "bii/template_layout.h"

namespace bii {
namespace {

static_assert(kBlock * kBlock == 64);
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
// Ridge periods at 250 dpi lie between these, in pixels.
constexpr float kShortestWave = 3.2f, kLongestWave = 8.0f;

using Waves = std::array<std::array<BlockBits, 256>, kFlowSteps>;

// Every wave a code can name, for every flow direction.
Waves MakeWaves() {
  Waves waves{};
  for (int flow = 1; flow <= kFlowSteps; ++flow) {
    // Flow codes 1 to kFlowSteps spread over half a turn; (nx, ny) is the unit normal to the
    // ridges.
    const float along = static_cast<float>(flow - 1) * kTwoPi / 2 / kFlowSteps;
    const float nx = -std::sin(along), ny = std::cos(along);
    for (int code = 0; code < 256; ++code) {
      // Code 37 gives period 1, phase 5; period 0 is 3.2 px and period 7 is 8.0 px.
      const int period = code / kWavePhases, phase = code % kWavePhases;
      const float length = kShortestWave + static_cast<float>(period) *
                                               (kLongestWave - kShortestWave) /
                                               static_cast<float>(kWavePeriods - 1);
      BlockBits bits = 0;
      for (int y = 0; y < kBlock; ++y)
        for (int x = 0; x < kBlock; ++x) {
          // Distance across the ridges, measured from the block's centre (3.5, 3.5).
          const float across = (static_cast<float>(x) - (kBlock - 1) / 2.0f) * nx +
                               (static_cast<float>(y) - (kBlock - 1) / 2.0f) * ny;
          if (std::cos(kTwoPi * across / length +
                       static_cast<float>(phase) * kTwoPi / kWavePhases) > 0)
            bits |= BlockBits{1} << (y * kBlock + x);
        }
      waves[flow - 1][code] = bits;
    }
  }
  return waves;
}

const Waves& AllWaves() {
  static const Waves waves = MakeWaves();
  return waves;
}

}  // namespace

uint8_t CodeBlock(BlockBits ridges, int iFlowCode) {
  // iFlowCode must lie from 1 to kFlowSteps to index the table.
  const auto& waves = AllWaves()[iFlowCode - 1];
  // Starting above the 64 bits means code 0 is always taken first; ties keep the lowest code.
  int best = 0, bestWrong = 65;
  for (int code = 0; code < 256; ++code) {
    const int wrong = std::popcount(waves[code] ^ ridges);
    if (wrong < bestWrong) {
      bestWrong = wrong;
      best = code;
    }
  }
  return static_cast<uint8_t>(best);
}

BlockBits BlockOfCode(uint8_t code, int iFlowCode) {
  return AllWaves()[iFlowCode - 1][code];
}

}  // namespace bii
