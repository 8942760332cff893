// The figures of a verification test, from the scores of its genuine and impostor comparisons.
// The same code measures the kit's matcher and a peer's: only the rule that turns a score into
// match or no match differs.
#pragma once

#include <functional>
#include <vector>

namespace wgeval {

// Match or no match for one score at the matcher's own operating point; empty for a matcher
// whose operating point is not known.
using Decision = std::function<bool(double)>;

struct Rates {
  double fFmr, fFnmr;
};

struct Figures {
  double fEer = 0, fFmr100 = 0, fFmr1000 = 0, fZeroFmr = 0;
  Rates atDecision{0, 0};  // 0 and 0 without a decision
  // FMR and FNMR at every threshold between two scores, from everything matching to nothing.
  std::vector<Rates> roc;
};

// The equal error rate is where FMR and FNMR lie closest, their mean there; FMR100 and FMR1000
// are the lowest FNMR with FMR at most 1 % and 0.1 %, ZeroFMR the lowest with no false match.
// Both sets of scores must hold at least one.
Figures Evaluate(std::vector<double> genuine, std::vector<double> impostor,
                 const Decision& decision);

}  // namespace wgeval
