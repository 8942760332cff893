/*
 * Builds an 8-bit grey bitmap file in memory and writes it to disk. The 14-byte file header and
 * the 40-byte information header are stored little-endian at fixed offsets, and a 256-entry
 * palette maps each level to the same grey. The pixel rows follow from byte 1078, flipped so that
 * the image's top row comes last. WriteGreyBitmap only adds the file handling around
 * GreyBitmapFile.
 */
#include "demos/capture/bitmap_file.h"

#include <QFile>

#include <cstring>

#include "shared/little_endian.h"

namespace capture {
namespace {

// The 14-byte file header.
constexpr size_t kMagic = 0;
constexpr size_t kFileSize = 2;
constexpr size_t kReserved = 6;
constexpr size_t kPixelOffset = 10;
// The 40-byte information header.
constexpr size_t kInfoHeader = 14;
constexpr size_t kHeaderSize = 14;
constexpr size_t kWidth = 18;
constexpr size_t kHeight = 22;
constexpr size_t kPlanes = 26;
constexpr size_t kBitCount = 28;
constexpr size_t kCompression = 30;
constexpr size_t kImageSize = 34;
// Resolution and colour counts (16 bytes) stay 0; the palette follows.
constexpr size_t kPalette = 54;
constexpr size_t kPaletteEntries = 256;
constexpr size_t kPaletteEntrySize = 4;  // blue, green, red, 0
// 54 + 256 * 4 = 1078, which is both the offset of the first pixel byte and the size of everything
// before it.
constexpr size_t kPixels = kPalette + kPaletteEntries * kPaletteEntrySize;

constexpr uint32_t kInfoHeaderSize = kPalette - kInfoHeader;
static_assert(kPixels == 1078 && kInfoHeaderSize == 40);

}  // namespace

std::vector<uint8_t> GreyBitmapFile(const uint8_t* pixels, uint32_t side) {
  const uint32_t imageSize = side * side;
  // The buffer is zero-filled, so the reserved resolution fields and each palette entry's fourth
  // byte need no store; for side 128 the file is 1078 + 16384 = 17462 bytes.
  std::vector<uint8_t> file(kPixels + imageSize, 0);
  uint8_t* out = file.data();
  memcpy(out + kMagic, "BM", 2);
  StoreU32(out + kFileSize, static_cast<uint32_t>(file.size()));
  StoreU32(out + kReserved, 0);
  StoreU32(out + kPixelOffset, kPixels);
  StoreU32(out + kHeaderSize, kInfoHeaderSize);
  StoreI32(out + kWidth, static_cast<int32_t>(side));
  StoreI32(out + kHeight, static_cast<int32_t>(side));
  StoreU16(out + kPlanes, 1);
  StoreU16(out + kBitCount, 8);
  StoreU32(out + kCompression, 0);
  StoreU32(out + kImageSize, imageSize);
  for (size_t level = 0; level < kPaletteEntries; ++level) {
    uint8_t* entry = out + kPalette + level * kPaletteEntrySize;
    entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(level);
  }
  // Bottom-up: the image's last row is stored first, so that the file shows it upright.
  for (uint32_t row = 0; row < side; ++row) {
    // With side 4, file row 0 takes image row 3 and file row 3 takes image row 0.
    memcpy(out + kPixels + static_cast<size_t>(row) * side,
           pixels + static_cast<size_t>(side - 1 - row) * side, side);
  }
  return file;
}

bool WriteGreyBitmap(const QString& path, const uint8_t* pixels, uint32_t side) {
  const std::vector<uint8_t> bytes = GreyBitmapFile(pixels, side);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const qint64 written =
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  file.close();
  // close() flushes the file, so the error state is read after it, as well as the count of bytes
  // written.
  return written == static_cast<qint64>(bytes.size()) && file.error() == QFileDevice::NoError;
}

}  // namespace capture
