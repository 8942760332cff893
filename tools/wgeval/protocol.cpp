/*
 * Builds the verification plan and carries it to and from a peer matcher as text. MakePlan always
 * adds single-view comparisons and, when asked, five-view templates with their probes. Select then
 * sorts one protocol's scores, pooled or of one set, into genuine and impostor. WritePairs writes
 * one line per comparison, and ReadPeerScores finds each comparison again by that same PairLine
 * text with a score appended, so both refuse names holding a separator.
 */
#include "tools/wgeval/protocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace wgeval {
namespace {

// What a line of the pairs file is split at; no set name or path may hold them.
constexpr const char* kSeparators = ",;\r\n";

// A five-view finger has all of impressions 1 to 8.
bool TakesFiveViews(const Finger& finger) {
  for (int i = kFirstView; i <= kLastProbe; ++i)
    if (finger.impressions.count(i) == 0) return false;
  return true;
}

// Template p is picture p, which lets the adds below pass picture indices as template indices.
void AddSingle(const Database& db, Plan& plan) {
  // One template per picture, in the order of the pictures.
  for (size_t p = 0; p < db.pictures.size(); ++p)
    plan.templates.push_back({Protocol::kSingle, db.pictures[p].set, {p}});
  const auto add = [&](Kind kind, size_t templ, size_t probe) {
    plan.comparisons.push_back({Protocol::kSingle, kind, templ, probe});
  };
  // Adds every unordered pair of a finger's impressions once, the lower number as template: 4
  // impressions give 6 genuine comparisons.
  for (const PictureSet& set : db.sets)
    for (const Finger& finger : set.fingers)
      for (auto i = finger.impressions.begin(); i != finger.impressions.end(); ++i)
        for (auto j = std::next(i); j != finger.impressions.end(); ++j)
          add(Kind::kGenuine, i->second, j->second);
  const auto first = [](const Finger& finger) { return finger.impressions.begin()->second; };
  // Impostors use first impressions only, each pair of fingers in a set once: 10 fingers give 45.
  for (const PictureSet& set : db.sets)
    for (size_t f = 0; f < set.fingers.size(); ++f)
      for (size_t g = f + 1; g < set.fingers.size(); ++g)
        add(Kind::kImpostor, first(set.fingers[f]), first(set.fingers[g]));
  // Across sets only pairs marked apart are compared, each pair once since a comes before b.
  for (size_t a = 0; a < db.sets.size(); ++a)
    for (size_t b = a + 1; b < db.sets.size(); ++b) {
      if (!db.arePeopleApart(a, b)) continue;
      for (const Finger& f : db.sets[a].fingers)
        for (const Finger& g : db.sets[b].fingers) add(Kind::kImpostor, first(f), first(g));
    }
}

void AddFive(const Database& db, Plan& plan) {
  struct Enrolled {
    size_t templ;
    size_t set;
    const Finger* pFinger;
  };
  std::vector<Enrolled> enrolled;
  for (size_t s = 0; s < db.sets.size(); ++s)
    for (const Finger& finger : db.sets[s].fingers) {
      // A finger missing any of the impressions is left out of the five-view protocol.
      if (!TakesFiveViews(finger)) continue;
      TemplateSource source{Protocol::kFive, s, {}};
      for (int i = kFirstView; i <= kLastView; ++i)
        source.views.push_back(finger.impressions.at(i));
      // The template's index is taken before the push, since plan.templates already holds the
      // single-view ones.
      enrolled.push_back({plan.templates.size(), s, &finger});
      plan.templates.push_back(std::move(source));
    }
  const auto addProbes = [&](Kind kind, size_t templ, const Finger& finger) {
    for (int i = kFirstProbe; i <= kLastProbe; ++i)
      plan.comparisons.push_back({Protocol::kFive, kind, templ, finger.impressions.at(i)});
  };
  for (const Enrolled& e : enrolled) addProbes(Kind::kGenuine, e.templ, *e.pFinger);
  // Within a set any other finger counts; across sets only sets apart count, as arePeopleApart
  // alone would reject the same set. Each ordered pair is taken, so two fingers are compared both
  // ways, each with all its probes.
  for (const Enrolled& e : enrolled)
    for (const Enrolled& other : enrolled)
      if (other.set == e.set ? other.pFinger != e.pFinger : db.arePeopleApart(e.set, other.set))
        addProbes(Kind::kImpostor, e.templ, *other.pFinger);
}

bool Nameable(const std::string& text, const std::string& what, std::string* pError) {
  if (text.find_first_of(kSeparators) == std::string::npos) return true;
  *pError = what + " \"" + text + "\" holds a comma, a semicolon or a line end, which the " +
            "pairs file cannot carry";
  return false;
}

bool AllNameable(const Database& db, std::string* pError) {
  for (const PictureSet& set : db.sets)
    if (!Nameable(set.name, "the set name", pError)) return false;
  for (const Picture& picture : db.pictures)
    if (!Nameable(picture.path, "the path", pError)) return false;
  return true;
}

std::string PairLine(const Database& db, const Plan& plan, const Comparison& c) {
  const TemplateSource& source = plan.templates[c.templ];
  std::string views;
  // Views are joined by semicolons and the fields by commas; kSeparators keeps both out of names.
  for (size_t view : source.views) views += (views.empty() ? "" : ";") + db.pictures[view].path;
  const Picture& probe = db.pictures[c.probe];
  return std::string(ProtocolName(c.protocol)) + "," + KindName(c.kind) + "," +
         db.sets[source.set].name + "," + db.sets[probe.set].name + "," + views + "," + probe.path;
}

// A whole decimal number, nothing before or after it.
bool ParseScore(const std::string& text, double& score) {
  // A leading space is refused because strtod would skip it.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // Cleared so an out-of-range value shows as ERANGE; trailing text, infinity and NaN are refused,
  // while 1e3 passes.
  errno = 0;
  score = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(score);
}

}  // namespace

