// The bitmap files the capture tool saves: 8-bit grey device-independent bitmaps whose rows
// are stored bottom-up, as every bitmap reader expects of a positive height.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace capture {

// The bytes of the file for a side x side grey image whose rows run from the top down.
std::vector<uint8_t> GreyBitmapFile(const uint8_t* pixels, uint32_t side);

// Creates or replaces the file at `path` with the bitmap; false when it could not be written.
bool WriteGreyBitmap(const QString& path, const uint8_t* pixels, uint32_t side);

}  // namespace capture
