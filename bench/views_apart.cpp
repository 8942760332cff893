// What five enrolled views would tell if the template kept each of them whole, against the one
// template the enrollment merges them into, on the five-view protocol of wgeval: impressions 1
// to 5 of a finger enrolled, 6 to 8 its probes, impostors the probes of every other finger
// (never between sets of the same people).
//   views_apart DIR [DIR ...] [--same-people SET,SET]...
// Each probe is scored against the merged template, and against each view's own single-view
// template: the mean and the best of the five. A view's template holds its ridge picture, 1,568
// of the 2,352 bytes, so the five would not fit one template. The next row codes each view's
// ridge picture with loss, as a wave across the ridges in each 8 x 8 block of print (one byte:
// its period and its phase; the direction is the template's flow); the last row also trims each
// view to what five could keep in one template. The last lines say how small a lossless code
// would make a ridge picture: an adaptive code of each pixel from the twelve before it, and with
// the statistics of all the other pictures given beforehand, the least a code fitted to such
// pictures could reach.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bii/template_layout.h"
#include "tools/wgeval/matching.h"
#include "tools/wgeval/metrics.h"
#include "tools/wgeval/picture_sets.h"
#include "tools/wgeval/protocol.h"

namespace {

using namespace wgeval;

constexpr double kMinimumScore = 0.70;  // the server's default
constexpr int kContextBits = 12;
// The lossy code of a block: one of kWavePeriods periods from kShortestWave to kLongestWave
// pixels and one of kWavePhases phases, a byte in all.
constexpr int kWavePeriods = 8, kWavePhases = 32;
constexpr float kShortestWave = 3.2f, kLongestWave = 8.0f;
constexpr float kTwoPi = 6.28318530717958647692f;
// The minutiae each view after the first keeps when five views share one template.
constexpr size_t kOtherViewMinutiae = 30;

void PrintRow(const char* name, const std::vector<double>& genuine,
              const std::vector<double>& impostor) {
  const Figures f = Evaluate(genuine, impostor, [](double s) { return s > kMinimumScore; });
  std::printf("| %s | %.2f %% | %.2f %% | %.2f %% | %.3f %% / %.2f %% |\n", name, 100 * f.fEer,
              100 * f.fFmr100, 100 * f.fFmr1000, 100 * f.atDecision.fFmr, 100 * f.atDecision.fFnmr);
}

// The ridge picture's bit at (x, y) of its kRidgeSide square.
bool RidgeBit(const TemplateBytes& t, int x, int y) {
  const int b = y * bii::kRidgeSide + x;
  return t[bii::kRidgeOffset + b / 8] >> (b % 8) & 1;
}

// The template's flow code where its ridge picture's pixel (x, y) lies: 0 off the print.
int FlowCode(const TemplateBytes& t, int x, int y) {
  const int gx = (x + bii::kRidgeMargin) / bii::kBlock + bii::kGridMargin;
  const int gy = (y + bii::kRidgeMargin) / bii::kBlock + bii::kGridMargin;
  const int cell = gy * bii::kGrid + gx;
  return t[bii::kGridFlowOffset + cell / 2] >> (cell % 2 * 4) & 0xF;
}

// The ridge picture of a full template, pixel by pixel where the template's flow says print,
// each with the context of the twelve pixels before it (left in its row, and the two rows above).
struct Coded {
  std::vector<std::pair<uint16_t, uint8_t>> pixels;  // context, value
};

Coded RidgeContexts(const TemplateBytes& t) {
  const auto bit = [&t](int x, int y) -> int {
    return x >= 0 && y >= 0 && x < bii::kRidgeSide && RidgeBit(t, x, y);
  };
  Coded coded;
  for (int y = 0; y < bii::kRidgeSide; ++y)
    for (int x = 0; x < bii::kRidgeSide; ++x) {
      if (FlowCode(t, x, y) == 0) continue;
      const int context = bit(x - 1, y) | bit(x - 2, y) << 1 | bit(x - 3, y) << 2 |
                          bit(x - 4, y) << 3 | bit(x - 2, y - 1) << 4 | bit(x - 1, y - 1) << 5 |
                          bit(x, y - 1) << 6 | bit(x + 1, y - 1) << 7 | bit(x + 2, y - 1) << 8 |
                          bit(x - 1, y - 2) << 9 | bit(x, y - 2) << 10 | bit(x + 1, y - 2) << 11;
      coded.pixels.push_back({static_cast<uint16_t>(context), static_cast<uint8_t>(bit(x, y))});
    }
  return coded;
}

// The template's ridge picture replaced by what its lossy code gives back: in each block of
// print, the wave across the flow whose period and phase agree with the most pixels. Gives the
// bytes of the code, one a block of print, and adds the pixels the wave got right and all of the
// print's pixels to the counts.
size_t CodeWithLoss(TemplateBytes& t, size_t& right, size_t& pixels) {
  constexpr int kBlock = bii::kBlock, kSide = bii::kRidgeSide;
  static_assert(kSide % kBlock == 0 && bii::kRidgeMargin % kBlock == 0);
  std::array<uint8_t, bii::kRidgeSize> coded{};
  size_t blocks = 0;
  for (int by = 0; by < kSide; by += kBlock)
    for (int bx = 0; bx < kSide; bx += kBlock) {
      const int flow = FlowCode(t, bx, by);
      if (flow == 0) continue;
      const float along = (flow - 1) * kTwoPi / 2 / bii::kFlowSteps;
      const float nx = -std::sin(along), ny = std::cos(along);
      const auto wave = [&](int x, int y, int period, int phase) {
        const float across =
            (x - bx - (kBlock - 1) / 2.0f) * nx + (y - by - (kBlock - 1) / 2.0f) * ny;
        const float length =
            kShortestWave + period * (kLongestWave - kShortestWave) / (kWavePeriods - 1);
        return std::cos(kTwoPi * across / length + phase * kTwoPi / kWavePhases) > 0;
      };
      int bestRight = -1, bestPeriod = 0, bestPhase = 0;
      for (int period = 0; period < kWavePeriods; ++period)
        for (int phase = 0; phase < kWavePhases; ++phase) {
          int agree = 0;
          for (int y = by; y < by + kBlock; ++y)
            for (int x = bx; x < bx + kBlock; ++x)
              agree += wave(x, y, period, phase) == RidgeBit(t, x, y);
          if (agree > bestRight) {
            bestRight = agree;
            bestPeriod = period;
            bestPhase = phase;
          }
        }
      for (int y = by; y < by + kBlock; ++y)
        for (int x = bx; x < bx + kBlock; ++x)
          if (wave(x, y, bestPeriod, bestPhase)) {
            const int b = y * kSide + x;
            coded[b / 8] |= static_cast<uint8_t>(1 << (b % 8));
          }
      ++blocks;
      right += static_cast<size_t>(bestRight);
      pixels += kBlock * kBlock;
    }
  std::copy(coded.begin(), coded.end(), t.begin() + bii::kRidgeOffset);
  return blocks;
}

// Bits to code the pixels with the counts given; with bLearn each pixel is counted once it is
// coded, as an adaptive code learns.
double CodeLength(const Coded& coded, std::vector<std::array<double, 2>>& counts, bool bLearn) {
  double bits = 0;
  for (auto [context, value] : coded.pixels) {
    std::array<double, 2>& c = counts[context];
    bits -= std::log2(c[value] / (c[0] + c[1]));
    if (bLearn) c[value] += 1;
  }
  return bits;
}

void PrintSizes(const char* name, std::vector<double> bytes) {
  std::sort(bytes.begin(), bytes.end());
  double sum = 0;
  for (double b : bytes) sum += b;
  std::printf("%s: mean %.0f bytes, median %.0f, 90 %% %.0f, largest %.0f\n", name,
              sum / bytes.size(), bytes[bytes.size() / 2], bytes[bytes.size() * 9 / 10],
              bytes.back());
}

}  // namespace

