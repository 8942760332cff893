#include "server/reader_picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using wg_fingers::kImageSide;

constexpr double kSensorDpi = 250;
// The print is where the grey's spread over a 9-pixel box (about 1 mm at 250 dpi, two or three
// ridges), smoothed over 15 pixels, stands out from the smooth background; a 9-pixel majority
// vote then fills its holes and drops specks.
constexpr int kSpreadBox = 9;
constexpr int kSmoothBox = 15;
constexpr int kVoteBox = 9;
// The spread a print must reach at least: a quarter of the busiest parts of the picture, and
// never less than a few grey levels (a blank picture has no print at all).
constexpr double kBusyShare = 0.25;
constexpr double kBusyPercentile = 0.95;
constexpr double kSpreadFloor = 4.0;
// A picture with no background at all is padded white.
constexpr double kNoBackground = 255;

struct Grid {
  int width = 0;
  int height = 0;
  std::vector<double> values;
  double& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
  double at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// For each output pixel along one axis, the source pixels it takes and their weights.
struct Tap {
  int first;
  std::vector<double> weights;
};

std::vector<Tap> AxisTaps(int source, int target, double scale) {
  std::vector<Tap> taps(target);
  for (int i = 0; i < target; ++i) {
    Tap& tap = taps[i];
    if (scale <= 1) {
      // The output pixel covers [i, i + 1) / scale of the source: each source pixel weighs by
      // how much of it lies inside.
      double from = i / scale;
      double to = std::min<double>((i + 1) / scale, source);
      tap.first = static_cast<int>(std::floor(from));
      for (int j = tap.first; j < to; ++j) {
        double overlap = std::min<double>(j + 1, to) - std::max<double>(j, from);
        tap.weights.push_back(overlap / (to - from));
      }
    } else {
      // Pixel centres meet pixel centres; the edges repeat.
      double at = std::clamp((i + 0.5) / scale - 0.5, 0.0, source - 1.0);
      tap.first = std::min(static_cast<int>(at), source - 1);
      double right = at - tap.first;
      tap.weights = {1 - right};
      if (tap.first + 1 < source) tap.weights.push_back(right);
    }
  }
  return taps;
}

Grid Resample(const uint8_t* pixels, int width, int height, double scale) {
  Grid across;
  across.width = std::max(1, static_cast<int>(std::floor(width * scale)));
  across.height = height;
  across.values.resize(static_cast<size_t>(across.width) * height);
  std::vector<Tap> columns = AxisTaps(width, across.width, scale);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * width;
    for (int x = 0; x < across.width; ++x) {
      double sum = 0;
      for (size_t k = 0; k < columns[x].weights.size(); ++k) {
        sum += columns[x].weights[k] * row[columns[x].first + k];
      }
      across.at(x, y) = sum;
    }
  }
  Grid result;
  result.width = across.width;
  result.height = std::max(1, static_cast<int>(std::floor(height * scale)));
  result.values.resize(static_cast<size_t>(result.width) * result.height);
  std::vector<Tap> rows = AxisTaps(height, result.height, scale);
  for (int y = 0; y < result.height; ++y) {
    for (int x = 0; x < result.width; ++x) {
      double sum = 0;
      for (size_t k = 0; k < rows[y].weights.size(); ++k) {
        sum += rows[y].weights[k] * across.at(x, rows[y].first + static_cast<int>(k));
      }
      result.at(x, y) = sum;
    }
  }
  return result;
}

// Mirrors an index that falls off an axis back into it, the edge pixel not repeated.
int Reflect(int i, int n) {
  if (n == 1) return 0;
  int period = 2 * (n - 1);
  i = ((i % period) + period) % period;
  return i < n ? i : period - i;
}

// Sums of `box` neighbours along a line of `length` values `stride` apart, the line mirrored at
// its ends, written over it: a running sum, so that a wide box costs no more than a narrow one.
void BoxSumAlong(double* line, int length, int stride, int box, std::vector<double>& padded) {
  int reach = box / 2;
  padded.resize(static_cast<size_t>(length) + 2 * reach);
  for (int i = -reach; i < length + reach; ++i) {
    padded[i + reach] = line[static_cast<ptrdiff_t>(Reflect(i, length)) * stride];
  }
  double sum = 0;
  for (int i = 0; i < box; ++i) sum += padded[i];
  for (int i = 0; i < length; ++i) {
    line[static_cast<ptrdiff_t>(i) * stride] = sum;
    if (i + 1 < length) sum += padded[i + box] - padded[i];
  }
}

