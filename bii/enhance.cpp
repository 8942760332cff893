// Enhancement. The picture a capacitive or optical sensor gives at 250 dpi has ridges about
// two pixels wide, a period of four to six pixels, uneven pressure and contrast, pores, dry
// breaks and creases. Each step works on what the one before measured:
//   1. the grey levels are evened: local mean out, local contrast to one;
//   2. the ridge flow and its coherence come from the gradients' structure tensor;
//   3. the print is told from the background by block contrast and coherence;
//   4. the ridge period is read off the grey profile across the ridges, block by block;
//   5. an even Gabor filter turned along the flow and tuned to the period gives the ridges.
#include "bii/enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "bii/bii_dll.h"

namespace bii {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kBorder = (BII_IMAGE_SIDE - kSide) / 2;

// Local mean over about two ridge periods, local contrast over three.
constexpr int kMeanReach = 4;
constexpr int kContrastReach = 7;
// The structure tensor is summed over about three ridge periods.
constexpr int kFlowReach = 8;
// A block is print when its contrast reaches this share of the image's strong blocks and its
// ridges run one way.
constexpr float kContrastShare = 0.3f;
constexpr float kMinContrast = 6.0f;
// Below this block contrast (grey levels) nothing is print, however faint the image: a blank
// sensor's noise.
constexpr float kLeastPrintContrast = 4.0f;
constexpr float kMinCoherence = 0.25f;
// Ridge periods this matcher believes, in pixels (1.2 to 4 ridges a millimetre at 250 dpi).
constexpr float kMinPeriod = 2.5f;
constexpr float kMaxPeriod = 8.0f;
constexpr float kDefaultPeriod = 4.6f;
// A peak of the profile's self-likeness at a shorter lag than the strongest counts as the period
// when it reaches this share of the strongest.
constexpr float kFirstPeakShare = 0.7f;
// The filter bank: turns and periods.
constexpr int kTurns = 16;
constexpr float kPeriodStep = 0.5f;
constexpr int kPeriods = static_cast<int>((kMaxPeriod - kMinPeriod) / kPeriodStep) + 1;
constexpr int kFilterReach = 5;
constexpr int kFilterSide = 2 * kFilterReach + 1;
// A filter row is taken as one wide vector, padded with zero taps.
constexpr int kFilterRow = kWideLanes;
static_assert(kFilterRow >= kFilterSide);
// The evened picture mirrored at its edges, wide enough for every tap of a padded row.
constexpr int kMirrored = kSide + 2 * kFilterReach + (kFilterRow - kFilterSide);
// Gaussian envelope in periods: narrow across the ridges, longer along them to bridge breaks.
constexpr float kAcrossSpread = 0.42f;
constexpr float kAlongSpread = 0.75f;

struct FilterBank {
  std::array<std::array<float, kFilterSide * kFilterRow>, kTurns * kPeriods> taps{};
  FilterBank() {
    for (int t = 0; t < kTurns; ++t) {
      const float theta = kPi * t / kTurns;  // ridge direction
      const float c = std::cos(theta), s = std::sin(theta);
      for (int p = 0; p < kPeriods; ++p) {
        const float period = kMinPeriod + p * kPeriodStep;
        const float sa = kAlongSpread * period, sx = kAcrossSpread * period;
        std::array<float, kFilterSide * kFilterSide> k;
        float sum = 0;
        for (int dy = -kFilterReach; dy <= kFilterReach; ++dy)
          for (int dx = -kFilterReach; dx <= kFilterReach; ++dx) {
            const float along = dx * c + dy * s, across = -dx * s + dy * c;
            const float w =
                std::exp(-0.5f * (along * along / (sa * sa) + across * across / (sx * sx))) *
                std::cos(2 * kPi * across / period);
            k[(dy + kFilterReach) * kFilterSide + dx + kFilterReach] = w;
            sum += w;
          }
        // No answer to an even grey: the filter's mean is taken out.
        const float mean = sum / (kFilterSide * kFilterSide);
        float energy = 0;
        for (float& w : k) {
          w -= mean;
          energy += w * w;
        }
        for (float& w : k) w /= std::sqrt(energy);
        for (int row = 0; row < kFilterSide; ++row)
          for (int col = 0; col < kFilterSide; ++col)
            taps[t * kPeriods + p][row * kFilterRow + col] = k[row * kFilterSide + col];
      }
    }
  }
};

const FilterBank& Filters() {
  static const FilterBank bank;
  return bank;
}

// An integral image: the sums of the pixels above and left of every place.
using SumTable = std::array<double, (kSide + 1) * (kSide + 1)>;

// The tables are kept by the thread: an enhancement needs three at once, and blocks of their size
// taken and given back for every picture would each time come fresh from the system.
SumTable& ThreadTable(int i) {
  thread_local std::unique_ptr<std::array<SumTable, 3>> tables;
  if (!tables) tables = std::make_unique<std::array<SumTable, 3>>();
  return (*tables)[static_cast<size_t>(i)];
}

// Sums over a square around every pixel, cut at the image edge, from an integral image in the
// thread's table `slot` (no two alive at once share one).
class BoxSum {
 public:
  BoxSum(const float* pValues, int slot) : table_(ThreadTable(slot)) {
    for (int x = 0; x <= kSide; ++x) table_[x] = 0;
    for (int y = 0; y < kSide; ++y) {
      double row = 0;
      at(0, y + 1) = 0;
      for (int x = 0; x < kSide; ++x) {
        row += pValues[y * kSide + x];
        at(x + 1, y + 1) = at(x + 1, y) + row;
      }
    }
  }
  // The sums over the squares of reach `r` around the pixels of row y, and their pixel counts.
  // Away from the edges every square is whole, and that stretch is worked out side by side.
  void row(int y, int r, float* pSums, int* pCounts) const {
    const int y0 = std::max(0, y - r), y1 = std::min(kSide, y + r + 1);
    const double* top = &table_[y0 * (kSide + 1)];
    const double* bottom = &table_[y1 * (kSide + 1)];
    const auto cut = [&](int x) {
      const int x0 = std::max(0, x - r), x1 = std::min(kSide, x + r + 1);
      pSums[x] = static_cast<float>(bottom[x1] - bottom[x0] - top[x1] + top[x0]);
      pCounts[x] = (x1 - x0) * (y1 - y0);
    };
    const int whole = std::min(r, kSide);
    for (int x = 0; x < whole; ++x) cut(x);
    for (int x = whole; x < kSide - r - 1; ++x) {
      pSums[x] =
          static_cast<float>(bottom[x + r + 1] - bottom[x - r] - top[x + r + 1] + top[x - r]);
      pCounts[x] = (2 * r + 1) * (y1 - y0);
    }
    for (int x = std::max(whole, kSide - r - 1); x < kSide; ++x) cut(x);
  }

