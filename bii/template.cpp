/*
 * Turns features into the template's bytes and back, in the three forms laid out in
 * template_layout.h. Every writer starts from WriteHeader, which zeroes the whole buffer, because
 * flow nibbles, seen bits and ridge bits are ORed in rather than stored. Flow is packed two blocks
 * a byte by WriteFlow, minutiae four bytes each by WriteMinutia, and a view's ridges a byte a
 * block by WriteRidgeCode. Each reader follows its writer in the same order. The ridge code can be
 * read only after the flow over the window, since a block of the ridge square gets a byte exactly
 * when that flow puts it on the print.
 */
#include "bii/template.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "bii/ridge_code.h"
#include "bii/template_layout.h"

namespace bii {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Quantizes a direction in [0, π) to kFlowSteps steps, plus one so that 0 can mean off the print
// (any negative flow). Rounding can reach the step past the last, which % wraps to step 0: flow =
// π/2 gives 7.5 + 0.5 = 8, so code 9; a flow just under π gives 15, so code 1.
uint8_t FlowCode(float flow) {
  if (flow < 0) return 0;
  return static_cast<uint8_t>(1 + static_cast<int>(flow / kPi * kFlowSteps + 0.5f) % kFlowSteps);
}

// The inverse of FlowCode, giving the step's direction: code 9 gives 8π/15, and code 0 gives -1,
// the off-print mark.
float FlowOf(uint8_t code) {
  return code == 0 ? -1.0f : (code - 1) * kPi / kFlowSteps;
}

// Packs two codes a byte, even blocks in the low nibble. It ORs them in, so the bytes must already
// be zero. With bWindowOnly only the kBlocks square of the grid, kGridMargin blocks in from each
// side, is written.
void WriteFlow(const Features& f, uint8_t* p, bool bWindowOnly) {
  const int side = bWindowOnly ? kBlocks : kGrid, margin = bWindowOnly ? kGridMargin : 0;
  for (int i = 0; i < side * side; ++i) {
    const uint8_t code = FlowCode(f.flow[(i / side + margin) * kGrid + i % side + margin]);
    p[i / 2] |= static_cast<uint8_t>(i % 2 ? code << 4 : code);
  }
}

void ReadFlow(const uint8_t* p, Features& f, bool bWindowOnly) {
  const int side = bWindowOnly ? kBlocks : kGrid, margin = bWindowOnly ? kGridMargin : 0;
  // Every block starts off the print, so when only the window is read the grid blocks outside it
  // stay -1.
  for (float& v : f.flow) v = -1;
  for (int i = 0; i < side * side; ++i) {
    const uint8_t code = (p[i / 2] >> (i % 2 ? 4 : 0)) & 0x0F;
    if (code > kFlowSteps) continue;
    f.flow[(i / side + margin) * kGrid + i % side + margin] = FlowOf(code);
  }
}

// Coordinates are rounded and shifted by kCoordinateOffset, so -64 to 191 survive and others
// clamp: fX = -3.4 stores 61 and reads back -3, while fX = 200 stores 255 and reads back 191. The
// angle wraps through & 0xFF: -0.1 rad gives lround(-4.07) = -4, byte 252, which reads back near
// 6.18 rad, the same direction.
void WriteMinutia(const Minutia& m, uint8_t* p) {
  p[0] = static_cast<uint8_t>(std::clamp(std::lround(m.fX) + kCoordinateOffset, 0L, 255L));
  p[1] = static_cast<uint8_t>(std::clamp(std::lround(m.fY) + kCoordinateOffset, 0L, 255L));
  p[2] = static_cast<uint8_t>(std::lround(m.fAngle / (2 * kPi) * 256) & 0xFF);
  // Quality 0..1 becomes 0..127 below the fork bit: 0.5 gives lround(63.5) = 64, which reads back
  // as 64/127.
  p[3] = static_cast<uint8_t>(std::clamp(std::lround(m.fQuality * kQualityMask), 0L, 127L)) |
         (m.bFork ? kForkBit : 0);
}

Minutia ReadMinutia(const uint8_t* p) {
  Minutia m;
  m.fX = static_cast<float>(p[0] - kCoordinateOffset);
  m.fY = static_cast<float>(p[1] - kCoordinateOffset);
  m.fAngle = p[2] * (2 * kPi / 256);
  m.bFork = (p[3] & kForkBit) != 0;
  m.fQuality = static_cast<float>(p[3] & kQualityMask) / kQualityMask;
  return m;
}

void WriteHeader(uint8_t* t, int iViews, uint8_t form) {
  // Zeroing the whole maximum size lets the writers OR in nibbles and bits, and it leaves every
  // unused byte zero.
  std::memset(t, 0, BII_TEMPLATE_MAX_SIZE);
  std::memcpy(t + kMagicOffset, kMagic.data(), kMagic.size());
  t[kVersionOffset] = kVersion;
  t[kViewsOffset] = static_cast<uint8_t>(iViews);
  t[kFormOffset] = form;
}

// Blocks from kFirstCodeBlock up to kEndCodeBlock lie inside the ridge picture's square, and only
// they can carry code bytes.
constexpr int kFirstCodeBlock = kRidgeMargin / kBlock, kEndCodeBlock = kBlocks - kFirstCodeBlock;

// The flow code of the window's block (bx, by) in a flow written over the window.
int WindowFlowCode(const uint8_t* windowFlow, int bx, int by) {
  const int i = by * kBlocks + bx;
  return windowFlow[i / 2] >> (i % 2 * 4) & 0x0F;
}

// The view's ridges coded after its flow over the window, already written; gives the bytes.
size_t WriteRidgeCode(const Features& f, const uint8_t* windowFlow, uint8_t* p) {
  size_t n = 0;
  for (int by = kFirstCodeBlock; by < kEndCodeBlock; ++by)
    for (int bx = kFirstCodeBlock; bx < kEndCodeBlock; ++bx) {
      // A block off the print gets no byte. ReadRidgeCode skips the same blocks by the same flow,
      // so the flow written first decides how many bytes follow.
      const int flow = WindowFlowCode(windowFlow, bx, by);
      if (flow == 0) continue;
      BlockBits bits = 0;
      // Bit y*kBlock+x is the block's pixel (x, y); valley and unknown pixels both stay 0.
      for (int y = 0; y < kBlock; ++y)
        for (int x = 0; x < kBlock; ++x)
          if (f.ridges[(by * kBlock + y) * kSide + bx * kBlock + x] == kRidge)
            bits |= BlockBits{1} << (y * kBlock + x);
      p[n++] = CodeBlock(bits, flow);
    }
  return n;
}

// A row of a block's bits as its pixels, for every row: every comparison with a template of
// several views reads them all.
using BlockRow = std::array<uint8_t, kBlock>;
// Entry b is one block row whose pixel x is ridge where bit x of b is set, and valley otherwise.
constexpr std::array<BlockRow, 256> MakeBlockRows() {
  std::array<BlockRow, 256> rows{};
  for (int bits = 0; bits < 256; ++bits)
    for (int x = 0; x < kBlock; ++x)
      rows[bits][x] = static_cast<uint8_t>(bits >> x & 1 ? kRidge : kValley);
  return rows;
}
constexpr std::array<BlockRow, 256> kBlockRows = MakeBlockRows();

// The ridges from their code at `p`, which moves past it.
void ReadRidgeCode(const uint8_t* windowFlow, const uint8_t*& p, Features& f) {
  // Pixels of blocks that have no byte, whether off the print or outside the square, stay unknown.
  f.ridges.fill(kUnknown);
  for (int by = kFirstCodeBlock; by < kEndCodeBlock; ++by)
    for (int bx = kFirstCodeBlock; bx < kEndCodeBlock; ++bx) {
      const int flow = WindowFlowCode(windowFlow, bx, by);
      if (flow == 0) continue;
      const BlockBits bits = BlockOfCode(*p++, flow);
      for (int y = 0; y < kBlock; ++y) {
        // Row y of the block is the bits starting at bit y*kBlock, looked up whole in kBlockRows.
        const BlockRow& row = kBlockRows[bits >> (y * kBlock) & 0xFF];
        std::copy(row.begin(), row.end(), &f.ridges[(by * kBlock + y) * kSide + bx * kBlock]);
      }
    }
}

// A view of the views form at `p` after the first: flow, count, minutiae, code. `p` moves past
// it; false for a count beyond the form's. The layout's sizes (template_layout.h) keep any views
// with counts so checked within the template.
bool ReadOtherView(const uint8_t*& p, Features& f) {
  const uint8_t* windowFlow = p;
  ReadFlow(windowFlow, f, true);
  p += kWindowFlowSize;
  const size_t count = *p++;
  if (count > kOtherViewMinutiae) return false;
  f.iCount = static_cast<int>(count);
  for (size_t i = 0; i < count; ++i, p += kMinutiaSize) f.minutiae[i] = ReadMinutia(p);
  ReadRidgeCode(windowFlow, p, f);
  return true;
}

}  // namespace

