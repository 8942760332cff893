// A reader's picture as the kit's frame: whatever the reader's size and resolution, the
// 128 x 128 window at 250 dpi around the centre of the print, as a finger on the kit's own
// sensor would give it.
#pragma once

#include <cstdint>

#include "fingers/synthetic_finger.h"

// `pixels`: width x height grey bytes, rows top to bottom, dark ridges on a light background
// (libfprint hands them out so, whatever the reader's own polarity and orientation), at `dpi`.
// The picture is brought to 250 dpi (an area average when it shrinks, bilinear when it grows),
// the print is found where the grey varies as ridges do, and the window is centred on it, kept
// inside the picture where the picture is large enough; where the picture is smaller, the rest
// is the picture's background grey. The ridges stay dark.
wg_fingers::Image FitPicture(const uint8_t* pixels, int width, int height, double dpi);
