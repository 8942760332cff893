/*
 * Sets up and reports an identification test. GalleryOf adds one single-view template per finger,
 * in finger order over all sets. Once `good` says which templates built, AddSearches appends each
 * later impression's comparisons as one run and records that run in a Search. After scoring,
 * PrintIdentification reduces each search to its best own score and its best other score, and
 * Tally counts these per set, pooled and at higher minimums.
 */
#include "tools/wgeval/identification.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "local/matcher_adapter.h"

namespace wgeval {
namespace {

// What a search came to: the best score of its own template and of every other, among the
// templates it was compared with.
struct Outcome {
  // set is the searched picture's set; compared is how many templates the search was compared
  // with.
  size_t set, compared;
  double own = 0, other = 0;
};

struct Tally {
  size_t searches = 0, rankOne = 0, right = 0, wrong = 0, falseIds = 0;
  size_t gallery = 0;  // the most templates one of its searches was compared with
  // False identification looks only at the best other score, so one search can be rank 1, right
  // and a false identification at once: own 0.9 and other 0.7, both above the minimum.
  void add(const Outcome& o, uint16_t minimum) {
    const auto above = [minimum](double s) {
      return ScoreExceedsMinimum(static_cast<float>(s), minimum);
    };
    ++searches;
    gallery = std::max(gallery, o.compared);
    // The server names the first of equal best scores; a tie is no sure rank 1 here.
    const bool first = o.own > o.other;
    rankOne += first;
    right += first && above(o.own);
    wrong += !first && above(o.other);
    falseIds += above(o.other);
  }
};

// A two-decimal percentage of part in whole, and 0.00% for an empty whole: 3 of 8 gives 37.50%.
std::string Share(size_t part, size_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", whole ? 100.0 * part / whole : 0.0);
  return text;
}

void PrintRow(const std::string& name, size_t gallery, const Tally& t) {
  std::printf("    %-26s %8zu %9zu %8s %8s %8s %9s\n", name.c_str(), gallery, t.searches,
              Share(t.rankOne, t.searches).c_str(), Share(t.right, t.searches).c_str(),
              Share(t.wrong, t.searches).c_str(), Share(t.falseIds, t.searches).c_str());
}

}  // namespace

Identification GalleryOf(const Database& db) {
  Identification id;
  for (const PictureSet& set : db.sets)
    for (const Finger& finger : set.fingers) {
      // The lowest-numbered impression, as the map is ordered by number; a finger must hold at
      // least one.
      const size_t first = finger.impressions.begin()->second;
      id.plan.templates.push_back({Protocol::kSingle, db.pictures[first].set, {first}});
    }
  return id;
}

void AddSearches(const Database& db, const std::vector<char>& good, size_t fingersSearched,
                 Identification& id) {
  // A running finger count over all sets, which is the index GalleryOf gave this finger's template
  // and its entry in `good`.
  size_t own = 0;
  for (size_t s = 0; s < db.sets.size(); ++s) {
    const PictureSet& set = db.sets[s];
    for (size_t f = 0; f < set.fingers.size(); ++f, ++own) {
      // Skips fingers whose template did not build and, with fingersSearched 2, every finger after
      // a set's second.
      if (!good[own] || (fingersSearched != 0 && f >= fingersSearched)) continue;
      const Finger& finger = set.fingers[f];
      for (auto i = std::next(finger.impressions.begin()); i != finger.impressions.end(); ++i) {
        // The search's comparisons begin at the plan's current end; count is set once they are
        // appended.
        Search search{i->second, own, id.plan.comparisons.size(), 0};
        for (size_t t = 0; t < id.plan.templates.size(); ++t) {
          const size_t other = id.plan.templates[t].set;
          // Keeps templates of the searched set and of sets marked apart; arePeopleApart is false
          // for s itself, hence the other != s test.
          if (!good[t] || (other != s && !db.arePeopleApart(s, other))) continue;
          id.plan.comparisons.push_back(
              {Protocol::kSingle, t == own ? Kind::kGenuine : Kind::kImpostor, t, i->second});
        }
        search.count = id.plan.comparisons.size() - search.first;
        id.searches.push_back(search);
      }
    }
  }
}

void PrintIdentification(const Database& db, const Identification& id,
                         const std::vector<double>& scores, const std::vector<char>& good,
                         uint16_t minimum) {
  std::vector<Outcome> outcomes;
  for (const Search& search : id.searches) {
    Outcome o{db.pictures[search.picture].set, search.count};
    for (size_t c = search.first; c < search.first + search.count; ++c) {
      // Each comparison raises the best score of its own template or of the others, both starting
      // at 0.
      double& best = id.plan.comparisons[c].templ == search.own ? o.own : o.other;
      best = std::max(best, scores[c]);
    }
    outcomes.push_back(o);
  }
  const size_t gallery = static_cast<size_t>(std::count(good.begin(), good.end(), 1));
  std::printf(
      "\nidentification: the first impression of every finger enrolled alone (%zu of %zu "
      "built), the others searched\n  full template, a name given when score x 100 > %u\n",
      gallery, good.size(), minimum);
  std::printf("    %-26s %8s %9s %8s %8s %8s %9s\n", "searched set", "gallery", "searches",
              "rank 1", "right", "wrong", "false id");
  Tally pooled;
  for (size_t s = 0; s < db.sets.size(); ++s) {
    Tally t;
    for (const Outcome& o : outcomes)
      if (o.set == s) t.add(o, minimum);
    // Per-set rows print only with more than one set; their gallery is the most templates a search
    // of that set met.
    if (db.sets.size() > 1) PrintRow(db.sets[s].name, t.gallery, t);
  }
  for (const Outcome& o : outcomes) pooled.add(o, minimum);
  PrintRow("pooled", gallery, pooled);
  std::printf(
      "  rank 1: its own template scored best; right: that, above the minimum; wrong: another\n"
      "  above the minimum scored best; false id: without its own template in the gallery,\n"
      "  another scored above the minimum\n");

  std::printf("  pooled, at other minimums:\n    %8s %8s %8s %9s\n", "minimum", "right", "wrong",
              "false id");
  std::vector<uint16_t> minimums = {minimum};
  // The given minimum comes first, then only the fixed ones above it: minimum 90 gives 90, 98, 110
  // and 130.
  for (uint16_t higher : {80, 90, 98, 110, 130})
    if (higher > minimum) minimums.push_back(higher);
  for (uint16_t m : minimums) {
    Tally t;
    for (const Outcome& o : outcomes) t.add(o, m);
    std::printf("    %8u %8s %8s %9s\n", m, Share(t.right, t.searches).c_str(),
                Share(t.wrong, t.searches).c_str(), Share(t.falseIds, t.searches).c_str());
  }
}

}  // namespace wgeval
