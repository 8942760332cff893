// The kit's matcher at work on a plan: every template built once, every probe's features taken
// once for all the templates it is compared with, on all the threads asked for. The matcher is
// called as the client library calls it: the setting calls, then the work call, on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bii/bii_dll.h"
#include "tools/wgeval/picture_sets.h"
#include "tools/wgeval/protocol.h"

namespace wgeval {

using TemplateBytes = std::array<uint8_t, BII_TEMPLATE_MAX_SIZE>;

struct Enrollment {
  std::vector<TemplateBytes> full, small;  // per template of the plan
  // 1 when the build figures say the template is fit for use, the first above 0.5 and the
  // second above 0.3; 0 for a failure to enroll.
  std::vector<char> good;
  std::vector<float> buildMs;
};

// Builds every template of the plan from the pictures' 8-bit images: a single view with
// bii_enroll, five views with bii_enroll_views. The small form is the first 348 bytes of the
// full one with its form byte set to small.
Enrollment EnrollAll(const Database& db, const Plan& plan, unsigned threads);

struct Scoring {
  std::vector<double> scores;  // per comparison of the plan
  // The mean time of a probe's first comparison, which takes its features, and of the others,
  // which find them kept.
  double fFirstMs = 0, fFurtherMs = 0;
};

// Compares every probe of the plan, in the 16 grey levels of a match template, with its
// templates in the form given.
Scoring ScoreAll(const Database& db, const Plan& plan, const std::vector<TemplateBytes>& templates,
                 unsigned threads);

}  // namespace wgeval
