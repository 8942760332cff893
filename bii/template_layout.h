// The matcher template's bytes. The small form is the first kSmallSize bytes with the form byte
// set to kFormSmall, so what a comparison needs most sits in front: the ridge flow over the
// window and the best minutiae. The full form adds the flow beyond the window (a template merged
// from several views covers more than one window), the ridge picture and the remaining minutiae.
// The views form keeps up to kMaxViews views of a finger apart, each compared with the probe on
// its own: in front the flow and best minutiae the views show together (merge.h), laid in the
// first view's place, then which of those minutiae the first view saw itself (a bit each, first
// minutia in the lowest bit), then the first view's ridges coded a byte a block (ridge_code.h);
// then for each further view its flow over the window, its count of minutiae, its best
// kOtherViewMinutiae minutiae and its ridges' code. A view's code has a byte for each block of
// its flow that lies within the ridge picture's square, in rows top down.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bii/bii_dll.h"
#include "bii/features.h"

namespace bii {

constexpr size_t kMagicOffset = 0;    // 4 bytes: kMagic
constexpr size_t kVersionOffset = 4;  // 1 byte: kVersion
constexpr size_t kCountOffset = 5;    // 1 byte: minutiae stored in all
constexpr size_t kViewsOffset = 6;    // 1 byte: views the template was made from
constexpr size_t kFormOffset = BII_TEMPLATE_FORM_OFFSET;  // 1 byte: kForm...
// The flow over the window, 4 bits a block (kBlocks x kBlocks, rows top down, low nibble first):
// 0 off the print, else the direction in kFlowSteps steps of half a turn, plus one.
constexpr size_t kWindowFlowOffset = 16;
constexpr size_t kWindowFlowSize = kBlocks * kBlocks / 2;
constexpr size_t kMinutiaeOffset = kWindowFlowOffset + kWindowFlowSize;
// x + kCoordinateOffset, y + kCoordinateOffset, direction in 256ths of a turn, quality (7 bits)
// with the fork bit.
constexpr size_t kMinutiaSize = 4;
constexpr int kCoordinateOffset = 64;
constexpr size_t kSmallSize = BII_SMALL_TEMPLATE_SIZE;
constexpr size_t kSmallMinutiae = (kSmallSize - kMinutiaeOffset) / kMinutiaSize;
// Full form only: the flow over the whole grid as above; the ridges of the window less a
// margin where the window cuts them off, two bits a pixel would not fit, so one bit (1 on a
// ridge) with the print's extent taken from the flow; and the minutiae after the best.
constexpr size_t kGridFlowOffset = kSmallSize;
constexpr size_t kGridFlowSize = kGridCells / 2;
constexpr size_t kRidgeOffset = kGridFlowOffset + kGridFlowSize;
constexpr int kRidgeMargin = 8;
constexpr int kRidgeSide = kSide - 2 * kRidgeMargin;
constexpr size_t kRidgeSize = kRidgeSide * kRidgeSide / 8;
constexpr size_t kMoreMinutiaeOffset = kRidgeOffset + kRidgeSize;
constexpr size_t kFullMinutiae =
    kSmallMinutiae + (BII_TEMPLATE_MAX_SIZE - kMoreMinutiaeOffset) / kMinutiaSize;
constexpr size_t kFullSize = kMoreMinutiaeOffset + (kFullMinutiae - kSmallMinutiae) * kMinutiaSize;
// Views form: the views byte counts the views kept, the count byte the minutiae in front.
constexpr int kMaxViews = 5;
constexpr size_t kFirstViewSawOffset = kSmallSize;
constexpr size_t kFirstViewSawSize = (kSmallMinutiae + 7) / 8;
constexpr size_t kOtherViewMinutiae = 30;
constexpr size_t kCodeBlocks = (kRidgeSide / kBlock) * (kRidgeSide / kBlock);
constexpr size_t kLargestOtherView =
    kWindowFlowSize + 1 + kOtherViewMinutiae * kMinutiaSize + kCodeBlocks;

static_assert(kMinutiaeOffset + kSmallMinutiae * kMinutiaSize <= kSmallSize);
static_assert(kSmallMinutiae < kFullMinutiae && kFullMinutiae <= kMaxMinutiae);
static_assert(kFormOffset < kWindowFlowOffset && kViewsOffset < kFormOffset);
static_assert(kFullSize <= BII_TEMPLATE_MAX_SIZE);
static_assert(kRidgeMargin % kBlock == 0 && kRidgeSide % kBlock == 0);
// Any views fit: no view's minutiae or code need be cut to make room.
static_assert(kFirstViewSawOffset + kFirstViewSawSize + kCodeBlocks +
                  (kMaxViews - 1) * kLargestOtherView <=
              BII_TEMPLATE_MAX_SIZE);

constexpr std::array<uint8_t, 4> kMagic = {'W', 'G', 'M', 'T'};
constexpr uint8_t kVersion = 2;
constexpr uint8_t kFormFull = 1;
constexpr uint8_t kFormSmall = BII_SMALL_TEMPLATE_FORM;
constexpr uint8_t kFormViews = 3;
constexpr uint8_t kForkBit = 0x80;
constexpr uint8_t kQualityMask = 0x7F;
constexpr int kFlowSteps = 15;

}  // namespace bii