 private:
  double& at(int x, int y) { return table_[y * (kSide + 1) + x]; }
  SumTable& table_;
};

void EvenGreyLevels(const std::array<float, kPixels>& grey, Enhanced& e) {
  const BoxSum mean(grey.data(), 0);
  std::array<float, kPixels> centred, squared;
  std::array<float, kSide> sums;
  std::array<int, kSide> counts;
  for (int y = 0; y < kSide; ++y) {
    mean.row(y, kMeanReach, sums.data(), counts.data());
    for (int x = 0; x < kSide; ++x) {
      const int i = y * kSide + x;
      centred[i] = grey[i] - sums[x] / counts[x];
      squared[i] = centred[i] * centred[i];
    }
  }
  const BoxSum energy(squared.data(), 1);
  for (int y = 0; y < kSide; ++y) {
    energy.row(y, kContrastReach, sums.data(), counts.data());
    for (int x = 0; x < kSide; ++x) {
      const float deviation = std::sqrt(std::max(0.0f, sums[x]) / counts[x]);
      e.image[y * kSide + x] = centred[y * kSide + x] / std::max(deviation, kMinContrast);
    }
  }
}

// The angle of (x, y), -pi to pi, to within a few millionths of a radian: the tangent's series
// about 0 or a quarter turn, on the ratio of the smaller coordinate to the larger. Plain
// arithmetic, so that a whole row of pixels is worked out side by side.
float Atan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float big = std::max(ax, ay), small = std::min(ax, ay);
  const float t = big > 0 ? small / big : 0;
  // Above tan(pi/8) the angle is taken from a quarter turn: atan t = pi/4 + atan((t-1)/(t+1)).
  const bool far = t > 0.41421356f;
  const float u = far ? (t - 1) / (t + 1) : t;
  const float z = u * u;
  const float series = ((0.0805374449538f * z - 0.138776856032f) * z + 0.199777106478f) * z;
  float a = (series - 0.333329491539f) * z * u + u;
  if (far) a += kPi / 4;
  if (ay > ax) a = kPi / 2 - a;
  if (x < 0) a = kPi - a;
  return y < 0 ? -a : a;
}

