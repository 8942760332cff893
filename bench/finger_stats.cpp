// What the pictures of a folder look like, in the figures the synthetic fingers are held to
// against the real sets: the grey levels, the share of the window covered by print, the local
// contrast, the ridge period and the share of the print that is ridge.
//   finger_stats DIR [DIR ...]
// One row per folder, and one for all of them together. The real sets beside the checkout are
// read as ../shared/fingerprints/*/128; `wgeval --save-images DIR` writes the synthetic ones.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fingers/picture_file.h"

namespace {

namespace fs = std::filesystem;
using wg_fingers::Image;
using wg_fingers::kImageSide;

constexpr int kBlock = 8;             // foreground blocks
constexpr float kForegroundStd = 12;  // grey levels: below it a block is background or smudge
constexpr int kPeriodBlock = 32;      // ridge period blocks, every 16 pixels

struct Figures {
  std::vector<float> grey;        // every pixel
  std::vector<float> foreground;  // share per picture
  std::vector<float> contrast;    // 10-90 % grey range of each foreground 16 x 16 block
  std::vector<float> period;      // pixels, per foreground 32 x 32 block with clear ridges
  std::vector<float> ridgeShare;  // per foreground 16 x 16 block: share darker than its mean
  size_t pictures = 0;
};

float Quantile(std::vector<float> values, float q) {
  if (values.empty()) return NAN;
  const size_t k = std::min(values.size() - 1, static_cast<size_t>(q * values.size()));
  std::nth_element(values.begin(), values.begin() + k, values.end());
  return values[k];
}

float BlockStd(const Image& image, int x0, int y0, int side) {
  double sum = 0, square = 0;
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x) {
      const double v = image[y * kImageSide + x];
      sum += v;
      square += v * v;
    }
  const double n = side * side, mean = sum / n;
  return static_cast<float>(std::sqrt(std::max(0.0, square / n - mean * mean)));
}

// The ridge period of a block: the pixels projected on the normal of the ridge flow (from the
// gradients), and the first clear peak of that profile's autocorrelation.
float BlockPeriod(const Image& image, int x0, int y0) {
  double gxx = 0, gyy = 0, gxy = 0;
  for (int y = y0 + 1; y < y0 + kPeriodBlock - 1; ++y)
    for (int x = x0 + 1; x < x0 + kPeriodBlock - 1; ++x) {
      const double gx = image[y * kImageSide + x + 1] - image[y * kImageSide + x - 1];
      const double gy = image[(y + 1) * kImageSide + x] - image[(y - 1) * kImageSide + x];
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  const double coherence = std::hypot(gxx - gyy, 2 * gxy) / (gxx + gyy + 1e-9);
  if (coherence < 0.3) return NAN;
  const double normal = 0.5 * std::atan2(2 * gxy, gxx - gyy);  // across the ridges
  const double c = std::cos(normal), s = std::sin(normal);
  constexpr int kBins = 48;
  std::vector<double> sum(kBins, 0), count(kBins, 0);
  const double mid = (kPeriodBlock - 1) / 2.0;
  for (int y = 0; y < kPeriodBlock; ++y)
    for (int x = 0; x < kPeriodBlock; ++x) {
      const double along = (x - mid) * -s + (y - mid) * c;
      if (std::abs(along) > 8) continue;  // a band along the normal, where the flow is one
      const int bin = static_cast<int>(std::lround((x - mid) * c + (y - mid) * s + kBins / 2));
      if (bin < 0 || bin >= kBins) continue;
      sum[bin] += image[(y0 + y) * kImageSide + x0 + x];
      count[bin] += 1;
    }
  std::vector<double> profile;
  for (int b = 0; b < kBins; ++b)
    if (count[b] > 0) profile.push_back(sum[b] / count[b]);
  const int n = static_cast<int>(profile.size());
  if (n < 30) return NAN;
  double mean = 0;
  for (double v : profile) mean += v;
  mean /= n;
  for (double& v : profile) v -= mean;
  const auto correlation = [&](int lag) {
    double acc = 0, norm = 0;
    for (int i = 0; i + lag < n; ++i) acc += profile[i] * profile[i + lag];
    for (double v : profile) norm += v * v;
    return acc / (n - lag) * n / (norm + 1e-9);
  };
  std::vector<double> r(17);
  for (int lag = 0; lag <= 16; ++lag) r[lag] = correlation(lag);
  for (int lag = 3; lag < 16; ++lag)
    if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1] && r[lag] > 0.2) {
      const double bend = r[lag - 1] - 2 * r[lag] + r[lag + 1];
      const double step = bend < 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / bend : 0;
      return static_cast<float>(lag + std::clamp(step, -0.5, 0.5));
    }
  return NAN;
}

