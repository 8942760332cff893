// Pictures of the sensor on disk: 128 x 128 8-bit grey images in a binary PGM or an
// uncompressed 8-bit BMP. The simulated sensor shows them as a finger, the evaluation tool
// measures the matcher on folders of them.
#pragma once

#include <optional>
#include <string>

#include "fingers/synthetic_finger.h"

namespace wg_fingers {

// The picture in the file, rows top to bottom; nothing, with the reason in *pError, for anything
// else (another size, another kind of file, a file too short for its header).
std::optional<Image> ReadPicture(const std::string& path, std::string* pError);
// The image as a binary PGM ("P5", 255 levels); false when the file cannot be written.
bool WritePgm(const std::string& path, const Image& image);

}  // namespace wg_fingers