void MeasureFlow(Enhanced& e) {
  std::array<float, kPixels> a{}, b{}, m{};
  const float* g = e.image.data();
  for (int y = 1; y < kSide - 1; ++y)
    for (int x = 1; x < kSide - 1; ++x) {
      const int i = y * kSide + x;
      const float gx = (g[i - kSide + 1] + 2 * g[i + 1] + g[i + kSide + 1]) -
                       (g[i - kSide - 1] + 2 * g[i - 1] + g[i + kSide - 1]);
      const float gy = (g[i + kSide - 1] + 2 * g[i + kSide] + g[i + kSide + 1]) -
                       (g[i - kSide - 1] + 2 * g[i - kSide] + g[i - kSide + 1]);
      a[i] = gx * gx - gy * gy;
      b[i] = 2 * gx * gy;
      m[i] = gx * gx + gy * gy;
    }
  const BoxSum sa(a.data(), 0), sb(b.data(), 1), sm(m.data(), 2);
  for (int y = 0; y < kSide; ++y) {
    std::array<float, kSide> A, B, M;
    std::array<int, kSide> counts;
    sa.row(y, kFlowReach, A.data(), counts.data());
    sb.row(y, kFlowReach, B.data(), counts.data());
    sm.row(y, kFlowReach, M.data(), counts.data());
    for (int x = 0; x < kSide; ++x) {
      const int i = y * kSide + x;
      // The gradient runs across the ridges; the ridge direction is a quarter turn on, and its
      // doubled angle half a turn.
      float theta = 0.5f * Atan2(B[x], A[x]) + kPi / 2;
      if (theta >= kPi) theta -= kPi;
      e.orientation[i] = theta;
      const bool flat = !(M[x] > 0);
      e.coherence[i] = flat ? 0 : std::sqrt(A[x] * A[x] + B[x] * B[x]) / M[x];
      e.flowX[i] = flat ? 0 : -A[x] / M[x];
      e.flowY[i] = flat ? 0 : -B[x] / M[x];
    }
  }
}