int main(int argc, char** argv) {
  Database db;
  std::vector<std::string> samePeople;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--same-people" && i + 1 < argc) {
      samePeople.push_back(argv[++i]);
    } else if (!LoadSet(arg, db, &error)) {
      std::fprintf(stderr, "views_apart: %s\n", error.c_str());
      return 2;
    }
  }
  for (const std::string& pair : samePeople) {
    const size_t comma = pair.find(',');
    if (comma == std::string::npos ||
        !MarkSamePeople(pair.substr(0, comma), pair.substr(comma + 1), db, &error)) {
      std::fprintf(stderr, "views_apart: %s\n",
                   comma == std::string::npos
                       ? "--same-people takes two set names joined by a comma"
                       : error.c_str());
      return 2;
    }
  }
  if (db.sets.empty()) {
    std::fprintf(stderr, "usage: views_apart DIR [DIR ...] [--same-people SET,SET]...\n");
    return 2;
  }
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  const Plan plan = MakePlan(db, true);
  const Enrollment enrolled = EnrollAll(db, plan, threads);
  // Every picture's single-view template comes first in the plan, in the pictures' order: the
  // views of a five-view comparison are compared with theirs.
  Plan apart;
  apart.templates = plan.templates;
  std::vector<size_t> five;
  for (size_t c = 0; c < plan.comparisons.size(); ++c) {
    const Comparison& comparison = plan.comparisons[c];
    if (comparison.protocol != Protocol::kFive) continue;
    five.push_back(c);
    apart.comparisons.push_back(comparison);
    for (size_t view : plan.templates[comparison.templ].views)
      apart.comparisons.push_back({Protocol::kSingle, comparison.kind, view, comparison.probe});
  }
  // The views' templates three ways: as built; with their ridges coded with loss; and trimmed as
  // well to what one template could keep of five views. The template's first bytes stay a small
  // form, here the first view's own (the flow over the window and its best minutiae), then its
  // code; then each other view's flow over the window, its count of minutiae and its best
  // kOtherViewMinutiae minutiae, and its code.
  std::vector<TemplateBytes> lossy = enrolled.full;
  std::vector<size_t> codeOf(plan.templates.size(), 0);
  size_t singles = 0, codeBytes = 0, right = 0, pixels = 0;
  for (size_t t = 0; t < plan.templates.size(); ++t)
    if (plan.templates[t].protocol == Protocol::kSingle) {
      codeOf[t] = CodeWithLoss(lossy[t], right, pixels);
      codeBytes += codeOf[t];
      ++singles;
    }
  std::vector<TemplateBytes> trimmed = lossy;
  size_t largest = 0, over = 0, enrollments = 0;
  for (const TemplateSource& source : plan.templates) {
    if (source.protocol != Protocol::kFive) continue;
    size_t bytes = bii::kSmallSize;
    for (size_t v = 0; v < source.views.size(); ++v) {
      const size_t view = source.views[v];
      const size_t keep = v == 0 ? bii::kSmallMinutiae : kOtherViewMinutiae;
      uint8_t& count = trimmed[view][bii::kCountOffset];
      count = static_cast<uint8_t>(std::min<size_t>(count, keep));
      bytes += codeOf[view] + (v == 0 ? 0 : bii::kWindowFlowSize + 1 + count * bii::kMinutiaSize);
    }
    largest = std::max(largest, bytes);
    over += bytes > BII_TEMPLATE_MAX_SIZE;
    ++enrollments;
  }
  const std::array<std::vector<double>, 3> scores = {
      ScoreAll(db, apart, enrolled.full, threads).scores,
      ScoreAll(db, apart, lossy, threads).scores, ScoreAll(db, apart, trimmed, threads).scores};
  // Merged; then the views as built, their mean and their best; then the means of the others.
  std::array<std::vector<double>, 5> genuine, impostor;
  // Each five-view comparison's scores: the merged template's, then each view's.
  const size_t views = kLastView - kFirstView + 1, stride = 1 + views;
  for (size_t i = 0; i < five.size(); ++i) {
    auto& into = plan.comparisons[five[i]].kind == Kind::kGenuine ? genuine : impostor;
    into[0].push_back(scores[0][i * stride]);
    double best = 0;
    std::array<double, 3> sum{};
    for (size_t v = 1; v < stride; ++v) {
      best = std::max(best, scores[0][i * stride + v]);
      for (size_t way = 0; way < scores.size(); ++way) sum[way] += scores[way][i * stride + v];
    }
    into[1].push_back(sum[0] / views);
    into[2].push_back(best);
    into[3].push_back(sum[1] / views);
    into[4].push_back(sum[2] / views);
  }
  std::printf("five views: %zu genuine and %zu impostor comparisons, pooled; the minimum %.2f\n\n",
              genuine[0].size(), impostor[0].size(), kMinimumScore);
  std::printf("| scored against | EER | FMR100 | FMR1000 | FMR / FNMR at the minimum |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  PrintRow("the merged template", genuine[0], impostor[0]);
  PrintRow("each view's own template, the mean", genuine[1], impostor[1]);
  PrintRow("each view's own template, the best", genuine[2], impostor[2]);
  PrintRow("each view's own template, its ridges coded with loss, the mean", genuine[3],
           impostor[3]);
  PrintRow("the same, the views trimmed to fit one template, the mean", genuine[4], impostor[4]);
  std::printf(
      "\nThe code with loss: %.0f bytes a view on average, the wave right on %.1f %% of the"
      " print's pixels. Trimmed, the five views of an enrollment take at most %zu of the %d bytes"
      " of a template; %zu of the %zu enrollments would not fit\n",
      static_cast<double>(codeBytes) / singles, 100.0 * right / pixels, largest,
      BII_TEMPLATE_MAX_SIZE, over, enrollments);

  std::vector<Coded> ridges;
  for (size_t t = 0; t < plan.templates.size(); ++t)
    if (plan.templates[t].protocol == Protocol::kSingle)
      ridges.push_back(RidgeContexts(enrolled.full[t]));
  std::vector<std::array<double, 2>> all(1 << kContextBits, {0.5, 0.5});
  for (const Coded& r : ridges)
    for (auto [context, value] : r.pixels) all[context][value] += 1;
  std::vector<double> adaptive, fitted;
  for (const Coded& r : ridges) {
    std::vector<std::array<double, 2>> fresh(1 << kContextBits, {0.5, 0.5});
    adaptive.push_back(CodeLength(r, fresh, true) / 8);
    for (auto [context, value] : r.pixels) all[context][value] -= 1;
    fitted.push_back(CodeLength(r, all, false) / 8);
    for (auto [context, value] : r.pixels) all[context][value] += 1;
  }
  std::printf("\nA view's ridge picture (%zu views; %zu bytes as the template keeps it):\n",
              ridges.size(), bii::kRidgeSize);
  PrintSizes("coded adaptively", adaptive);
  PrintSizes("coded with the other pictures' statistics", fitted);
  return 0;
}
