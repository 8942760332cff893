// The pictures that `wgsensor image` and `wgsensor images` have the simulated sensor show, and
// that the evaluation tool measures: any file a person names, read as a binary PGM or an 8-bit
// BMP of 128 x 128 pixels. Nothing may crash or read past the file; a picture is read or
// refused with a reason, and the server, given it, refuses it naming its file.
//
// Input: the whole file.
#include <fstream>
#include <optional>
#include <string>

#include "fingers/picture_file.h"
#include "fuzz/fuzz_support.h"
#include "server/simulated_sensor.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = MakeFuzzScratch("picture") + "/picture";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file(g_path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string error;
  std::optional<wg_fingers::Image> picture = wg_fingers::ReadPicture(g_path, &error);
  FuzzCheck(picture.has_value() == error.empty(), "a picture both read and refused");
  if (picture) ReadAll(picture->data(), picture->size());
  // As `wgsensor image` hands it to the server: the same verdict, the reason naming the file.
  std::string reason;
  std::optional<Subject> subject = ImageSubject({g_path}, &reason);
  FuzzCheck(subject.has_value() == picture.has_value(), "the server judges the picture otherwise");
  FuzzCheck(subject || reason.rfind(g_path, 0) == 0, "a refused picture's reason names no file");
  return 0;
}
