// wgeval on folders of pictures: the kit's synthetic fingers saved as pictures and run through
// the FVC protocols and through identification, a peer's scores of the same pairs, and the
// inputs it must refuse. One test runs a real set when the real fingerprints lie beside the
// checkout.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/isolation.h"
#include "tests/support/peer_process.h"

namespace {

namespace fs = std::filesystem;

Ran Wgeval(const std::vector<std::string>& args) {
  PeerProcess process;
  EXPECT_TRUE(process.startProgram(WG_EVAL, args));
  // An evaluation compares thousands of pairs: minutes in a build under ThreadSanitizer.
  return Finish(process, 600000);
}

bool Has(const Ran& ran, const std::string& text) {
  return ran.output.find(text) != std::string::npos;
}

// One row of a table: set, failures to enroll, counts and the five rates in percent.
struct Row {
  std::string fte;
  size_t genuine = 0, impostor = 0;
  double eer = -1, fmr100 = -1, fmr1000 = -1, fmrAt = -1, fnmrAt = -1;
};
// Protocol ("single", "five"), matcher (the title before the comma) and set.
using RowKey = std::tuple<std::string, std::string, std::string>;

double Percent(const std::string& text) {
  return text == "-" ? -1 : std::stod(text);
}

std::map<RowKey, Row> Tables(const std::string& output) {
  std::map<RowKey, Row> rows;
  std::string protocol, matcher, line;
  std::istringstream in(output);
  while (std::getline(in, line)) {
    if (line.rfind("single view", 0) == 0) protocol = "single";
    if (line.rfind("five views", 0) == 0) protocol = "five";
    if (line.rfind("  ", 0) == 0 && line[2] != ' ') matcher = line.substr(2, line.find(',') - 2);
    if (line.rfind("    ", 0) != 0 || line.rfind("    set ", 0) == 0) continue;
    std::istringstream fields(line);
    std::string set, eer, fmr100, fmr1000, fmrAt, fnmrAt;
    Row row;
    fields >> set >> row.fte >> row.genuine >> row.impostor >> eer >> fmr100 >> fmr1000 >> fmrAt >>
        fnmrAt;
    row.eer = Percent(eer);
    row.fmr100 = Percent(fmr100);
    row.fmr1000 = Percent(fmr1000);
    row.fmrAt = Percent(fmrAt);
    row.fnmrAt = Percent(fnmrAt);
    rows[{protocol, matcher, set}] = row;
  }
  return rows;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << "\n";
}

// Two small sets of synthetic fingers saved as pictures: alpha (5 fingers x 8 impressions, in a
// folder named 128 as the real sets keep theirs) and beta (4 fingers x 9).
class WgevalImagesTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    alpha_ = scratch() + "/alpha/128";
    beta_ = scratch() + "/beta";
    ASSERT_EQ(
        Wgeval({"--fingers", "5", "--impressions", "8", "--seed", "3", "--save-images", alpha_})
            .status,
        0);
    ASSERT_EQ(
        Wgeval({"--fingers", "4", "--impressions", "9", "--seed", "4", "--save-images", beta_})
            .status,
        0);
  }
  std::string file(const std::string& name) const { return scratch() + "/" + name; }
  Ran images(std::vector<std::string> more) {
    std::vector<std::string> args = {"--images", alpha_, beta_, "--svg", file("scores.svg")};
    args.insert(args.end(), more.begin(), more.end());
    return Wgeval(args);
  }

  std::string alpha_, beta_;
};

