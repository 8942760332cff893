/*
 * Gathers the pictures of a run into one Database: sets read from folders or a synthetic set made
 * in memory, plus writing pictures back to disk and marking sets that share people. Every picture
 * sits once in Database::pictures. A set's fingers map impression numbers to indices there, and
 * each picture keeps its set's index, so LoadSet gives its pictures the index the set receives
 * when it is pushed last. Set names from SetName must be distinct, since findSet and
 * MarkSamePeople look sets up by name.
 */
#include "tools/wgeval/picture_sets.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>

#include "fingers/picture_file.h"
#include "tools/wgeval/parallel.h"

namespace wgeval {
namespace fs = std::filesystem;

namespace {

// FVC numbers fingers from 101 and impressions from 1.
constexpr int kFirstFinger = 101;

// The number of a name made of decimal digits only, or -1.
int NumberOf(const std::string& digits) {
  // At most six digits keeps std::stoi within int; leading zeros pass, so 007 reads as 7.
  if (digits.empty() || digits.size() > 6) return -1;
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return -1;
  return std::stoi(digits);
}

// Finger and impression of a file named FINGER_IMPRESSION.pgm or .bmp (in any case); false for
// any other file, which the folder may hold beside the pictures.
bool PictureName(const fs::path& file, int& finger, int& impression) {
  // Lowered first, so .PGM and .Bmp count too.
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".pgm" && extension != ".bmp") return false;
  const std::string stem = file.stem().string();
  // Split at the first underscore: 12_3_4 leaves 3_4, which is not all digits, so the file is
  // rejected.
  const size_t underscore = stem.find('_');
  if (underscore == std::string::npos) return false;
  finger = NumberOf(stem.substr(0, underscore));
  impression = NumberOf(stem.substr(underscore + 1));
  return finger >= 0 && impression >= 0;
}

// Always .pgm, with numbers free of leading zeros, whatever the picture's own file was called.
std::string PictureFileName(const Picture& picture) {
  return std::to_string(picture.iFinger) + "_" + std::to_string(picture.iImpression) + ".pgm";
}

}  // namespace

bool Database::arePeopleApart(size_t a, size_t b) const {
  // A set is never apart from itself, and a pair marks both orders.
  return a != b && std::none_of(samePeople.begin(), samePeople.end(), [&](const auto& pair) {
           return (pair.first == a && pair.second == b) || (pair.first == b && pair.second == a);
         });
}

size_t Database::findSet(const std::string& name) const {
  for (size_t s = 0; s < sets.size(); ++s)
    if (sets[s].name == name) return s;
  return SIZE_MAX;
}

std::string SetName(const std::string& folder) {
  // A trailing slash leaves an empty filename, so step up once: sets/DB1/128/ goes to
  // sets/DB1/128, then past 128 to sets/DB1, naming the set DB1.
  fs::path path = fs::absolute(folder).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  if (path.filename() == "128") path = path.parent_path();
  return path.filename().string();
}

