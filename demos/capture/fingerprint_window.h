// The capture tool's fingerprint window: the last image, enlarged to the chosen resolution,
// or an olive square. Images may arrive from the library's event thread; the window draws on
// its own.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "demos/common/display_panel.h"
#include "whorlgate.h"

namespace capture {

class FingerprintWindow : public QWidget, public demo::ImageSurface {
 public:
  explicit FingerprintWindow(QWidget* parent);

  // Takes the image size setting: the window becomes side x side; the image already shown
  // keeps its size until the next one arrives.
  void SetImageSize(int setting);

  bool ShowImage(const uint8_t* imageBuffer) override;
  void Withdraw() override;

  // The side of the image last shown, in pixels.
  int shownSide() const;
  // Saves the image last shown as a bitmap file; false when the file could not be written.
  bool SaveBitmap(const QString& path) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const size_t imageBufferSize_;
  std::atomic<int> setting_{0};
  std::atomic<bool> present_{false};
  mutable std::mutex lock_;  // what follows: filled where the image comes, drawn here
  WGBitmapHeader header_;
  std::vector<uint8_t> display_;  // the image as shown
  std::vector<uint8_t> work_;     // the source of each enlargement
  int shownSide_;
};

}  // namespace capture