// The mean over a box x box square around every pixel, the picture mirrored at its edges.
Grid BoxMean(const Grid& grid, int box) {
  Grid mean = grid;
  std::vector<double> padded;
  for (int y = 0; y < grid.height; ++y) BoxSumAlong(&mean.at(0, y), grid.width, 1, box, padded);
  for (int x = 0; x < grid.width; ++x)
    BoxSumAlong(&mean.at(x, 0), grid.height, grid.width, box, padded);
  for (double& v : mean.values) v /= box * box;
  return mean;
}

// Otsu's threshold over 256 bins between the least and the greatest value.
double OtsuThreshold(const std::vector<double>& values) {
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  double from = *low, to = *high;
  if (from == to) {
    from -= 0.5;
    to += 0.5;
  }
  constexpr int kBins = 256;
  std::vector<double> counts(kBins, 0);
  double width = (to - from) / kBins;
  for (double v : values) counts[std::min(kBins - 1, static_cast<int>((v - from) / width))] += 1;
  double total = static_cast<double>(values.size());
  double totalSum = 0;
  for (int i = 0; i < kBins; ++i) totalSum += counts[i] * (from + (i + 0.5) * width);
  double below = 0, belowSum = 0, best = -1, threshold = from;
  for (int i = 0; i < kBins; ++i) {
    double centre = from + (i + 0.5) * width;
    below += counts[i];
    belowSum += counts[i] * centre;
    double above = total - below;
    if (below == 0 || above == 0) continue;
    double between = std::pow(totalSum * below - belowSum * total, 2) / (below * above);
    if (between > best) {
      best = between;
      threshold = centre;
    }
  }
  return threshold;
}

// The value below which `share` of the values lie, between neighbours as a straight line.
double Percentile(std::vector<double> values, double share) {
  double at = share * (values.size() - 1);
  auto below = values.begin() + static_cast<ptrdiff_t>(at);
  std::nth_element(values.begin(), below, values.end());
  if (below + 1 == values.end()) return *below;
  double next = *std::min_element(below + 1, values.end());
  return *below + (at - std::floor(at)) * (next - *below);
}

// Where the print is: true for every pixel of it.
std::vector<bool> PrintMask(const Grid& picture) {
  Grid squares = picture;
  for (double& v : squares.values) v *= v;
  Grid mean = BoxMean(picture, kSpreadBox);
  Grid meanSquare = BoxMean(squares, kSpreadBox);
  Grid spread = mean;
  for (size_t i = 0; i < spread.values.size(); ++i) {
    spread.values[i] =
        std::sqrt(std::max(meanSquare.values[i] - mean.values[i] * mean.values[i], 0.0));
  }
  spread = BoxMean(spread, kSmoothBox);
  double threshold =
      std::max({OtsuThreshold(spread.values),
                kBusyShare * Percentile(spread.values, kBusyPercentile), kSpreadFloor});
  Grid above = spread;
  for (double& v : above.values) v = v > threshold ? 1 : 0;
  Grid vote = BoxMean(above, kVoteBox);
  std::vector<bool> mask(vote.values.size());
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = vote.values[i] > 0.5;
  return mask;
}

// The first pixel of a window of `size` on an axis of `length`, centred at `centre`: inside the
// axis where it is long enough, else spanning it whole.
int WindowStart(int length, double centre) {
  int low = std::min(0, length - kImageSide);
  int high = std::max(0, length - kImageSide);
  int start = static_cast<int>(std::nearbyint(centre - kImageSide / 2.0));
  return std::clamp(start, low, high);
}

}  // namespace

wg_fingers::Image FitPicture(const uint8_t* pixels, int width, int height, double dpi) {
  Grid picture = Resample(pixels, width, height, kSensorDpi / dpi);
  std::vector<bool> mask = PrintMask(picture);

  double sumX = 0, sumY = 0, printed = 0;
  std::vector<double> background;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (mask[static_cast<size_t>(y) * picture.width + x]) {
        sumX += x;
        sumY += y;
        ++printed;
      } else {
        background.push_back(picture.at(x, y));
      }
    }
  }
  // A picture without a print is taken around its middle.
  double centreX = printed ? sumX / printed : (picture.width - 1) / 2.0;
  double centreY = printed ? sumY / printed : (picture.height - 1) / 2.0;
  double fill = background.empty() ? kNoBackground : Percentile(background, 0.5);

  int left = WindowStart(picture.width, centreX + 0.5);
  int top = WindowStart(picture.height, centreY + 0.5);
  wg_fingers::Image frame;
  for (int y = 0; y < kImageSide; ++y) {
    for (int x = 0; x < kImageSide; ++x) {
      int sx = left + x, sy = top + y;
      bool inside = sx >= 0 && sy >= 0 && sx < picture.width && sy < picture.height;
      double value = inside ? picture.at(sx, sy) : fill;
      frame[y * kImageSide + x] =
          static_cast<uint8_t>(std::clamp(std::nearbyint(value), 0.0, 255.0));
    }
  }
  return frame;
}
