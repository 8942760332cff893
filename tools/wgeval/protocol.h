// Which comparisons a test makes, and the file that lists them for another matcher.
//
// Single view (FVC): every picture is enrolled on its own. Genuine: the template of impression
// i against the picture of impression j > i of the same finger. Impostor: the first impression
// of each finger against the first impression of every other finger of the set; pooled, also
// of every finger of the other sets, except sets of the same people.
//
// Five views: impressions 1 to 5 of a finger are enrolled together into one template, as the
// server enrolls the views it took; impressions 6 to 8 are its probes. Genuine: its own three
// probes. Impostor: the probes 6 to 8 of every other finger of the set, and pooled of the other
// sets too, except sets of the same people. Only fingers with all of impressions 1 to 8 take
// part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/wgeval/picture_sets.h"

namespace wgeval {

enum class Protocol : uint8_t { kSingle, kFive };
enum class Kind : uint8_t { kGenuine, kImpostor };

inline constexpr Protocol kProtocols[] = {Protocol::kSingle, Protocol::kFive};
// As the pairs file names them.
const char* ProtocolName(Protocol protocol);
const char* KindName(Kind kind);

// The impressions a five-view template is built from, and those compared with it.
inline constexpr int kFirstView = 1, kLastView = 5, kFirstProbe = 6, kLastProbe = 8;

struct TemplateSource {
  Protocol protocol;
  size_t set;
  std::vector<size_t> views;  // pictures, the first view first
};

struct Comparison {
  Protocol protocol;
  Kind kind;
  size_t templ;  // in Plan::templates
  size_t probe;  // picture
};

struct Plan {
  std::vector<TemplateSource> templates;
  std::vector<Comparison> comparisons;
};

// The single-view protocol, and with bFiveViews the five-view one after it.
Plan MakePlan(const Database& db, bool bFiveViews);

// Every set = SIZE_MAX: the pooled comparisons.
inline constexpr size_t kPooled = SIZE_MAX;

// The scores of one protocol's genuine and impostor comparisons within one set, or pooled.
struct Selection {
  std::vector<double> genuine, impostor;
};
Selection Select(const Database& db, const Plan& plan, const std::vector<double>& scores,
                 Protocol protocol, size_t set);

// The pairs file: one line per comparison of the plan, in its order,
//   protocol,kind,template_set,probe_set,template,probe
// protocol "single" or "five", kind "genuine" or "impostor", the template a picture's path (for
// five views the five paths joined by ';'), the probe a picture's path. A peer's scores file is
// the same lines with the score (higher for a better match) as a seventh column, in any order.
bool WritePairs(const std::string& path, const Database& db, const Plan& plan, std::string* pError);
// The peer's score of every comparison of the plan; false with the reason in *pError when the
// file's lines are not exactly the plan's comparisons, each once, with a number.
bool ReadPeerScores(const std::string& path, const Database& db, const Plan& plan,
                    std::vector<double>& scores, std::string* pError);

}  // namespace wgeval
