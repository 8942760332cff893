// Identification as the server does it: every finger enrolled once, each picture searched
// compared with every template of the gallery, and the best one named when its score exceeds
// the minimum.
//
// The gallery holds one template per finger, built from its first impression alone; fingers
// whose template failed to build are left out of it. A mated search is another impression of a
// finger of the gallery: it is right when its own template scores best and above the minimum,
// wrong when another template does so. The same search with its own template taken out of the
// gallery is a non-mated one: any template above the minimum is a false identification. A set
// of the same people as the searched picture's (another set) is left out of its searches: it
// may hold the same finger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/wgeval/picture_sets.h"
#include "tools/wgeval/protocol.h"

namespace wgeval {

struct Search {
  size_t picture;
  size_t own;           // the template of its finger, in Plan::templates
  size_t first, count;  // its comparisons in Plan::comparisons
};

struct Identification {
  Plan plan;  // single-view templates: the first impression of every finger
  std::vector<Search> searches;
};

// `fingersSearched`: the first so many fingers of each set are searched (0: all of them), with
// all their impressions but the first. `good` says which templates built (as from EnrollAll);
// the comparisons are made only once the gallery is known, so the plan comes in two steps.
Identification GalleryOf(const Database& db);
void AddSearches(const Database& db, const std::vector<char>& good, size_t fingersSearched,
                 Identification& id);

// Prints, per set and pooled, the searches' outcomes at the minimum, and pooled at higher
// minimums too: a gallery of many fingers calls for a higher one than a single comparison.
void PrintIdentification(const Database& db, const Identification& id,
                         const std::vector<double>& scores, const std::vector<char>& good,
                         uint16_t minimum);

}  // namespace wgeval
