/*
 * Turns a plan's scores into text and files: tables of figures per set and pooled, detailed
 * figures with a text histogram, an SVG of score distributions beside a ROC, and a CSV of every
 * score. Scores arrive as vectors indexed like plan.comparisons. Select splits them into genuine
 * and impostor lists per protocol and set, and Evaluate computes the figures from those lists.
 * Histograms in both the text and the picture span 0 to kHistogramTop, and scores outside that
 * span are clamped into the end bins.
 */
#include "tools/wgeval/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace wgeval {
namespace {

// The kit's scores run from 0 to 1.4.
constexpr double kHistogramTop = 1.4;
constexpr int kHistogramBins = 14;

// Any protocol other than kSingle gets the five-view heading.
const char* ProtocolHeading(Protocol protocol) {
  return protocol == Protocol::kSingle
             ? "single view: impression i against j > i of a finger; impostors first "
               "impressions of two fingers"
             : "five views: impressions 1 to 5 enrolled together, probes 6 to 8; impostors "
               "probes of other fingers";
}

// Templates of the protocol in the set (or pooled), and how many of them failed to enroll.
std::string FailuresToEnroll(const Plan& plan, const std::vector<char>* pGood, Protocol protocol,
                             size_t set) {
  // A null pGood means the matcher's builds are unknown, as for a peer, so the column shows a
  // dash.
  if (!pGood) return "-";
  size_t templates = 0, failed = 0;
  for (size_t t = 0; t < plan.templates.size(); ++t) {
    const TemplateSource& source = plan.templates[t];
    // With kPooled the protocol's templates of every set count; otherwise only those of the given
    // set.
    if (source.protocol != protocol || (set != kPooled && source.set != set)) continue;
    ++templates;
    // The index t is shared by plan.templates and *pGood, so *pGood needs one entry per template.
    // A result of "3/400" means 3 of the set's 400 templates failed to enroll.
    failed += (*pGood)[t] == 0;
  }
  return std::to_string(failed) + "/" + std::to_string(templates);
}

void PrintRow(int width, const std::string& name, const std::string& fte, const Selection& s,
              const Decision& decision) {
  // The name column is as wide as the longest set name, so the rows line up under the heading that
  // PrintTables prints with the same width.
  std::printf("    %-*s %9s %8zu %9zu", width, name.c_str(), fte.c_str(), s.genuine.size(),
              s.impostor.size());
  // No rate can be computed without both genuine and impostor scores, so all five figure columns
  // show dashes.
  if (s.genuine.empty() || s.impostor.empty()) {
    std::printf("%9s%9s%9s%9s%9s\n", "-", "-", "-", "-", "-");
    return;
  }
  const Figures f = Evaluate(s.genuine, s.impostor, decision);
  // Each rate takes eight characters plus a percent sign, which fills the nine-character heading
  // columns.
  std::printf("%8.2f%%%8.2f%%%8.2f%%", 100 * f.fEer, 100 * f.fFmr100, 100 * f.fFmr1000);
  // An empty Decision leaves no operating point, so FMR and FNMR at that point print as dashes.
  if (decision)
    std::printf("%8.3f%%%8.2f%%\n", 100 * f.atDecision.fFmr, 100 * f.atDecision.fFnmr);
  else
    std::printf("%9s%9s\n", "-", "-");
}

std::array<int, kHistogramBins> Histogram(const std::vector<double>& scores) {
  std::array<int, kHistogramBins> bins{};
  for (double s : scores) {
    // The bin index is s / 1.4 x 14. A score of 0.37 gives 3.7 and lands in bin 3 (0.3-0.4). A
    // score of 1.5 gives 15 and is clamped into bin 13, and a score of -0.2 gives -2 and is
    // clamped into bin 0.
    const int b = static_cast<int>(s / kHistogramTop * kHistogramBins);
    ++bins[std::clamp(b, 0, kHistogramBins - 1)];
  }
  return bins;
}

}  // namespace

