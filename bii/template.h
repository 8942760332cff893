// Template bytes to and from features.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bii/features.h"

namespace bii {

// Writes the full form of one view (the rest of BII_TEMPLATE_MAX_SIZE is zeroed).
void WriteTemplate(const Features& features, uint8_t* pTemplate);

// Writes the views form: in front what the views show together, in the first view's place, with
// `firstViewSaw` saying for each of its minutiae whether the first view saw it itself; then the
// other views apart, in the order given (at most kMaxViews views in all). Gives the bytes used
// (the rest of BII_TEMPLATE_MAX_SIZE is zeroed).
size_t WriteViewsTemplate(const Features& together, const std::vector<bool>& firstViewSaw,
                          const std::vector<const Features*>& others, uint8_t* pTemplate);

// False for bytes that are no template of this matcher. The full and the small form give one
// view, the views form each of its views (the first with the minutiae it saw itself). The small
// form gives the flow over the window only and its first minutiae, and is never read past its end;
// no form is read past BII_TEMPLATE_MAX_SIZE, whatever its counts say.
bool ReadTemplate(const uint8_t* pTemplate, std::vector<Features>& views);

}  // namespace bii