TEST_F(WgevalImagesTest, SavedSyntheticFingersRunThroughBothProtocolsWithTheSyntheticFigures) {
  ASSERT_TRUE(fs::exists(alpha_ + "/101_1.pgm"));
  ASSERT_TRUE(fs::exists(beta_ + "/104_9.pgm"));
  const Ran ran = images({"--pairs", file("pairs.csv"), "--scores", file("scores.csv")});
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_TRUE(Has(ran, "set alpha: 5 fingers, 40 pictures")) << ran.output;
  EXPECT_TRUE(Has(ran, "set beta: 4 fingers, 36 pictures")) << ran.output;
  const std::map<RowKey, Row> rows = Tables(ran.output);

  struct Expected {
    const char* protocol;
    const char* set;
    size_t genuine, impostor;
    const char* templates;  // the part of the FTE column after the slash
  };
  // Single: 28 or 36 pairs per finger; impostors within a set 10 and 6, pooled 20 more across.
  // Five: 3 probes per finger; impostors 3 probes of each other finger, pooled across sets too.
  const Expected expected[] = {
      {"single", "alpha", 140, 10, "/40"},  {"single", "beta", 144, 6, "/36"},
      {"single", "pooled", 284, 36, "/76"}, {"five", "alpha", 15, 60, "/5"},
      {"five", "beta", 12, 36, "/4"},       {"five", "pooled", 27, 216, "/9"},
  };
  size_t comparisons = 0;
  for (const Expected& e : expected) {
    for (const char* matcher : {"full template", "small template (348 bytes)"}) {
      const auto row = rows.find({e.protocol, matcher, e.set});
      ASSERT_NE(row, rows.end()) << e.protocol << " " << matcher << " " << e.set << "\n"
                                 << ran.output;
      const Row& r = row->second;
      EXPECT_EQ(r.genuine, e.genuine) << e.protocol << " " << e.set;
      EXPECT_EQ(r.impostor, e.impostor) << e.protocol << " " << e.set;
      EXPECT_NE(r.fte.find(e.templates), std::string::npos) << r.fte;
      for (double rate : {r.eer, r.fmr100, r.fmr1000, r.fmrAt, r.fnmrAt}) {
        EXPECT_GE(rate, 0) << e.protocol << " " << matcher << " " << e.set;
        EXPECT_LE(rate, 100) << e.protocol << " " << matcher << " " << e.set;
      }
      EXPECT_LE(r.fmr100, r.fmr1000);
    }
    // The full template tells the kit's synthetic fingers apart. At the default minimum (about
    // one false match in a thousand) a single view of these skin-like fingers misses a good
    // share of the others; a fault would miss them all.
    const Row& full = rows.at({e.protocol, "full template", e.set});
    EXPECT_LT(full.eer, 10) << e.protocol << " " << e.set;
    EXPECT_LT(full.fnmrAt, 50) << e.protocol << " " << e.set;
    if (std::string(e.set) == "pooled") comparisons += e.genuine + e.impostor;
  }

  // The same database made in memory gives the same figures as its saved pictures.
  const Ran synthetic = Wgeval(
      {"--fingers", "5", "--impressions", "8", "--seed", "3", "--svg", file("synthetic.svg")});
  ASSERT_EQ(synthetic.status, 0) << synthetic.output;
  for (const char* form : {"full", "small"}) {
    const std::string title = std::string(form) + " template";
    const Row& r =
        rows.at({"single", form == std::string("full") ? title : title + " (348 bytes)", "alpha"});
    char figures[160];
    std::snprintf(figures, sizeof figures, "%s: 140 genuine, 10 impostor comparisons\n  EER %.2f%%",
                  title.c_str(), r.eer);
    EXPECT_TRUE(Has(synthetic, figures)) << figures << "\n" << synthetic.output;
  }

  // The pairs file: every comparison of the run once, pictures that exist.
  const std::vector<std::string> pairs = Lines(file("pairs.csv"));
  EXPECT_EQ(pairs.size(), comparisons);
  EXPECT_EQ(std::set<std::string>(pairs.begin(), pairs.end()).size(), pairs.size());
  for (const std::string& line : {pairs.front(), pairs.back()}) {
    const std::vector<std::string> fields = Split(line, ',');
    ASSERT_EQ(fields.size(), 6u) << line;
    const std::vector<std::string> views = Split(fields[4], ';');
    EXPECT_EQ(views.size(), fields[0] == "five" ? 5u : 1u) << line;
    for (const std::string& path : views) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(fields[5])) << line;
  }
  EXPECT_EQ(pairs.front(),
            "single,genuine,alpha,alpha," + alpha_ + "/101_1.pgm," + alpha_ + "/101_2.pgm");
  EXPECT_EQ(pairs.back().rfind("five,impostor,beta,beta,", 0), 0u) << pairs.back();
  // Every comparison scored in both forms.
  EXPECT_EQ(Lines(file("scores.csv")).size(), 2 * comparisons);

  // Sets of the same people are never impostors of each other.
  const std::map<RowKey, Row> apart = Tables(images({"--same-people", "beta,alpha"}).output);
  EXPECT_EQ(apart.at({"single", "full template", "pooled"}).impostor, 16u);
  EXPECT_EQ(apart.at({"five", "full template", "pooled"}).impostor, 96u);
}

// One row of the identification table: the gallery it was searched in, the searches, and the
// four rates in percent.
struct Searched {
  size_t gallery = 0, searches = 0;
  double rankOne = -1, right = -1, wrong = -1, falseId = -1;
};

std::map<std::string, Searched> IdentificationRows(const std::string& output) {
  std::map<std::string, Searched> rows;
  std::istringstream in(output);
  bool table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("    searched set", 0) == 0) {
      table = true;
      continue;
    }
    if (!table || line.rfind("    ", 0) != 0) {
      table = false;
      continue;
    }
    std::istringstream fields(line);
    std::string set, rankOne, right, wrong, falseId;
    Searched row;
    fields >> set >> row.gallery >> row.searches >> rankOne >> right >> wrong >> falseId;
    row.rankOne = Percent(rankOne);
    row.right = Percent(right);
    row.wrong = Percent(wrong);
    row.falseId = Percent(falseId);
    rows[set] = row;
  }
  return rows;
}

