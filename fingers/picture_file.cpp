/*
 * Reads a sensor picture from disk into a 128 x 128 Image and writes an Image out as a binary PGM.
 * ReadPicture loads the whole file through ReadFile, which takes only a plain file of at most 1
 * MiB. It then picks a parser by the first two bytes, "P5" or "BM". Each parser checks size and
 * layout before copying pixels, and every failure leaves its reason in the caller's error string.
 */
#include "fingers/picture_file.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "shared/little_endian.h"

namespace wg_fingers {
namespace {

// A picture of the sensor is small; anything much larger is not one.
constexpr uintmax_t kMaxPictureFile = 1 << 20;

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, std::string* error) {
  // Only a plain file is read, and only when it is small: a client may name /dev/zero or a
  // pipe that never ends.
  std::error_code failure;
  if (!std::filesystem::is_regular_file(path, failure)) {
    *error = failure ? "cannot open " + path : path + " is not a plain file";
    return std::nullopt;
  }
  // The size read here sets the buffer. A file that shrank before the read makes read fail, so it
  // is not padded with zeroes.
  uintmax_t size = std::filesystem::file_size(path, failure);
  if (failure || size > kMaxPictureFile) {
    *error = path + " is too large for a 128 x 128 picture";
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!file ||
      !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  return bytes;
}

// Binary PGM ("P5"), one byte per pixel.
bool ParsePgm(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
  // Parsing starts past the two magic bytes that ReadPicture checked. The fields are width, height
  // and maximum grey value, in that order.
  size_t at = 2;
  int fields[3] = {};
  for (int& field : fields) {
    // A '#' comment runs to the end of the line and is skipped like white space, before any field.
    while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    size_t digits = 0;
    // Six digits at most keep a field below a million, so the int cannot overflow. Longer digits
    // spill into the next field, and the size check then rejects the file.
    while (at < bytes.size() && isdigit(bytes[at]) && digits < 6) {
      field = field * 10 + (bytes[at++] - '0');
      ++digits;
    }
    if (digits == 0) {
      *error = "the PGM header is malformed";
      return false;
    }
  }
  if (fields[0] != kImageSide || fields[1] != kImageSide) {
    *error = "the picture is " + std::to_string(fields[0]) + " x " + std::to_string(fields[1]) +
             " pixels, the sensor's are 128 x 128";
    return false;
  }
  // A maximum of 0 would divide by zero below. Above 255, PGM stores two bytes a pixel.
  if (fields[2] < 1 || fields[2] > 255) {
    *error = "the PGM has more than 8 bits per pixel";
    return false;
  }
  ++at;  // the single white space that ends the header
  if (bytes.size() < at + kImagePixels) {
    *error = "the PGM ends before its pixels do";
    return false;
  }
  // Levels are stretched to 0..255: with a maximum of 15, a value of 8 becomes 8 * 255 / 15 = 136.
  for (int i = 0; i < kImagePixels; ++i) {
    (*image)[i] = static_cast<uint8_t>(bytes[at + i] * 255 / fields[2]);
  }
  return true;
}

// Uncompressed 8-bit BMP with a palette, rows bottom-up or top-down.
bool ParseBmp(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
  constexpr size_t kFileHeader = 14;
  constexpr size_t kInfoHeader = 40;
  if (bytes.size() < kFileHeader + kInfoHeader) {
    *error = "the BMP is shorter than its headers";
    return false;
  }
  const uint8_t* info = bytes.data() + kFileHeader;
  // Standard BMP offsets: the pixel data offset is at byte 10 of the file header. Width, height,
  // bit count, compression and palette count are in the 40-byte info header.
  uint32_t pixelOffset = LoadU32(bytes.data() + 10);
  uint32_t infoSize = LoadU32(info);
  int32_t width = LoadI32(info + 4);
  int32_t height = LoadI32(info + 8);
  uint16_t bits = LoadU16(info + 14);
  uint32_t compression = LoadU32(info + 16);
  uint32_t colours = LoadU32(info + 32);
  if (bits != 8 || compression != 0) {
    *error = "the BMP is not an uncompressed 8-bit picture";
    return false;
  }
  // A negative height marks rows stored top-down.
  if (width != kImageSide || (height != kImageSide && height != -kImageSide)) {
    *error = "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, the sensor's are 128 x 128";
    return false;
  }
  // For 8 bits, a palette count of 0 means all 256 entries.
  if (colours == 0) colours = 256;
  size_t palette = kFileHeader + infoSize;
  // These checks keep every later read inside the buffer. pixelOffset is compared with the size
  // before the subtraction, so it cannot wrap. Rows of 128 bytes already meet BMP's 4-byte row
  // alignment, so rows are read back to back.
  if (infoSize < kInfoHeader || colours > 256 || palette + 4 * colours > bytes.size() ||
      pixelOffset > bytes.size() || bytes.size() - pixelOffset < size_t{kImagePixels}) {
    *error = "the BMP's palette or pixels lie outside the file";
    return false;
  }
  // Entries past the palette stay 0, so a pixel indexing beyond it reads as black.
  uint8_t grey[256] = {};
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t* entry = bytes.data() + palette + 4 * i;  // blue, green, red, unused
    // Luma weights in thousandths for blue, green and red: pure red 255 gives 255 * 299 / 1000 =
    // 76.
    grey[i] = static_cast<uint8_t>((entry[0] * 114 + entry[1] * 587 + entry[2] * 299) / 1000);
  }
  bool bottomUp = height > 0;
  for (int row = 0; row < kImageSide; ++row) {
    const uint8_t* source = bytes.data() + pixelOffset +
                            static_cast<size_t>(bottomUp ? kImageSide - 1 - row : row) * kImageSide;
    for (int column = 0; column < kImageSide; ++column) {
      (*image)[row * kImageSide + column] = grey[source[column]];
    }
  }
  return true;
}

}  // namespace

std::optional<Image> ReadPicture(const std::string& path, std::string* pError) {
  std::optional<std::vector<uint8_t>> bytes = ReadFile(path, pError);
  if (!bytes) return std::nullopt;
  Image picture{};
  bool parsed = false;
  // Neither parser ran, so the reason is set here.
  if (bytes->size() >= 2 && (*bytes)[0] == 'P' && (*bytes)[1] == '5') {
    parsed = ParsePgm(*bytes, &picture, pError);
  } else if (bytes->size() >= 2 && (*bytes)[0] == 'B' && (*bytes)[1] == 'M') {
    parsed = ParseBmp(*bytes, &picture, pError);
  } else {
    *pError = "the file is neither a binary PGM nor a BMP";
  }
  if (!parsed) return std::nullopt;
  return picture;
}

bool WritePgm(const std::string& path, const Image& image) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  // "P5", the size and 255, each ending in a newline, followed by the raw bytes in row order. This
  // is the layout ParsePgm reads back.
  std::fprintf(out, "P5\n%d %d\n255\n", kImageSide, kImageSide);
  const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  // fclose runs even after a short write, and success needs both the write and the close.
  return std::fclose(out) == 0 && written;
}

}  // namespace wg_fingers
