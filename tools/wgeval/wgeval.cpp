// wgeval: the FVC protocol with the kit's matcher, on the synthetic database or on folders of
// pictures. Probes are given to the matcher in the 16 grey levels of a match template, as the
// client library gives them; full and small templates are measured alike. A peer matcher's
// scores of the same comparisons are measured by the same code (see protocol.h for the
// protocols and the pairs file). With --identify, identification as the server does it instead
// (see identification.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "local/matcher_adapter.h"
#include "tools/wgeval/identification.h"
#include "tools/wgeval/matching.h"
#include "tools/wgeval/metrics.h"
#include "tools/wgeval/picture_sets.h"
#include "tools/wgeval/protocol.h"
#include "tools/wgeval/report.h"

namespace {

using namespace wgeval;
using Clock = std::chrono::steady_clock;

// Printed after the problem whenever a command line is refused.
constexpr const char* kUsage =
    "usage: wgeval [--fingers N] [--impressions K] [--seed S] [--save-images DIR] [COMMON]\n"
    "       wgeval --images DIR [DIR ...] [--same-people SET,SET]... [--pairs FILE]\n"
    "              [--peer FILE --peer-name NAME [--peer-threshold T]] [COMMON]\n"
    "       wgeval --identify [--searches N] [--fingers N] [--impressions K] [--seed S]\n"
    "              [--min-score HUNDREDTHS] [--threads N]\n"
    "       wgeval --identify --images DIR [DIR ...] [--same-people SET,SET]...\n"
    "              [--min-score HUNDREDTHS] [--threads N]\n"
    "COMMON: [--min-score HUNDREDTHS] [--svg FILE] [--scores FILE] [--threads N]\n";

struct Options {
  // The synthetic database.
  int iFingers = 100;
  int iImpressions = 8;
  uint64_t uiSeed = 1;
  std::string saveImages;
  // Used only to refuse these options alongside --images, where no synthetic database is made.
  bool bSynthetic = false;  // one of its options was given
  // Folders of pictures.
  std::vector<std::string> images;
  // Pairs of set names that LoadImages resolves after every folder is loaded, so either name may
  // be any folder's set.
  std::vector<std::pair<std::string, std::string>> samePeople;
  std::string pairs, peer, peerName;
  // NAN means "not given". Any finite value, 0 included, counts as a threshold.
  double fPeerThreshold = NAN;  // none: the figures at a threshold are left out
  // Identification: searches of the first so many fingers of each set (0: all).
  bool bIdentify = false;
  size_t searches = 0;
  // Lets ParseOptions refuse these options together with --identify, whose run prints its tables
  // only.
  bool bOnlyComparisons = false;  // an option of the comparisons' protocol was given
  // Both.
  int iMinScore = kDefaultMinimumScore;
  std::string svg = "wgeval.svg";
  std::string scores;  // every score as CSV, when given
  // hardware_concurrency may report 0, so at least one thread is used.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
};

// A number is accepted only when it fills the whole text: "12" passes, while "" and "12x" fail. An
// overflow comes back from strtol as LONG_MAX or LONG_MIN, which lies outside every range used
// here, so it fails too.
bool ParseInt(const char* text, long min, long max, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && value >= min && value <= max;
}

// False with the problem set when the command line is not one wgeval takes.
bool ParseOptions(int argc, char** argv, Options& o, std::string& problem) {
  // Stores the reason and yields false, so each check can end with return refuse(...).
  const auto refuse = [&problem](const std::string& why) {
    problem = why;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--images") {
      const size_t before = o.images.size();
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o.images.push_back(argv[++i]);
      if (o.images.size() == before) return refuse("--images needs at least one folder");
      continue;
    }
    // Apart from --images, this is the only option without a value; every other option consumes
    // the next argument.
    if (arg == "--identify") {
      o.bIdentify = true;
      continue;
    }
    if (i + 1 >= argc) return refuse(arg + " needs a value");
    const char* value = argv[++i];
    long number = 0;
    const auto integer = [&](long min, long max) {
      // Yields true when the value is in range. Otherwise refuse fills in the problem, and the
      // false it returns becomes the result.
      return ParseInt(value, min, max, number) ||
             refuse(arg + " takes a whole number from " + std::to_string(min) + " to " +
                    std::to_string(max) + ", not " + value);
    };
    if (arg == "--fingers") {
      if (!integer(2, 100000)) return false;
      o.iFingers = static_cast<int>(number);
      o.bSynthetic = true;
    } else if (arg == "--impressions") {
      if (!integer(2, 1000)) return false;
      o.iImpressions = static_cast<int>(number);
      o.bSynthetic = true;
    } else if (arg == "--seed") {
      char* end = nullptr;
      o.uiSeed = std::strtoull(value, &end, 10);
      // Only an empty value or trailing characters are refused; the value is then used as the
      // 64-bit seed.
      if (*value == '\0' || *end != '\0')
        return refuse("--seed takes a whole number, not " + std::string(value));
      o.bSynthetic = true;
    } else if (arg == "--save-images") {
      o.saveImages = value;
      o.bSynthetic = true;
    } else if (arg == "--searches") {
      if (!integer(1, 100000)) return false;
      o.searches = static_cast<size_t>(number);
    } else if (arg == "--same-people") {
      const char* comma = std::strchr(value, ',');
      // Exactly one comma with a name on each side: "a,b" passes, while ",b", "a," and "a,b,c" are
      // refused.
      if (!comma || comma == value || comma[1] == '\0' || std::strchr(comma + 1, ','))
        return refuse("--same-people takes two set names joined by a comma");
      o.samePeople.emplace_back(std::string(value, comma), std::string(comma + 1));
    } else if (arg == "--pairs") {
      o.pairs = value;
      o.bOnlyComparisons = true;
    } else if (arg == "--peer") {
      o.peer = value;
      o.bOnlyComparisons = true;
    } else if (arg == "--peer-name") {
      o.peerName = value;
      o.bOnlyComparisons = true;
    } else if (arg == "--peer-threshold") {
      o.bOnlyComparisons = true;
      char* end = nullptr;
      o.fPeerThreshold = std::strtod(value, &end);
      // isfinite refuses "nan" and "inf", which strtod accepts. A stored NAN would otherwise read
      // as no threshold at all.
      if (*value == '\0' || *end != '\0' || !std::isfinite(o.fPeerThreshold))
        return refuse("--peer-threshold takes a number, not " + std::string(value));
    } else if (arg == "--min-score") {
      if (!integer(0, 65535)) return false;
      o.iMinScore = static_cast<int>(number);
    } else if (arg == "--svg") {
      o.svg = value;
      o.bOnlyComparisons = true;
    } else if (arg == "--scores") {
      o.scores = value;
      o.bOnlyComparisons = true;
    } else if (arg == "--threads") {
      if (!integer(1, 1024)) return false;
      o.threads = static_cast<unsigned>(number);
    } else {
      return refuse("unknown option " + arg);
    }
  }
  // These checks run only after every argument is read, so options may come in any order.
  if (o.bIdentify && (o.bOnlyComparisons || !o.saveImages.empty()))
    return refuse(
        "--identify prints its tables only: not with --pairs, --peer, --svg, --scores or "
        "--save-images");
  if (o.searches != 0 && !o.bIdentify) return refuse("--searches needs --identify");
  const bool images = !o.images.empty();
  if (images && o.bSynthetic)
    return refuse(
        "--fingers, --impressions, --seed and --save-images make the synthetic database: not "
        "with --images");
  if (!images && (!o.samePeople.empty() || !o.pairs.empty() || !o.peer.empty()))
    return refuse(
        "--same-people, --pairs and --peer need --images (write the synthetic database with "
        "--save-images first)");
  if (o.peer.empty() != o.peerName.empty()) return refuse("--peer and --peer-name go together");
  // The peer's name becomes the label column of the scores CSV, so a comma or line break would
  // split its rows.
  if (o.peerName.find_first_of(",\r\n") != std::string::npos)
    return refuse("the peer's name cannot hold a comma");
  if (!std::isnan(o.fPeerThreshold) && o.peer.empty())
    return refuse("--peer-threshold needs --peer");
  return true;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The mean covers templates of one protocol only. It is 0 when the plan has none, as for five
// views in a plan made without them.
double MeanBuildMs(const Plan& plan, const Enrollment& e, Protocol protocol) {
  double sum = 0;
  size_t count = 0;
  for (size_t t = 0; t < plan.templates.size(); ++t)
    if (plan.templates[t].protocol == protocol) {
      sum += e.buildMs[t];
      ++count;
    }
  return count ? sum / count : 0;
}

// The kit's scores of the plan in both forms, decided as the client library decides.
std::vector<Scored> ScoreKit(const Database& db, const Plan& plan, const Enrollment& e,
                             const Options& o, std::vector<Scoring>& timing) {
  // The 0 to 65535 range enforced in ParseOptions keeps this cast exact.
  const uint16_t minimum = static_cast<uint16_t>(o.iMinScore);
  // One Decision is shared by both forms, so both are judged at the same minimum; the score is
  // narrowed to float for ScoreExceedsMinimum.
  const Decision decision = [minimum](double s) {
    return ScoreExceedsMinimum(static_cast<float>(s), minimum);
  };
  const std::string point = std::to_string(minimum), rule = "score x 100 > " + point;
  struct Form {
    const char* title;
    const char* label;
    const std::vector<TemplateBytes>* templates;
  };
  // Full comes first, then small; callers take kit[0] as full and kit[1] as small.
  const Form forms[] = {{"full template", "full", &e.full},
                        {"small template (348 bytes)", "small", &e.small}};
  std::vector<Scored> kit;
  for (const Form& form : forms) {
    // timing gains one entry per form in kit's order, so timing[m] holds kit[m]'s match times.
    // Each Scored keeps a pointer to e.good, so e must outlive the returned vector.
    timing.push_back(ScoreAll(db, plan, *form.templates, o.threads));
    kit.push_back({form.title, form.label, rule, point, decision, timing.back().scores, &e.good});
  }
  return kit;
}

std::string TimingNote(const Scoring& s) {
  // 160 characters hold the fixed text and both times; snprintf would cut a longer text rather
  // than overrun the buffer.
  char text[160];
  std::snprintf(text, sizeof text,
                "mean match time %.3f ms taking the probe's features, %.3f ms with them kept",
                s.fFirstMs, s.fFurtherMs);
  return text;
}

Distribution PooledSingle(const Database& db, const Plan& plan, const Scored& m) {
  // The picture and the details use only the single-view scores, pooled across all sets.
  Selection s = Select(db, plan, m.scores, Protocol::kSingle, kPooled);
  // The Selection's vectors are moved, not copied. Figures are filled in afterwards because
  // Evaluate reads d's own vectors.
  Distribution d{std::move(s.genuine), std::move(s.impostor), {}};
  d.figures = Evaluate(d.genuine, d.impostor, m.decision);
  return d;
}

bool WriteOutputs(const Options& o, const Plan& plan, const std::vector<Scored>& matchers,
                  const std::vector<Distribution>& pictured) {
  // The picture is always written, to wgeval.svg unless --svg names another file; the scores file
  // is written only when asked for. The first failure stops and makes the run exit with 1.
  if (!WriteSvg(o.svg, pictured)) {
    std::fprintf(stderr, "wgeval: cannot write %s\n", o.svg.c_str());
    return false;
  }
  std::printf("\npicture: %s\n", o.svg.c_str());
  if (!o.scores.empty() && !WriteScores(o.scores, plan, matchers)) {
    std::fprintf(stderr, "wgeval: cannot write %s\n", o.scores.c_str());
    return false;
  }
  return true;
}

int RunIdentification(const Database& db, const Options& o) {
  // Enrollment must come before AddSearches, which takes e.good; only the full templates are then
  // scored.
  Identification id = GalleryOf(db);
  const Clock::time_point enrolling = Clock::now();
  const Enrollment e = EnrollAll(db, id.plan, o.threads);
  AddSearches(db, e.good, o.searches, id);
  std::printf("enrolled %zu fingers in %.1f s; %zu searches\n", id.plan.templates.size(),
              SecondsSince(enrolling), id.searches.size());
  const Clock::time_point comparing = Clock::now();
  const Scoring scoring = ScoreAll(db, id.plan, e.full, o.threads);
  std::printf("compared %zu pairs in %.1f s on %u thread%s; %s\n", id.plan.comparisons.size(),
              SecondsSince(comparing), o.threads, o.threads == 1 ? "" : "s",
              TimingNote(scoring).c_str());
  // The minimum from --min-score, which defaults to kDefaultMinimumScore.
  PrintIdentification(db, id, scoring.scores, e.good, static_cast<uint16_t>(o.iMinScore));
  return 0;
}

int RunSynthetic(const Options& o) {
  const int n = o.iFingers, k = o.iImpressions;
  std::printf("database: %d fingers x %d impressions, seed %llu\n", n, k,
              static_cast<unsigned long long>(o.uiSeed));
  const Clock::time_point made = Clock::now();
  const Database db = SyntheticDatabase(n, k, o.uiSeed, o.threads);
  // With --save-images the database is only written out, ready for a later run with --images; no
  // matching is done.
  if (!o.saveImages.empty()) {
    std::string error;
    if (!SavePictures(db, o.saveImages, &error)) {
      std::fprintf(stderr, "wgeval: %s\n", error.c_str());
      return 1;
    }
    std::printf("wrote %zu pictures to %s\n", db.pictures.size(), o.saveImages.c_str());
    return 0;
  }
  if (o.bIdentify) return RunIdentification(db, o);
  // Only the single-view protocol runs here, so build time is reported for kSingle alone.
  const Plan plan = MakePlan(db, false);
  const Enrollment e = EnrollAll(db, plan, o.threads);
  std::printf(
      "database made and enrolled in %.1f s; mean build time %.3f ms; good builds %zu of %zu\n",
      SecondsSince(made), MeanBuildMs(plan, e, Protocol::kSingle),
      static_cast<size_t>(std::count(e.good.begin(), e.good.end(), 1)), e.good.size());
  std::vector<Scoring> timing;
  const std::vector<Scored> kit = ScoreKit(db, plan, e, o, timing);
  std::vector<Distribution> pictured;
  // pictured[m] matches kit[m], so WriteSvg draws the full form dark and the small form light.
  for (size_t m = 0; m < kit.size(); ++m) {
    pictured.push_back(PooledSingle(db, plan, kit[m]));
    PrintDetails(kit[m].label + " template", pictured.back(), kit[m].point, TimingNote(timing[m]));
  }
  return WriteOutputs(o, plan, kit, pictured) ? 0 : 1;
}

// The folders' sets, told apart where they hold the same people; false when they cannot be
// read or named so.
bool LoadImages(const Options& o, Database& db) {
  std::string error;
  for (const std::string& folder : o.images)
    if (!LoadSet(folder, db, &error)) {
      std::fprintf(stderr, "wgeval: %s\n", error.c_str());
      return false;
    }
  for (const auto& [a, b] : o.samePeople)
    if (!MarkSamePeople(a, b, db, &error)) {
      std::fprintf(stderr, "wgeval: %s\n", error.c_str());
      return false;
    }
  return true;
}

int RunImages(const Options& o) {
  Database db;
  std::string error;
  // Exit code 2 marks input that cannot be read or is refused (folders, set names, peer scores); 1
  // marks output that cannot be written.
  if (!LoadImages(o, db)) return 2;
  for (const PictureSet& set : db.sets) {
    size_t pictures = 0;
    for (const Finger& finger : set.fingers) pictures += finger.impressions.size();
    std::printf("set %s: %zu fingers, %zu pictures\n", set.name.c_str(), set.fingers.size(),
                pictures);
  }
  for (const auto& [a, b] : db.samePeople)
    std::printf("same people, never impostors of each other: %s and %s\n", db.sets[a].name.c_str(),
                db.sets[b].name.c_str());

  if (o.bIdentify) return RunIdentification(db, o);
  // Both protocols run on folders. The peer's scores and the pairs file are checked and written
  // against this same plan.
  const Plan plan = MakePlan(db, true);
  std::vector<Scored> peer;
  if (!o.peer.empty()) {
    std::vector<double> scores;
    // The peer file is read before enrolling, so a file that does not match the plan is refused
    // before the costly work.
    if (!ReadPeerScores(o.peer, db, plan, scores, &error)) {
      std::fprintf(stderr, "wgeval: the peer's scores are refused: %s\n", error.c_str());
      return 2;
    }
    // Without a threshold the decision stays empty and the headings read FMR@T and FNMR@T, so the
    // operating-point columns print dashes.
    Scored m{o.peerName, o.peerName, "", "T", {}, std::move(scores), nullptr};
    if (const double t = o.fPeerThreshold; !std::isnan(t)) {
      char point[32];
      std::snprintf(point, sizeof point, "%g", t);
      m.rule = std::string("score >= ") + point;
      m.point = point;
      m.decision = [t](double s) { return s >= t; };
    }
    peer.push_back(std::move(m));
  }
  if (!o.pairs.empty()) {
    if (!WritePairs(o.pairs, db, plan, &error)) {
      std::fprintf(stderr, "wgeval: %s\n", error.c_str());
      return 1;
    }
    std::printf("pairs: %zu comparisons in %s\n", plan.comparisons.size(), o.pairs.c_str());
  }

  const Clock::time_point enrolling = Clock::now();
  const Enrollment e = EnrollAll(db, plan, o.threads);
  std::printf(
      "enrolled %zu templates in %.1f s on %u thread%s; mean build time %.3f ms (single "
      "view), %.3f ms (five views)\n",
      plan.templates.size(), SecondsSince(enrolling), o.threads, o.threads == 1 ? "" : "s",
      MeanBuildMs(plan, e, Protocol::kSingle), MeanBuildMs(plan, e, Protocol::kFive));
  const Clock::time_point comparing = Clock::now();
  std::vector<Scoring> timing;
  std::vector<Scored> matchers = ScoreKit(db, plan, e, o, timing);
  // Only the full form's times, timing[0], are shown here.
  std::printf("compared %zu pairs in each form in %.1f s; full template: %s\n",
              plan.comparisons.size(), SecondsSince(comparing), TimingNote(timing[0]).c_str());
  // Taken before the peer is appended, so the picture shows only the kit's full and small forms.
  const std::vector<Distribution> pictured = {PooledSingle(db, plan, matchers[0]),
                                              PooledSingle(db, plan, matchers[1])};
  // The peer comes after the two kit forms in every table and in the scores file.
  for (Scored& m : peer) matchers.push_back(std::move(m));
  PrintTables(db, plan, matchers);
  return WriteOutputs(o, plan, matchers, pictured) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string problem;
  if (!ParseOptions(argc, argv, o, problem)) {
    // A refused command line exits with 2, like unreadable input.
    std::fprintf(stderr, "wgeval: %s\n%s", problem.c_str(), kUsage);
    return 2;
  }
  // Any --images selects the run on folders; otherwise the synthetic database is used.
  return o.images.empty() ? RunSynthetic(o) : RunImages(o);
}
