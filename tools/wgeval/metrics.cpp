#include "tools/wgeval/metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wgeval {
namespace {

// The share of sorted scores above t.
double ShareAbove(const std::vector<double>& sorted, double t) {
  const auto above = sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), t);
  return static_cast<double>(above) / static_cast<double>(sorted.size());
}

double Share(const std::vector<double>& scores, const Decision& decision) {
  const auto n = std::count_if(scores.begin(), scores.end(), decision);
  return static_cast<double>(n) / static_cast<double>(scores.size());
}

}  // namespace

Figures Evaluate(std::vector<double> genuine, std::vector<double> impostor,
                 const Decision& decision) {
  std::sort(genuine.begin(), genuine.end());
  std::sort(impostor.begin(), impostor.end());
  // "Above t" for every distinct score t, and below all of them, gives every operating point
  // whatever the matcher's own rule (above or at least) is.
  std::vector<double> thresholds;
  std::merge(genuine.begin(), genuine.end(), impostor.begin(), impostor.end(),
             std::back_inserter(thresholds));
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  thresholds.insert(thresholds.begin(), -std::numeric_limits<double>::infinity());
  Figures f;
  f.fFmr100 = f.fFmr1000 = f.fZeroFmr = 1;
  double bestGap = 2;
  for (double t : thresholds) {
    const Rates r{ShareAbove(impostor, t), 1 - ShareAbove(genuine, t)};
    f.roc.push_back(r);
    const double gap = std::fabs(r.fFmr - r.fFnmr);
    if (gap < bestGap) {
      bestGap = gap;
      f.fEer = (r.fFmr + r.fFnmr) / 2;
    }
    if (r.fFmr <= 0.01) f.fFmr100 = std::min(f.fFmr100, r.fFnmr);
    if (r.fFmr <= 0.001) f.fFmr1000 = std::min(f.fFmr1000, r.fFnmr);
    if (r.fFmr == 0) f.fZeroFmr = std::min(f.fZeroFmr, r.fFnmr);
  }
  if (decision) f.atDecision = {Share(impostor, decision), 1 - Share(genuine, decision)};
  return f;
}

}  // namespace wgeval