// Every finger's first impression makes the gallery; every other impression is searched in it,
// once with its own template there and once without. Sets of the same people are searched
// apart; options that belong to the comparisons' protocols are refused.
TEST_F(WgevalImagesTest, IdentificationSearchesEveryOtherImpressionInTheGalleryOfFirstOnes) {
  const Ran ran = Wgeval({"--identify", "--images", alpha_, beta_});
  ASSERT_EQ(ran.status, 0) << ran.output;
  ASSERT_TRUE(Has(ran, "(9 of 9 built)")) << ran.output;
  std::map<std::string, Searched> rows = IdentificationRows(ran.output);
  ASSERT_EQ(rows.size(), 3u) << ran.output;
  EXPECT_EQ(rows["alpha"].searches, 5u * 7);
  EXPECT_EQ(rows["beta"].searches, 4u * 8);
  EXPECT_EQ(rows["pooled"].searches, 5u * 7 + 4u * 8);
  for (const auto& [set, row] : rows) {
    EXPECT_EQ(row.gallery, 9u) << set;
    EXPECT_GE(row.rankOne, row.right) << set;
    // Nine unlike fingers: the right template is found far more often than a stranger is taken
    // for somebody.
    EXPECT_GT(row.right, 50) << set;
    EXPECT_LT(row.falseId, 10) << set;
    EXPECT_LT(row.wrong, 10) << set;
  }
  EXPECT_TRUE(Has(ran, "          70 ")) << ran.output;

  rows = IdentificationRows(
      Wgeval({"--identify", "--images", alpha_, beta_, "--same-people", "alpha,beta"}).output);
  EXPECT_EQ(rows["alpha"].gallery, 5u);
  EXPECT_EQ(rows["beta"].gallery, 4u);
  EXPECT_EQ(rows["pooled"].searches, 5u * 7 + 4u * 8);

  const Ran fewer = Wgeval(
      {"--identify", "--searches", "2", "--fingers", "5", "--impressions", "3", "--seed", "3"});
  ASSERT_EQ(fewer.status, 0) << fewer.output;
  EXPECT_EQ(IdentificationRows(fewer.output)["pooled"].searches, 2u * 2) << fewer.output;

  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--identify", "--images", alpha_, "--svg", file("x.svg")},
       "--identify prints its tables only"},
      {{"--images", alpha_, "--searches", "3"}, "--searches needs --identify"},
  };
  for (const auto& [args, says] : refused) {
    const Ran bad = Wgeval(args);
    EXPECT_EQ(bad.status, 2) << says;
    EXPECT_TRUE(Has(bad, says)) << bad.output;
  }
}

TEST_F(WgevalImagesTest, APeersScoresOfTheSamePairsAreMeasuredAndOtherPairsAreRefused) {
  ASSERT_EQ(images({"--pairs", file("pairs.csv")}).status, 0);
  const std::vector<std::string> pairs = Lines(file("pairs.csv"));
  // Genuine pairs score 40, impostors 10, except one impostor of alpha at 40: in any order.
  std::vector<std::string> scored;
  bool raised = false;
  for (const std::string& line : pairs) {
    const bool impostor = line.find(",impostor,") != std::string::npos;
    const bool raise = !raised && impostor && line.rfind("single,impostor,alpha,alpha,", 0) == 0;
    raised = raised || raise;
    scored.push_back(line + (impostor && !raise ? ",10" : ",40"));
  }
  std::reverse(scored.begin(), scored.end());
  WriteLines(file("peer.csv"), scored);
  const Ran ran =
      images({"--peer", file("peer.csv"), "--peer-name", "libfprint", "--peer-threshold", "40"});
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_TRUE(Has(ran, "libfprint, a match when score >= 40")) << ran.output;
  const std::map<RowKey, Row> rows = Tables(ran.output);
  // A score at the peer's threshold matches: no genuine pair fails, one alpha impostor in ten
  // passes; the EER lies between the two thresholds.
  const Row& alpha = rows.at({"single", "libfprint", "alpha"});
  EXPECT_EQ(alpha.fte, "-");
  EXPECT_DOUBLE_EQ(alpha.fnmrAt, 0);
  EXPECT_DOUBLE_EQ(alpha.fmrAt, 10);
  EXPECT_DOUBLE_EQ(alpha.eer, 5);
  EXPECT_DOUBLE_EQ(alpha.fmr100, 100);
  const Row& five = rows.at({"five", "libfprint", "pooled"});
  EXPECT_EQ(five.genuine, 27u);
  EXPECT_DOUBLE_EQ(five.eer, 0);
  EXPECT_DOUBLE_EQ(five.fmrAt, 0);

  std::vector<std::string> missing(scored.begin() + 1, scored.end());
  std::vector<std::string> repeated = scored;
  repeated.push_back(scored[3]);
  std::vector<std::string> foreign = scored;
  foreign[0] = "single,genuine,alpha,alpha," + alpha_ + "/101_1.pgm," + alpha_ + "/102_1.pgm,40";
  std::vector<std::string> word = scored;
  word[0] = word[0].substr(0, word[0].rfind(',')) + ",high";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string says;
  };
  const Case refused[] = {
      {"a pair left out", missing,
       "of the run's " + std::to_string(pairs.size()) +
           " comparisons without a score, the first: " + scored[0].substr(0, scored[0].rfind(','))},
      {"a pair twice", repeated, "scores the comparison of line 4 again"},
      {"a pair the run does not make", foreign, "line 1: not a comparison of this run"},
      {"a score that is no number", word, "line 1: the score \"high\" is not a number"},
  };
  for (const Case& c : refused) {
    WriteLines(file("bad.csv"), c.lines);
    const Ran bad = images({"--peer", file("bad.csv"), "--peer-name", "libfprint"});
    EXPECT_EQ(bad.status, 2) << c.name;
    EXPECT_TRUE(Has(bad, "wgeval: the peer's scores are refused: ")) << c.name << bad.output;
    EXPECT_TRUE(Has(bad, c.says)) << c.name << "\n" << bad.output;
  }
}