void PrintTables(const Database& db, const Plan& plan, const std::vector<Scored>& matchers) {
  // The width starts at six so the "pooled" row fits even when every set name is shorter.
  int width = 6;  // "pooled"
  for (const PictureSet& set : db.sets) width = std::max(width, static_cast<int>(set.name.size()));
  for (Protocol protocol : kProtocols) {
    // A plan made without five views has no kFive comparisons, so that protocol is skipped whole
    // instead of printing rows of dashes.
    if (std::none_of(plan.comparisons.begin(), plan.comparisons.end(),
                     [&](const Comparison& c) { return c.protocol == protocol; }))
      continue;
    std::printf("\n%s\n", ProtocolHeading(protocol));
    for (const Scored& m : matchers) {
      if (m.decision)
        std::printf("  %s, a match when %s\n", m.title.c_str(), m.rule.c_str());
      else
        std::printf("  %s, no operating point given\n", m.title.c_str());
      // The matcher's point, such as "50", labels the last two columns.
      const std::string fmr = "FMR@" + m.point, fnmr = "FNMR@" + m.point;
      std::printf("    %-*s %9s %8s %9s%9s%9s%9s%9s%9s\n", width, "set", "FTE", "genuine",
                  "impostor", "EER", "FMR100", "FMR1000", fmr.c_str(), fnmr.c_str());
      // Each set gets its own row, with its own Select and its own failure count. The pooled row
      // follows only when there are several sets.
      for (size_t s = 0; s < db.sets.size(); ++s)
        PrintRow(width, db.sets[s].name, FailuresToEnroll(plan, m.pGood, protocol, s),
                 Select(db, plan, m.scores, protocol, s), m.decision);
      if (db.sets.size() > 1)
        PrintRow(width, "pooled", FailuresToEnroll(plan, m.pGood, protocol, kPooled),
                 Select(db, plan, m.scores, protocol, kPooled), m.decision);
    }
  }
}

// Only d.figures, as computed by the caller, is printed; nothing is evaluated again, so point only
// labels the operating-point line.
void PrintDetails(const std::string& title, const Distribution& d, const std::string& point,
                  const std::string& note) {
  const Figures& f = d.figures;
  std::printf("\n%s: %zu genuine, %zu impostor comparisons\n", title.c_str(), d.genuine.size(),
              d.impostor.size());
  std::printf("  EER %.2f%%  FMR100 %.2f%%  FMR1000 %.2f%%  ZeroFMR %.2f%%\n", 100 * f.fEer,
              100 * f.fFmr100, 100 * f.fFmr1000, 100 * f.fZeroFmr);
  std::printf("  at minimum score %s: FMR %.3f%%  FNMR %.2f%%\n", point.c_str(),
              100 * f.atDecision.fFmr, 100 * f.atDecision.fFnmr);
  std::printf("  %s\n", note.c_str());
  const auto g = Histogram(d.genuine), im = Histogram(d.impostor);
  std::printf("  score        genuine  impostor\n");
  // Genuine and impostor counts come from the same 0.1-wide bins, so the two columns of a row
  // compare directly.
  for (int b = 0; b < kHistogramBins; ++b)
    std::printf("  %.1f-%.1f %10d %9d\n", b * kHistogramTop / kHistogramBins,
                (b + 1) * kHistogramTop / kHistogramBins, g[b], im[b]);
}

