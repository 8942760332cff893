// The pictures a test runs on: sets of fingers, each finger with its numbered impressions. A set
// is a folder of 128 x 128 pictures named FINGER_IMPRESSION.pgm (or .bmp), as the FVC databases
// name theirs, or the synthetic database made in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fingers/synthetic_finger.h"

namespace wgeval {

struct Picture {
  std::string path;  // empty for a synthetic picture
  size_t set = 0;
  int iFinger = 0, iImpression = 0;
  wg_fingers::Image image;
};

struct Finger {
  int iNumber = 0;
  std::map<int, size_t> impressions;  // impression number: picture
};

struct PictureSet {
  std::string name;
  std::vector<Finger> fingers;  // by number
};

struct Database {
  std::vector<Picture> pictures;
  std::vector<PictureSet> sets;
  // Sets of the same people: prints of one set's finger may be of a finger of the other.
  std::vector<std::pair<size_t, size_t>> samePeople;

  bool arePeopleApart(size_t a, size_t b) const;
  // The set of that name, or SIZE_MAX.
  size_t findSet(const std::string& name) const;
};

// The name of the set in the folder: the folder's own name, or its parent's when the folder is
// named "128" (a set's 128 x 128 windows beside its other forms).
std::string SetName(const std::string& folder);
// Adds the set in the folder; false with the reason in *pError for a folder that cannot be
// read, holds no pictures, holds a picture twice or a picture that is not 128 x 128 grey.
bool LoadSet(const std::string& folder, Database& db, std::string* pError);

// Marks the sets named a and b as sets of the same people; false with the reason in *pError when
// they are not two different sets of the database.
bool MarkSamePeople(const std::string& a, const std::string& b, Database& db, std::string* pError);

// The standard synthetic database as one set named "synthetic", fingers numbered from 101 and
// impressions from 1 as FVC numbers them; the masters are made on `threads` threads.
Database SyntheticDatabase(int iFingers, int iImpressions, uint64_t uiSeed, unsigned threads);
// Writes every picture of the database as FINGER_IMPRESSION.pgm into the folder, made when
// missing; false with the reason in *pError.
bool SavePictures(const Database& db, const std::string& folder, std::string* pError);

}  // namespace wgeval