void FindForeground(const std::array<float, kPixels>& grey, Enhanced& e) {
  std::array<float, kBlocks * kBlocks> contrast, coherence;
  for (int by = 0; by < kBlocks; ++by)
    for (int bx = 0; bx < kBlocks; ++bx) {
      float sum = 0, sum2 = 0, coh = 0;
      for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
        for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
          sum += grey[y * kSide + x];
          sum2 += grey[y * kSide + x] * grey[y * kSide + x];
          coh += e.coherence[y * kSide + x];
        }
      const float n = kBlock * kBlock;
      contrast[by * kBlocks + bx] = std::sqrt(std::max(0.0f, sum2 / n - (sum / n) * (sum / n)));
      coherence[by * kBlocks + bx] = coh / n;
    }
  std::array<float, kBlocks* kBlocks> sorted = contrast;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 9 / 10, sorted.end());
  const float strong = sorted[sorted.size() * 9 / 10];
  const float least = std::max(kLeastPrintContrast, kContrastShare * strong);
  std::array<uint8_t, kBlocks * kBlocks> raw;
  for (int i = 0; i < kBlocks * kBlocks; ++i)
    raw[i] = contrast[i] >= least && coherence[i] >= kMinCoherence;
  // Specks go and small holes are filled.
  std::array<uint8_t, kBlocks * kBlocks> smooth;
  for (int by = 0; by < kBlocks; ++by)
    for (int bx = 0; bx < kBlocks; ++bx) {
      int around = 0, seen = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = bx + dx, y = by + dy;
          if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= kBlocks || y >= kBlocks) continue;
          ++seen;
          around += raw[y * kBlocks + x];
        }
      smooth[by * kBlocks + bx] = raw[by * kBlocks + bx] ? around >= 2 : around * 8 >= seen * 6;
    }
  // The print is the largest connected piece; islands of texture elsewhere are not finger.
  std::array<int, kBlocks * kBlocks> label{};
  int bestLabel = 0, bestSize = 0, next = 0;
  std::vector<int> stack;
  for (int start = 0; start < kBlocks * kBlocks; ++start) {
    if (!smooth[start] || label[start]) continue;
    ++next;
    int size = 0;
    stack.assign(1, start);
    label[start] = next;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      ++size;
      const int bx = i % kBlocks, by = i / kBlocks;
      const int nx[4] = {bx - 1, bx + 1, bx, bx}, ny[4] = {by, by, by - 1, by + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= kBlocks || ny[k] >= kBlocks) continue;
        const int j = ny[k] * kBlocks + nx[k];
        if (smooth[j] && !label[j]) {
          label[j] = next;
          stack.push_back(j);
        }
      }
    }
    if (size > bestSize) {
      bestSize = size;
      bestLabel = next;
    }
  }
  for (int i = 0; i < kBlocks * kBlocks; ++i)
    e.foreground[i] = bestLabel != 0 && label[i] == bestLabel;
}

// Bilinear samples at the points given, the edge value beyond the image: eight points side by
// side, each worked out as it would be alone. `n` is a multiple of eight.
constexpr int kSampleLanes = 8;
using SampleLanes = float __attribute__((vector_size(kSampleLanes * sizeof(float))));
using SampleIndex = int32_t __attribute__((vector_size(kSampleLanes * sizeof(int32_t))));
BII_CLONES("avx2", "default")
void Sample(const float* img, const float* xs, const float* ys, int n, float* samples) {
  const SampleLanes low{}, high = SampleLanes{} + (kSide - 1.001f), one = SampleLanes{} + 1.0f;
  for (int i = 0; i < n; i += kSampleLanes) {
    SampleLanes x, y;
    std::memcpy(&x, xs + i, sizeof x);
    std::memcpy(&y, ys + i, sizeof y);
    x = x < low ? low : x;
    x = high < x ? high : x;
    y = y < low ? low : y;
    y = high < y ? high : y;
    const SampleIndex x0 = __builtin_convertvector(x, SampleIndex);
    const SampleIndex y0 = __builtin_convertvector(y, SampleIndex);
    const SampleLanes fx = x - __builtin_convertvector(x0, SampleLanes);
    const SampleLanes fy = y - __builtin_convertvector(y0, SampleLanes);
    const SampleIndex at = y0 * kSide + x0;
    SampleLanes p00, p01, p10, p11;
    for (int k = 0; k < kSampleLanes; ++k) {
      p00[k] = img[at[k]];
      p01[k] = img[at[k] + 1];
      p10[k] = img[at[k] + kSide];
      p11[k] = img[at[k] + kSide + 1];
    }
    const SampleLanes s =
        (p00 * (one - fx) + p01 * fx) * (one - fy) + (p10 * (one - fx) + p11 * fx) * fy;
    std::memcpy(samples + i, &s, sizeof s);
  }
}

