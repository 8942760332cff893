/*
 * Turns a pace into its allowed limits and packs a frame into the buffer clients receive: the raw
 * pixels, then a trailer written with StoreU32/StoreU16 that holds the frame number, tick, state
 * word, a fixed 250 dpi and the image side twice.
 */
#include "server/sensor.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "shared/little_endian.h"
#include "whorlgate/wg_image.h"

namespace {

// Whatever the frames come from, the kit's frames are 250 dpi.
constexpr uint8_t kTrailerDpi = 250;

}  // namespace

// For example, frameMs 5 becomes 10 and timeoutMs 0 becomes 1000; userDelayMs only has a ceiling,
// so 0 stays 0.
Pace ClampedPace(Pace pace) {
  pace.frameMs = std::clamp<uint32_t>(pace.frameMs, 10, 1000);
  pace.userDelayMs = std::min<uint32_t>(pace.userDelayMs, 10000);
  pace.timeoutMs = std::clamp<uint32_t>(pace.timeoutMs, 1000, 300000);
  return pace;
}

// Stability is masked, not saturated: finger present with stability 40 gives 0x4000 | 8 = 0x4008.
uint16_t Frame::stateWord() const {
  return static_cast<uint16_t>((fingerPresent ? kStateFingerPresent : 0) |
                               (stability & kStateStabilityMask));
}

// `buffer` must span a whole WGImageBuffer, since the trailer is written at its offset after the
// pixels.
void Frame::toImageBuffer(uint8_t* buffer) const {
  memcpy(buffer, pixels.data(), WG_RAW_IMAGE_SIZE);
  uint8_t* trailer = buffer + offsetof(WGImageBuffer, trailer);
  StoreU32(trailer + offsetof(WGImageTrailer, uiWord1), number);
  StoreU32(trailer + offsetof(WGImageTrailer, uiWord2), tick);
  StoreU32(trailer + offsetof(WGImageTrailer, uiWord3), stateWord());
  trailer[offsetof(WGImageTrailer, ucByte)] = kTrailerDpi;
  StoreU16(trailer + offsetof(WGImageTrailer, usWord1), wg_fingers::kImageSide);
  StoreU16(trailer + offsetof(WGImageTrailer, usWord2), wg_fingers::kImageSide);
}
