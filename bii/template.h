// Template bytes to and from features.
#pragma once

#include <cstdint>

#include "bii/features.h"

namespace bii {

// Writes the full form (the rest of BII_TEMPLATE_MAX_SIZE is zeroed). `iViews`: the views the
// features were merged from.
void WriteTemplate(const Features& features, int iViews, uint8_t* pTemplate);

// False for bytes that are no template of this matcher. The small form gives the flow over the
// window only and its first minutiae, and is never read past its end.
bool ReadTemplate(const uint8_t* pTemplate, Features& features);

}  // namespace bii
