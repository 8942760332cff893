// The views an enrollment keeps of a finger. Each is compared with a probe on its own and the
// scores are averaged: laid over one another and merged, the views' features blur, and one
// view's flaws count as much as what all of them show.
#pragma once

#include <vector>

#include "bii/features.h"

namespace bii {

// The views to keep, in the order a template keeps them: first the one the others agree with
// best, whose flow and best minutiae lead the template (its small form); then every other view
// that agrees with it, best first, up to kMaxViews in all. A view that does not agree is not the
// same finger, or not a usable picture of it, and is left out. At least one for any views.
std::vector<int> ChooseViews(const std::vector<Features>& views);

}  // namespace bii