const char* ProtocolName(Protocol protocol) {
  return protocol == Protocol::kSingle ? "single" : "five";
}

const char* KindName(Kind kind) {
  return kind == Kind::kGenuine ? "genuine" : "impostor";
}

Plan MakePlan(const Database& db, bool bFiveViews) {
  Plan plan;
  AddSingle(db, plan);
  if (bFiveViews) AddFive(db, plan);
  return plan;
}

Selection Select(const Database& db, const Plan& plan, const std::vector<double>& scores,
                 Protocol protocol, size_t set) {
  Selection selection;
  for (size_t i = 0; i < plan.comparisons.size(); ++i) {
    const Comparison& c = plan.comparisons[i];
    if (c.protocol != protocol) continue;
    // A single set takes only comparisons whose template and probe both lie in it, so cross-set
    // impostors appear only when pooled.
    if (set != kPooled && (plan.templates[c.templ].set != set || db.pictures[c.probe].set != set))
      continue;
    (c.kind == Kind::kGenuine ? selection.genuine : selection.impostor).push_back(scores[i]);
  }
  return selection;
}

bool WritePairs(const std::string& path, const Database& db, const Plan& plan,
                std::string* pError) {
  if (!AllNameable(db, pError)) return false;
  FILE* out = std::fopen(path.c_str(), "w");
  // The loop stops at the first failed write; a failing fclose also counts, as buffered lines are
  // written there.
  bool written = out != nullptr;
  for (size_t i = 0; written && i < plan.comparisons.size(); ++i)
    written = std::fprintf(out, "%s\n", PairLine(db, plan, plan.comparisons[i]).c_str()) > 0;
  if (out && std::fclose(out) != 0) written = false;
  if (!written) *pError = "cannot write " + path;
  return written;
}

bool ReadPeerScores(const std::string& path, const Database& db, const Plan& plan,
                    std::vector<double>& scores, std::string* pError) {
  if (!AllNameable(db, pError)) return false;
  std::ifstream in(path);
  if (!in) {
    *pError = "cannot read " + path;
    return false;
  }
  std::unordered_map<std::string, size_t> comparisons;
  for (size_t i = 0; i < plan.comparisons.size(); ++i)
    comparisons.emplace(PairLine(db, plan, plan.comparisons[i]), i);
  // Line numbers begin at 1, so 0 can mean unscored.
  std::vector<size_t> lineOf(plan.comparisons.size(), 0);  // 0: not scored yet
  scores.assign(plan.comparisons.size(), 0);
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped but still counted, so reported numbers match the file.
    if (line.empty()) continue;
    const std::string where = path + " line " + std::to_string(number) + ": ";
    // Takes the last comma, since the comparison text itself holds commas; what follows is the
    // score.
    const size_t comma = line.rfind(',');
    const auto found =
        comma == std::string::npos ? comparisons.end() : comparisons.find(line.substr(0, comma));
    if (found == comparisons.end()) {
      *pError = where + "not a comparison of this run: " + line;
      return false;
    }
    if (lineOf[found->second] != 0) {
      *pError = where + "scores the comparison of line " + std::to_string(lineOf[found->second]) +
                " again";
      return false;
    }
    // Parsed straight into the comparison's slot; lineOf is set only once the score has parsed.
    if (!ParseScore(line.substr(comma + 1), scores[found->second])) {
      *pError = where + "the score \"" + line.substr(comma + 1) + "\" is not a number";
      return false;
    }
    lineOf[found->second] = number;
  }
  // Any unscored comparison fails the read, reporting how many are missing and the first of them
  // in plan order.
  for (size_t i = 0; i < plan.comparisons.size(); ++i) {
    if (lineOf[i] != 0) continue;
    const size_t missing = static_cast<size_t>(std::count(lineOf.begin(), lineOf.end(), 0));
    *pError = path + " leaves " + std::to_string(missing) + " of the run's " +
              std::to_string(plan.comparisons.size()) +
              " comparisons without a score, the first: " + PairLine(db, plan, plan.comparisons[i]);
    return false;
  }
  return true;
}

}  // namespace wgeval