size_t WriteViewsTemplate(const Features& together, const std::vector<bool>& firstViewSaw,
                          const std::vector<const Features*>& others, uint8_t* t) {
  // Any others past kMaxViews - 1 are dropped, and the views byte records how many were kept.
  const int n = std::min(1 + static_cast<int>(others.size()), kMaxViews);
  WriteHeader(t, n, kFormViews);
  WriteFlow(together, t + kWindowFlowOffset, true);
  // Only the first kSmallMinutiae merged minutiae fit in front, and firstViewSaw needs an entry
  // for each of them.
  const int count = std::min<int>(together.iCount, kSmallMinutiae);
  t[kCountOffset] = static_cast<uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    WriteMinutia(together.minutiae[i], t + kMinutiaeOffset + i * kMinutiaSize);
    // Minutia i sets bit i % 8 of byte i / 8: minutia 10 is bit 2 of the second byte.
    if (firstViewSaw[i]) t[kFirstViewSawOffset + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
  }
  // The first view's ridge code follows the seen bits and is coded against the window flow just
  // written at kWindowFlowOffset.
  uint8_t* p = t + kFirstViewSawOffset + kFirstViewSawSize;
  p += WriteRidgeCode(together, t + kWindowFlowOffset, p);
  for (int v = 1; v < n; ++v) {
    const Features& view = *others[v - 1];
    // Each further view's flow is written before its code, and the code is made against that same
    // flow, in the order ReadOtherView reads them.
    uint8_t* windowFlow = p;
    WriteFlow(view, windowFlow, true);
    p += kWindowFlowSize;
    const size_t kept = std::min<size_t>(view.iCount, kOtherViewMinutiae);
    *p++ = static_cast<uint8_t>(kept);
    for (size_t i = 0; i < kept; ++i, p += kMinutiaSize) WriteMinutia(view.minutiae[i], p);
    p += WriteRidgeCode(view, windowFlow, p);
  }
  return static_cast<size_t>(p - t);
}

