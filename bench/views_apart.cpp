// What five enrolled views tell when each is kept whole, against the template an enrollment
// makes of them, on the five-view protocol of wgeval: impressions 1 to 5 of a finger enrolled, 6
// to 8 its probes, impostors the probes of every other finger (never between sets of the same
// people).
//   views_apart DIR [DIR ...] [--same-people SET,SET]...
// Each probe is scored against the enrollment's template, and against each view's own
// single-view template: the mean and the best of the five, on the single view's scale. A view's
// template holds its ridge picture whole, 1,568 of the 2,352 bytes, so the five would not fit one
// template; the enrollment's template codes each view's ridges with loss, a byte a block of print.
// The last lines say how right that code is, and how small a lossless code would make a ridge
// picture: an adaptive code of each pixel from the twelve before it, and with the statistics of
// all the other pictures given beforehand, the least a code fitted to such pictures could reach.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bii/template.h"
#include "bii/template_layout.h"
#include "tools/wgeval/matching.h"
#include "tools/wgeval/metrics.h"
#include "tools/wgeval/picture_sets.h"
#include "tools/wgeval/protocol.h"

namespace {

using namespace wgeval;

constexpr double kMinimumScore = 0.70;  // the server's default
constexpr int kContextBits = 12;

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

// The share of the print's pixels that the ridge code gets right, summed over one full template's
// ridge picture: `right` and `pixels` grow; gives the bytes of the code.
size_t CodeWithLoss(const TemplateBytes& t, size_t& right, size_t& pixels) {
  std::vector<bii::Features> whole, coded;
  if (!bii::ReadTemplate(t.data(), whole)) return 0;
  TemplateBytes views{};
  const std::vector<bool> saw(static_cast<size_t>(whole[0].iCount), true);
  // A template of that one view: its code follows the marks of the minutiae in front.
  const size_t used = bii::WriteViewsTemplate(whole[0], saw, {}, views.data());
  bii::ReadTemplate(views.data(), coded);
  for (int p = 0; p < bii::kPixels; ++p) {
    if (whole[0].ridges[p] == bii::kUnknown) continue;
    ++pixels;
    right += coded[0].ridges[p] == whole[0].ridges[p];
  }
  return used - (bii::kFirstViewSawOffset + bii::kFirstViewSawSize);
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
  size_t singles = 0, codeBytes = 0, right = 0, pixels = 0;
  for (size_t t = 0; t < plan.templates.size(); ++t)
    if (plan.templates[t].protocol == Protocol::kSingle) {
      codeBytes += CodeWithLoss(enrolled.full[t], right, pixels);
      ++singles;
    }
  const std::vector<double> scores = ScoreAll(db, apart, enrolled.full, threads).scores;
  // The enrollment's template; then the views' own, their mean and their best.
  std::array<std::vector<double>, 3> genuine, impostor;
  // Each five-view comparison's scores: the enrollment's template's, then each view's.
  const size_t views = kLastView - kFirstView + 1, stride = 1 + views;
  for (size_t i = 0; i < five.size(); ++i) {
    auto& into = plan.comparisons[five[i]].kind == Kind::kGenuine ? genuine : impostor;
    into[0].push_back(scores[i * stride]);
    double best = 0, sum = 0;
    for (size_t v = 1; v < stride; ++v) {
      best = std::max(best, scores[i * stride + v]);
      sum += scores[i * stride + v];
    }
    into[1].push_back(sum / views);
    into[2].push_back(best);
  }
  std::printf("five views: %zu genuine and %zu impostor comparisons, pooled; the minimum %.2f\n\n",
              genuine[0].size(), impostor[0].size(), kMinimumScore);
  std::printf("| scored against | EER | FMR100 | FMR1000 | FMR / FNMR at the minimum |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  PrintRow("the enrollment's template", genuine[0], impostor[0]);
  PrintRow("each view's own template, the mean", genuine[1], impostor[1]);
  PrintRow("each view's own template, the best", genuine[2], impostor[2]);
  std::printf(
      "\nThe ridges coded with loss: %.0f bytes a view on average, right on %.1f %% of the"
      " print's pixels\n",
      static_cast<double>(codeBytes) / singles, 100.0 * right / pixels);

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