bool WriteSvg(const std::string& path, const std::vector<Distribution>& distributions) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  // Two panels of kW x kH stand side by side, each with a kM margin. The plot area inside each
  // panel is 420 - 90 = 330 wide and 300 - 90 = 210 tall.
  constexpr int kW = 420, kH = 300, kM = 45;
  std::fprintf(out,
               "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' "
               "font-family='sans-serif' font-size='11'>\n<rect width='100%%' height='100%%' "
               "fill='white'/>\n",
               2 * kW, kH);
  // Rows are indexed by distribution (first dark, second light) and columns by kind (genuine, then
  // impostor), in the same order that shares is filled below.
  const char* colours[2][2] = {{"#1a7f37", "#cf222e"}, {"#7fbf8f", "#f0a0a0"}};
  // Distributions.
  constexpr int kBins = 56;
  double top = 0;
  std::vector<std::vector<double>> shares;
  for (const Distribution& d : distributions)
    for (const std::vector<double>* set : {&d.genuine, &d.impostor}) {
      // The 56 bins are each 0.025 wide. Every score adds 1/size to its bin, so each curve sums to
      // 1 and sets of different sizes stay comparable.
      std::vector<double> h(kBins, 0);
      for (double s : *set)
        h[std::clamp(static_cast<int>(s / kHistogramTop * kBins), 0, kBins - 1)] +=
            1.0 / set->size();
      // top is the highest share over all curves, so every curve is drawn on one vertical scale.
      top = std::max(top, *std::max_element(h.begin(), h.end()));
      shares.push_back(h);
    }
  std::fprintf(out,
               "<text x='%d' y='15'>score distributions (dark: full, light: small; green genuine, "
               "red impostor)</text>\n",
               kM - 30);
  // Since shares holds genuine then impostor for each distribution in turn, k / 2 is the
  // distribution and k % 2 is the kind.
  for (size_t k = 0; k < shares.size(); ++k) {
    std::fprintf(out, "<polyline fill='none' stroke-width='1.5' stroke='%s' points='",
                 colours[k / 2][k % 2]);
    // Each point sits at its bin's centre, and a share equal to top reaches the top edge of the
    // plot area.
    for (int b = 0; b < kBins; ++b)
      std::fprintf(out, "%.1f,%.1f ", kM + (b + 0.5) * (kW - 2 * kM) / kBins,
                   kH - kM - shares[k][b] / top * (kH - 2 * kM));
    std::fprintf(out, "'/>\n");
  }
  std::fprintf(out, "<line x1='%d' y1='%d' x2='%d' y2='%d' stroke='black'/>\n", kM, kH - kM,
               kW - kM, kH - kM);
  // Ticks placed at t/14 of the width and labelled t/10 run from 0.0 to 1.4 in steps of 0.2, the
  // same span the bins cover.
  for (int t = 0; t <= 14; t += 2)
    std::fprintf(out, "<text x='%.1f' y='%d' text-anchor='middle'>%.1f</text>\n",
                 kM + t / 14.0 * (kW - 2 * kM), kH - kM + 15, t / 10.0);
  std::fprintf(out, "<text x='%d' y='%d' text-anchor='middle'>score</text>\n", kW / 2, kH - 10);
  // ROC: FNMR against log10 FMR from 1e-4 to 1.
  std::fprintf(out, "<text x='%d' y='15'>ROC: FNMR against FMR</text>\n", kW + kM);
  const auto px = [&](double fmr) {
    // FMR 1e-4 maps to the left edge and 1 to the right edge, so 0.01 gives (-2 + 4) / 4 and lands
    // in the middle. FMR 0 is held at the left edge, because log10 of 0 is not finite.
    return kW + kM + (std::log10(std::max(fmr, 1e-4)) + 4) / 4 * (kW - 2 * kM);
  };
  // FNMR 0 sits at the bottom of the plot area and 1 at its top.
  const auto py = [&](double fnmr) { return kH - kM - fnmr * (kH - 2 * kM); };
  for (size_t r = 0; r < distributions.size(); ++r) {
    std::fprintf(out, "<polyline fill='none' stroke-width='1.5' stroke='%s' points='",
                 r == 0 ? "#0550ae" : "#8fb8e8");
    // The points follow the order of figures.roc as Evaluate produced it.
    for (const Rates& rate : distributions[r].figures.roc)
      std::fprintf(out, "%.1f,%.1f ", px(rate.fFmr), py(rate.fFnmr));
    std::fprintf(out, "'/>\n");
  }
  std::fprintf(out, "<rect x='%d' y='%d' width='%d' height='%d' fill='none' stroke='black'/>\n",
               kW + kM, kM, kW - 2 * kM, kH - 2 * kM);
  for (int e = -4; e <= 0; ++e)
    std::fprintf(out, "<text x='%.1f' y='%d' text-anchor='middle'>1e%d</text>\n",
                 px(std::pow(10.0, e)), kH - kM + 15, e);
  for (int v = 0; v <= 100; v += 25)
    std::fprintf(out, "<text x='%d' y='%.1f' text-anchor='end'>%d%%</text>\n", kW + kM - 4,
                 py(v / 100.0) + 4, v);
  std::fprintf(out,
               "<text x='%d' y='%d' text-anchor='middle'>FMR (dark: full, light: small)</text>\n",
               kW + kW / 2, kH - 10);
  std::fprintf(out, "</svg>\n");
  // An error while flushing on close also counts as a failed write.
  return std::fclose(out) == 0;
}

bool WriteScores(const std::string& path, const Plan& plan, const std::vector<Scored>& matchers) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  // Rows are grouped by matcher, and each group walks the plan in order so that scores[i] belongs
  // to comparisons[i]. Every matcher's scores must therefore be as long as the plan.
  for (const Scored& m : matchers)
    for (size_t i = 0; i < plan.comparisons.size(); ++i) {
      const Comparison& c = plan.comparisons[i];
      std::fprintf(out, "%s,%s,%s,%.4f\n", ProtocolName(c.protocol), m.label.c_str(),
                   KindName(c.kind), m.scores[i]);
    }
  return std::fclose(out) == 0;
}

}  // namespace wgeval