void WriteTemplate(const Features& f, uint8_t* t) {
  WriteHeader(t, 1, kFormFull);
  // Both flows are kept: the window's keeps the small prefix complete, and the grid's covers what
  // a merged template shows beyond the window.
  WriteFlow(f, t + kWindowFlowOffset, true);
  WriteFlow(f, t + kGridFlowOffset, false);
  for (int y = 0; y < kRidgeSide; ++y)
    for (int x = 0; x < kRidgeSide; ++x) {
      const int bit = y * kRidgeSide + x;
      // Only ridge pixels are stored as 1, so valley and unknown both read as 0; ReadTemplate
      // takes the print's extent from the grid flow instead.
      if (f.ridges[(y + kRidgeMargin) * kSide + x + kRidgeMargin] == kRidge)
        t[kRidgeOffset + bit / 8] |= static_cast<uint8_t>(1 << (bit % 8));
    }
  const int count = std::min<int>(f.iCount, kFullMinutiae);
  t[kCountOffset] = static_cast<uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    // The first kSmallMinutiae minutiae sit in the small prefix and the rest come after the ridge
    // bits, so minutia kSmallMinutiae goes to kMoreMinutiaeOffset.
    const size_t at = static_cast<size_t>(i) < kSmallMinutiae
                          ? kMinutiaeOffset + i * kMinutiaSize
                          : kMoreMinutiaeOffset + (i - kSmallMinutiae) * kMinutiaSize;
    WriteMinutia(f.minutiae[i], t + at);
  }
}