// The period of the grey profile across the ridges through a block's centre: the lag of the
// profile's strongest self-likeness, refined between samples. 0 when the profile shows no
// clear repetition.
float BlockPeriod(const Enhanced& e, int bx, int by) {
  constexpr int kReach = 12, kAlong = 3;
  const float cx = bx * kBlock + kBlock / 2.0f - 0.5f, cy = by * kBlock + kBlock / 2.0f - 0.5f;
  const float theta = e.orientation[static_cast<int>(cy) * kSide + static_cast<int>(cx)];
  const float dx = std::cos(theta), dy = std::sin(theta);  // along the ridge
  const float nx = -dy, ny = dx;                           // across
  constexpr int kAcross = 2 * kReach + 1, kLine = 2 * kAlong + 1;
  constexpr int kPoints = (kAcross * kLine + kSampleLanes - 1) / kSampleLanes * kSampleLanes;
  // The points past the last are the centre, and their samples go unused.
  std::array<float, kPoints> xs, ys, samples;
  xs.fill(cx);
  ys.fill(cy);
  for (int k = -kReach; k <= kReach; ++k)
    for (int t = -kAlong; t <= kAlong; ++t) {
      xs[(k + kReach) * kLine + t + kAlong] = cx + k * nx + t * dx;
      ys[(k + kReach) * kLine + t + kAlong] = cy + k * ny + t * dy;
    }
  Sample(e.image.data(), xs.data(), ys.data(), kPoints, samples.data());
  std::array<float, kAcross> profile{};
  for (int k = 0; k < kAcross; ++k) {
    float s = 0;
    for (int t = 0; t < kLine; ++t) s += samples[k * kLine + t];
    profile[k] = s;
  }
  float mean = 0;
  for (float v : profile) mean += v;
  mean /= profile.size();
  for (float& v : profile) v -= mean;
  float zero = 0;
  for (float v : profile) zero += v * v;
  if (zero <= 0) return 0;
  const int lo = std::max(2, static_cast<int>(kMinPeriod)), hi = static_cast<int>(kMaxPeriod) + 1;
  std::array<float, 16> r{};
  for (int lag = lo - 1; lag <= hi + 1; ++lag) {
    float s = 0;
    for (size_t i = 0; i + lag < profile.size(); ++i) s += profile[i] * profile[i + lag];
    r[lag] = s / zero * profile.size() / (profile.size() - lag);
  }
  // The first strong peak: a profile repeating every p pixels repeats every 2p as well.
  int strongest = 0;
  for (int lag = lo; lag <= hi; ++lag)
    if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1] && (strongest == 0 || r[lag] > r[strongest]))
      strongest = lag;
  if (strongest == 0 || r[strongest] < 0.2f) return 0;
  int best = strongest;
  for (int lag = lo; lag < strongest; ++lag)
    if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1] && r[lag] >= kFirstPeakShare * r[strongest]) {
      best = lag;
      break;
    }
  const float denom = r[best - 1] - 2 * r[best] + r[best + 1];
  const float shift = denom < 0 ? 0.5f * (r[best - 1] - r[best + 1]) / denom : 0;
  return std::clamp(best + shift, kMinPeriod, kMaxPeriod);
}