void Measure(const Image& image, Figures& f) {
  ++f.pictures;
  for (uint8_t v : image) f.grey.push_back(v);
  int fg = 0;
  for (int y = 0; y < kImageSide; y += kBlock)
    for (int x = 0; x < kImageSide; x += kBlock)
      fg += BlockStd(image, x, y, kBlock) > kForegroundStd;
  f.foreground.push_back(static_cast<float>(fg) / ((kImageSide / kBlock) * (kImageSide / kBlock)));
  for (int y = 0; y < kImageSide; y += 16)
    for (int x = 0; x < kImageSide; x += 16) {
      if (BlockStd(image, x, y, 16) <= kForegroundStd) continue;
      std::vector<float> block;
      double mean = 0;
      for (int v = y; v < y + 16; ++v)
        for (int u = x; u < x + 16; ++u) {
          block.push_back(image[v * kImageSide + u]);
          mean += image[v * kImageSide + u];
        }
      mean /= block.size();
      f.contrast.push_back(Quantile(block, 0.9f) - Quantile(block, 0.1f));
      f.ridgeShare.push_back(static_cast<float>(std::count_if(block.begin(), block.end(),
                                                              [&](float v) { return v < mean; })) /
                             block.size());
    }
  for (int y = 0; y + kPeriodBlock <= kImageSide; y += 16)
    for (int x = 0; x + kPeriodBlock <= kImageSide; x += 16) {
      if (BlockStd(image, x, y, kPeriodBlock) <= kForegroundStd) continue;
      const float period = BlockPeriod(image, x, y);
      if (!std::isnan(period)) f.period.push_back(period);
    }
}

void Print(const std::string& name, const Figures& f) {
  std::printf(
      "| %s | %zu | %.0f / %.0f / %.0f / %.0f / %.0f | %.2f | %.0f / %.0f / %.0f | %.1f / %.1f / "
      "%.1f | %.2f |\n",
      name.c_str(), f.pictures, Quantile(f.grey, 0.05f), Quantile(f.grey, 0.25f),
      Quantile(f.grey, 0.5f), Quantile(f.grey, 0.75f), Quantile(f.grey, 0.95f),
      Quantile(f.foreground, 0.5f), Quantile(f.contrast, 0.1f), Quantile(f.contrast, 0.5f),
      Quantile(f.contrast, 0.9f), Quantile(f.period, 0.1f), Quantile(f.period, 0.5f),
      Quantile(f.period, 0.9f), Quantile(f.ridgeShare, 0.5f));
}

void Append(std::vector<float>& to, const std::vector<float>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: finger_stats DIR [DIR ...]\n");
    return 2;
  }
  std::printf(
      "| folder | pictures | grey 5/25/50/75/95 %% | foreground, median | contrast 10/50/90 %% | "
      "period px 10/50/90 %% | ridge share |\n");
  std::printf("|---|---:|---|---:|---|---|---:|\n");
  Figures all;
  for (int i = 1; i < argc; ++i) {
    fs::path folder = argv[i];
    if (folder.filename().empty()) folder = folder.parent_path();
    std::vector<fs::path> files;
    std::error_code failure;
    for (const auto& entry : fs::directory_iterator(folder, failure)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".pgm" || ext == ".bmp") files.push_back(entry.path());
    }
    if (failure || files.empty()) {
      std::fprintf(stderr, "finger_stats: no pictures in %s\n", argv[i]);
      return 2;
    }
    std::sort(files.begin(), files.end());
    Figures f;
    for (const fs::path& file : files) {
      std::string reason;
      const auto image = wg_fingers::ReadPicture(file.string(), &reason);
      if (!image) {
        std::fprintf(stderr, "finger_stats: %s: %s\n", file.c_str(), reason.c_str());
        return 2;
      }
      Measure(*image, f);
    }
    const std::string name = folder.filename() == "128" ? folder.parent_path().filename().string()
                                                        : folder.filename().string();
    Print(name, f);
    all.pictures += f.pictures;
    Append(all.grey, f.grey);
    Append(all.foreground, f.foreground);
    Append(all.contrast, f.contrast);
    Append(all.period, f.period);
    Append(all.ridgeShare, f.ridgeShare);
  }
  if (argc > 2) Print("all", all);
  return 0;
}
