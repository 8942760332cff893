// What several views of one finger show together. The view that agrees best with the others is
// the frame; every other view that agrees with it is laid over it, and what the views show
// together is kept: minutiae seen in more than one view first, the flow and minutiae beyond the
// frame's own window where other views reach further. The merged minutiae make the small form of
// an enrollment's template; the views themselves are kept apart behind it.
#pragma once

#include <vector>

#include "bii/features.h"

namespace bii {

struct Merged {
  Features features;  // in the frame's place
  // Per minutia of `features`: whether the frame saw it itself.
  std::vector<bool> frameSaw;
  // The views laid over the frame, the frame first, then those that agree with it best first.
  std::vector<int> laid;
};

// `views` as extracted from their images; at least one view is laid for any views.
Merged MergeViews(const std::vector<Features>& views);

}  // namespace bii
