// The last stage: what the pairing showed, weighed into one score on the client library's scale
// (0 to 1.4). The scale is calibrated on unrelated prints so that the confidence table reads as
// a false match rate: a score whose falling confidence is C is reached by about C in 10,000
// comparisons of different fingers.
#pragma once

#include <cstddef>

#include "bii/pair.h"

namespace bii {

// The evidence as one number, higher for the same finger (a log-odds).
float Odds(const Evidence& evidence);

// That number on the score scale.
float Score(const Evidence& evidence);

// A template that keeps a finger's views apart: the mean of the views' scores put on the scale.
float ViewsScore(float fMeanScore);

// Whether the views compared so far, `compared` of them with a mean score `fMeanScore`, already
// decide a comparison with a template of several views: the others are then not compared, and
// that mean is put on the scale.
bool ViewsDecide(float fMeanScore, size_t compared);

}  // namespace bii
