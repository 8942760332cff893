// What the demo's window shows of the image stream: the latest sensor image, enlarged to the
// chosen image size and framed in a device-independent bitmap, or "No finger." when none came
// lately.
#pragma once

#include <cstdint>
#include <vector>

class QPainter;
class QRect;

// The image size settings.
inline constexpr int kImageSize250Dpi = 0;
inline constexpr int kImageSize375Dpi = 1;
inline constexpr int kImageSize500Dpi = 2;
inline constexpr int kImageSize1000Dpi = 3;

// The side of the square bitmap that frames an image of the setting.
int BitmapSide(int setting);

class ImageDisplay {
 public:
  ImageDisplay() = default;
  ~ImageDisplay();
  ImageDisplay(const ImageDisplay&) = delete;
  ImageDisplay& operator=(const ImageDisplay&) = delete;

  enum class Change { kNone, kRepaint, kNoBitmap };

  // Replaces the bitmap by an empty one of the setting's side.
  void Reallocate(int setting);
  // Takes the 128 x 128 sensor image, or the news that none came (null). kNoBitmap when no
  // bitmap could be made for it.
  Change Show(const uint8_t* image, int setting);
  // Draws "No finger." or the bitmap into the client area.
  void Paint(QPainter& painter, const QRect& client, int setting) const;

  bool NoFinger() const { return noFinger_; }

 private:
  uint8_t* bitmap_ = nullptr;
  bool noFinger_ = true;
  // The image enlarged once (to 192 or 256 pixels a side) and twice (512).
  std::vector<uint8_t> firstBuffer_ = std::vector<uint8_t>(256 * 256);
  std::vector<uint8_t> secondBuffer_ = std::vector<uint8_t>(512 * 512);
};