// A PGM of any size, grey levels 0 to 255.
void WritePgm(const std::string& path, int width, int height) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << " " << height << "\n255\n";
  out << std::string(static_cast<size_t>(width) * height, '\x80');
}

TEST_F(WgevalImagesTest, AFolderWithAPictureOfAnotherSizeOrNoPicturesIsRefused) {
  struct Case {
    const char* name;
    int width, height;  // of a picture put into a copy of alpha; 0: an empty folder
    std::string says;
  };
  const Case refused[] = {
      {"smaller", 64, 64, "/103_2.pgm: the picture is 64 x 64 pixels, the sensor's are 128 x 128"},
      {"wider", 160, 128, "the picture is 160 x 128 pixels"},
      {"empty", 0, 0, " holds no pictures named FINGER_IMPRESSION.pgm or .bmp"},
  };
  for (const Case& c : refused) {
    const std::string folder = file(c.name);
    fs::create_directories(folder);
    if (c.width > 0) {
      fs::copy(alpha_, folder, fs::copy_options::overwrite_existing);
      WritePgm(folder + "/103_2.pgm", c.width, c.height);
    }
    const Ran ran = Wgeval({"--images", folder, "--svg", file("refused.svg")});
    EXPECT_EQ(ran.status, 2) << c.name;
    EXPECT_TRUE(Has(ran, "wgeval: " + folder)) << c.name << "\n" << ran.output;
    EXPECT_TRUE(Has(ran, c.says)) << c.name << "\n" << ran.output;
  }
}

// The real sets (FVC2000 and FVC2002 "B" sets cut to 128 x 128 windows) are no part of the
// project; they lie beside the checkout on the machines that have them.
class WgevalRealSetTest : public IsolatedTest {};

TEST_F(WgevalRealSetTest, ARealSetRunsThroughBothProtocols) {
  const std::string set = std::string(WG_FINGERPRINTS) + "/fvc2000_db1_b/128";
  if (!fs::is_directory(set)) GTEST_SKIP() << "no real fingerprints at " << set << ": skipped";
  const Ran ran =
      Wgeval({"--images", set, "--svg", scratch() + "/real.svg", "--pairs", scratch() + "/p.csv"});
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_TRUE(Has(ran, "set fvc2000_db1_b: 10 fingers, 80 pictures")) << ran.output;
  const std::map<RowKey, Row> rows = Tables(ran.output);
  for (const char* matcher : {"full template", "small template (348 bytes)"}) {
    const Row& single = rows.at({"single", matcher, "fvc2000_db1_b"});
    EXPECT_EQ(single.genuine, 280u);
    EXPECT_EQ(single.impostor, 45u);
    EXPECT_NE(single.fte.find("/80"), std::string::npos) << single.fte;
    const Row& five = rows.at({"five", matcher, "fvc2000_db1_b"});
    EXPECT_EQ(five.genuine, 30u);
    EXPECT_EQ(five.impostor, 270u);
    EXPECT_NE(five.fte.find("/10"), std::string::npos) << five.fte;
    for (const Row* r : {&single, &five}) {
      EXPECT_GE(r->eer, 0);
      EXPECT_LE(r->eer, 100);
    }
  }
  EXPECT_EQ(Lines(scratch() + "/p.csv").size(), 280u + 45u + 30u + 270u);
}

}  // namespace
