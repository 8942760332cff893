// A view's ridges in a byte a block. Five views' ridge pictures, a bit a pixel, would not fit one
// template, so a view that shares a template with others keeps, in each 8 x 8 block of its print,
// only the wave across the ridges that agrees with the most of the block's pixels: one of
// kWavePeriods periods and one of kWavePhases phases, the direction being the flow's own there.
// On real prints nine pixels in ten come back as they were.
#pragma once

#include <cstdint>

namespace bii {

constexpr int kWavePeriods = 8, kWavePhases = 32;
static_assert(kWavePeriods * kWavePhases == 256);

// A block's pixels as bits: bit (y * 8 + x) set for a ridge at (x, y) of the block.
using BlockBits = uint64_t;

// `iFlowCode`: the block's flow as a template codes it (1 to kFlowSteps).
uint8_t CodeBlock(BlockBits ridges, int iFlowCode);
BlockBits BlockOfCode(uint8_t code, int iFlowCode);

}  // namespace bii
