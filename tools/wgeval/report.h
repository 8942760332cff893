// What wgeval prints and writes: the figures per set and pooled, the score histograms of the
// synthetic database, the picture of the distributions and the ROC, every score as CSV.
#pragma once

#include <string>
#include <vector>

#include "tools/wgeval/metrics.h"
#include "tools/wgeval/picture_sets.h"
#include "tools/wgeval/protocol.h"

namespace wgeval {

// One matcher's scores of the plan's comparisons: the kit's with a full or a small template,
// or a peer's.
struct Scored {
  std::string title;           // "full template"
  std::string label;           // in the scores file: "full"
  std::string rule;            // how a score decides: "score x 100 > 50"
  std::string point;           // the operating point in column headings: "50"
  Decision decision;           // empty when the matcher has no operating point
  std::vector<double> scores;  // per comparison of the plan
  // Per template of the plan, 1 when its build was good; null for a peer, whose builds the
  // pairs file does not tell.
  const std::vector<char>* pGood = nullptr;
};

// Per protocol and matcher, a row per set and a pooled row when there are several sets: failures
// to enroll, comparisons, EER, FMR100, FMR1000, FMR and FNMR at the matcher's operating point.
void PrintTables(const Database& db, const Plan& plan, const std::vector<Scored>& matchers);

// Genuine and impostor scores with their figures.
struct Distribution {
  std::vector<double> genuine, impostor;
  Figures figures;
};

// The synthetic database's report of one form: counts, figures, the note (on its speed) and a
// histogram of the scores.
void PrintDetails(const std::string& title, const Distribution& d, const std::string& point,
                  const std::string& note);

// Score distributions (left) and the ROC on a logarithmic FMR axis (right); the first
// distribution dark, the second light.
bool WriteSvg(const std::string& path, const std::vector<Distribution>& distributions);
// protocol,form,kind,score per comparison and matcher.
bool WriteScores(const std::string& path, const Plan& plan, const std::vector<Scored>& matchers);

}  // namespace wgeval