bool LoadSet(const std::string& folder, Database& db, std::string* pError) {
  PictureSet set;
  set.name = SetName(folder);
  if (db.findSet(set.name) != SIZE_MAX) {
    *pError = "two folders hold a set named " + set.name;
    return false;
  }
  std::error_code failure;
  fs::directory_iterator entries(folder, failure);
  if (failure) {
    *pError = "cannot read the folder " + folder + ": " + failure.message();
    return false;
  }
  // Finger, then impression: the pictures in the order the protocols take them.
  std::map<std::pair<int, int>, fs::path> found;
  for (const fs::directory_entry& entry : entries) {
    int finger = 0, impression = 0;
    if (!PictureName(entry.path().filename(), finger, impression)) continue;
    // A clash comes from two files with the same numbers, e.g. 1_2.pgm and 1_02.bmp.
    const auto [at, added] = found.emplace(std::make_pair(finger, impression), entry.path());
    if (!added) {
      *pError = folder + " holds impression " + std::to_string(impression) + " of finger " +
                std::to_string(finger) + " twice: " + at->second.filename().string() + " and " +
                entry.path().filename().string();
      return false;
    }
  }
  if (found.empty()) {
    *pError = folder + " holds no pictures named FINGER_IMPRESSION.pgm or .bmp";
    return false;
  }
  // The index the set will have once it is pushed at the end, given to its pictures beforehand.
  const size_t setIndex = db.sets.size();
  for (const auto& [numbers, path] : found) {
    Picture picture;
    picture.path = path.string();
    picture.set = setIndex;
    picture.iFinger = numbers.first;
    picture.iImpression = numbers.second;
    std::string reason;
    std::optional<wg_fingers::Image> image = wg_fingers::ReadPicture(picture.path, &reason);
    if (!image) {
      *pError = picture.path + ": " + reason;
      return false;
    }
    picture.image = *image;
    // found is sorted by finger, so a new Finger starts whenever the number changes and fingers
    // end up in ascending order.
    if (set.fingers.empty() || set.fingers.back().iNumber != picture.iFinger)
      set.fingers.push_back({picture.iFinger, {}});
    set.fingers.back().impressions[picture.iImpression] = db.pictures.size();
    db.pictures.push_back(std::move(picture));
  }
  db.sets.push_back(std::move(set));
  return true;
}

Database SyntheticDatabase(int iFingers, int iImpressions, uint64_t uiSeed, unsigned threads) {
  Database db;
  db.sets.push_back({"synthetic", {}});
  // Pictures are laid out finger-major: with 3 impressions, finger index 2's third picture is at 2
  // x 3 + 2 = 8. The vector is sized now so the threads only fill existing slots.
  db.pictures.resize(static_cast<size_t>(iFingers) * iImpressions);
  for (int f = 0; f < iFingers; ++f) {
    Finger finger{kFirstFinger + f, {}};
    for (int i = 0; i < iImpressions; ++i) {
      const size_t at = static_cast<size_t>(f) * iImpressions + i;
      db.pictures[at].iFinger = finger.iNumber;
      db.pictures[at].iImpression = i + 1;
      finger.impressions[i + 1] = at;
    }
    db.sets[0].fingers.push_back(std::move(finger));
  }
  // Each finger's images depend only on the seed and its index, so the result is the same for any
  // thread count; each task writes only its own finger's pictures.
  ParallelFor(static_cast<size_t>(iFingers), threads, [&](size_t f) {
    const wg_fingers::Master master =
        wg_fingers::MakeMaster(wg_fingers::FingerSeed(uiSeed, static_cast<uint32_t>(f)));
    for (const auto& [impression, at] : db.sets[0].fingers[f].impressions)
      db.pictures[at].image =
          wg_fingers::MakeImpression(master, static_cast<uint32_t>(impression - 1));
  });
  return db;
}

bool SavePictures(const Database& db, const std::string& folder, std::string* pError) {
  std::error_code failure;
  fs::create_directories(folder, failure);
  if (failure) {
    *pError = "cannot make the folder " + folder + ": " + failure.message();
    return false;
  }
  for (const Picture& picture : db.pictures) {
    const std::string path = (fs::path(folder) / PictureFileName(picture)).string();
    if (!wg_fingers::WritePgm(path, picture.image)) {
      *pError = "cannot write " + path;
      return false;
    }
  }
  return true;
}

bool MarkSamePeople(const std::string& a, const std::string& b, Database& db, std::string* pError) {
  // Unknown names and a set paired with itself are refused; marking a pair twice adds a second
  // entry, which arePeopleApart treats like one.
  const size_t first = db.findSet(a), second = db.findSet(b);
  if (first == SIZE_MAX || second == SIZE_MAX || first == second) {
    *pError = "--same-people " + a + "," + b + ": name two different sets of this run";
    return false;
  }
  db.samePeople.emplace_back(first, second);
  return true;
}

}  // namespace wgeval