bool ReadTemplate(const uint8_t* t, std::vector<Features>& views) {
  views.clear();
  // Magic, version, form and count are all checked before any view is built.
  if (std::memcmp(t + kMagicOffset, kMagic.data(), kMagic.size()) != 0) return false;
  if (t[kVersionOffset] != kVersion) return false;
  const uint8_t form = t[kFormOffset];
  if (form != kFormFull && form != kFormSmall && form != kFormViews) return false;
  const int count = t[kCountOffset];
  if (count > static_cast<int>(kFullMinutiae)) return false;
  if (form == kFormViews) {
    const int n = t[kViewsOffset];
    // In the views form the count covers only the front minutiae, which hold at most
    // kSmallMinutiae.
    if (n < 1 || n > kMaxViews || count > static_cast<int>(kSmallMinutiae)) return false;
    views.resize(static_cast<size_t>(n));
    Features& first = views[0];
    ReadFlow(t + kWindowFlowOffset, first, true);
    // The first view keeps only the merged minutiae whose seen bit is set, in stored order, while
    // its flow and ridges are the merged ones.
    for (int i = 0; i < count; ++i)
      if (t[kFirstViewSawOffset + i / 8] >> (i % 8) & 1)
        first.minutiae[first.iCount++] = ReadMinutia(t + kMinutiaeOffset + i * kMinutiaSize);
    const uint8_t* p = t + kFirstViewSawOffset + kFirstViewSawSize;
    ReadRidgeCode(t + kWindowFlowOffset, p, first);
    for (int v = 1; v < n; ++v)
      if (!ReadOtherView(p, views[v])) {
        views.clear();
        return false;
      }
    return true;
  }
  const bool small = form == kFormSmall;
  views.resize(1);
  Features& f = views[0];
  // The small form is read only from its prefix: the window flow and at most kSmallMinutiae
  // minutiae.
  if (small)
    ReadFlow(t + kWindowFlowOffset, f, true);
  else
    ReadFlow(t + kGridFlowOffset, f, false);
  f.iCount = small ? std::min<int>(count, kSmallMinutiae) : count;
  f.ridges.fill(kUnknown);
  if (!small)
    for (int y = 0; y < kRidgeSide; ++y)
      for (int x = 0; x < kRidgeSide; ++x) {
        // A pixel whose grid block is off the print stays unknown rather than valley, since a 0
        // bit cannot tell the two apart.
        const int px = x + kRidgeMargin, py = y + kRidgeMargin;
        // A whole pixel inside the window lies in the grid's block of its coordinates divided
        // by the block's side (OnPrint, without rounding a float).
        if (f.flow[(py / kBlock + kGridMargin) * kGrid + px / kBlock + kGridMargin] < 0) continue;
        const int bit = y * kRidgeSide + x;
        f.ridges[py * kSide + px] = (t[kRidgeOffset + bit / 8] >> (bit % 8)) & 1 ? kRidge : kValley;
      }
  for (int i = 0; i < f.iCount; ++i) {
    const size_t at = static_cast<size_t>(i) < kSmallMinutiae
                          ? kMinutiaeOffset + i * kMinutiaSize
                          : kMoreMinutiaeOffset + (i - kSmallMinutiae) * kMinutiaSize;
    f.minutiae[i] = ReadMinutia(t + at);
  }
  return true;
}

}  // namespace bii
