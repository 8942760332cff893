// A template from several views of one finger. The view that agrees best with the others is the
// frame; every other view that agrees with it is laid over it, and what the views show together
// is kept: minutiae seen in more than one view first, the flow and minutiae beyond the frame's
// own window where other views reach further.
#pragma once

#include <vector>

#include "bii/features.h"

namespace bii {

// `views` as extracted from their images. Returns the number of views merged (at least 1 for
// any views), with the merged features.
int MergeViews(const std::vector<Features>& views, Features& merged);

}  // namespace bii