void MeasurePeriod(Enhanced& e) {
  std::array<float, kBlocks * kBlocks> raw{};
  std::vector<float> all;
  for (int by = 0; by < kBlocks; ++by)
    for (int bx = 0; bx < kBlocks; ++bx) {
      if (!e.foreground[by * kBlocks + bx]) continue;
      raw[by * kBlocks + bx] = BlockPeriod(e, bx, by);
      if (raw[by * kBlocks + bx] > 0) all.push_back(raw[by * kBlocks + bx]);
    }
  float median = kDefaultPeriod;
  if (!all.empty()) {
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    median = all[all.size() / 2];
  }
  // The period changes slowly over a fingertip: each block takes the median of its
  // neighbourhood's readings, or the print's own when too few are clear.
  for (int by = 0; by < kBlocks; ++by)
    for (int bx = 0; bx < kBlocks; ++bx) {
      std::array<float, 25> near{};
      int n = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int x = bx + dx, y = by + dy;
          if (x < 0 || y < 0 || x >= kBlocks || y >= kBlocks || raw[y * kBlocks + x] <= 0) continue;
          near[n++] = raw[y * kBlocks + x];
        }
      float p = median;
      if (n >= 4) {
        std::nth_element(near.begin(), near.begin() + n / 2, near.begin() + n);
        p = near[n / 2];
      }
      e.period[by * kBlocks + bx] = p;
    }
}

// One row of the filter's answers: `rows` is the mirrored picture from the row kFilterReach above,
// `kernels` the filter of each pixel of the row (none off the print, where nothing is written).
// Every lane sums its column of taps from the top row down, and the lanes are added in halves:
// the same sums whatever vector unit runs it (the pipeline is built without fused multiply-adds).
BII_CLONES("avx512f", "avx2", "default")
void FilterRow(const float* rows, const float* const* kernels, float* filtered, uint8_t* ridges) {
  for (int x = 0; x < kSide; ++x) {
    const float* k = kernels[x];
    if (!k) continue;
    WideLanes sum{};
    for (int dy = 0; dy < kFilterSide; ++dy) {
      WideLanes v, w;
      std::memcpy(&v, rows + dy * kMirrored + x, sizeof v);
      std::memcpy(&w, k + dy * kFilterRow, sizeof w);
      sum += v * w;
    }
    const float s = SumInHalves(sum);
    filtered[x] = s;
    ridges[x] = s < 0;
  }
}

void Filter(Enhanced& e) {
  const FilterBank& bank = Filters();
  std::vector<float> mirrored(static_cast<size_t>(kMirrored) * kMirrored);
  for (int y = 0; y < kMirrored; ++y)
    for (int x = 0; x < kMirrored; ++x) {
      int sx = x - kFilterReach, sy = y - kFilterReach;
      sx = sx < 0 ? -sx : sx >= kSide ? 2 * kSide - 2 - sx : sx;
      sy = sy < 0 ? -sy : sy >= kSide ? 2 * kSide - 2 - sy : sy;
      mirrored[static_cast<size_t>(y) * kMirrored + x] = e.image[sy * kSide + sx];
    }
  e.filtered.fill(0);
  e.ridges.fill(0);
  // Each row's filters are chosen before any is applied, so that the loop of the taps runs alone.
  std::array<const float*, kSide> kernels;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const int block = (y / kBlock) * kBlocks + x / kBlock;
      kernels[x] = nullptr;
      if (!e.foreground[block]) continue;
      const int turn =
          static_cast<int>(e.orientation[y * kSide + x] / kPi * kTurns + 0.5f) % kTurns;
      const int period = std::clamp(
          static_cast<int>((e.period[block] - kMinPeriod) / kPeriodStep + 0.5f), 0, kPeriods - 1);
      kernels[x] = bank.taps[turn * kPeriods + period].data();
    }
    FilterRow(&mirrored[static_cast<size_t>(y) * kMirrored], kernels.data(), &e.filtered[y * kSide],
              &e.ridges[y * kSide]);
  }
}

}  // namespace

void Enhance(const uint8_t* pBitmap, Enhanced& e) {
  std::array<float, kPixels> grey;
  for (int y = 0; y < kSide; ++y) {
    const uint8_t* row = pBitmap + (kBorder + kSide - 1 - y) * BII_IMAGE_SIDE + kBorder;
    for (int x = 0; x < kSide; ++x) grey[y * kSide + x] = row[x];
  }
  EvenGreyLevels(grey, e);
  MeasureFlow(e);
  FindForeground(grey, e);
  MeasurePeriod(e);
  Filter(e);
}

}  // namespace bii
