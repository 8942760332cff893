// The enrolled fingers as the matching needs them, held in memory by the server: opened once,
// when the store is opened or a finger is added (here or, with a shared store, on another
// workstation), so that a search never waits for the store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One enrolled finger: the store's number for it (fingers are held in the order of these),
// whose it is, the matcher template of its record, and where the simulated sensor took it from,
// so that it can present the same finger again.
struct EnrolledFinger {
  int64_t id = 0;
  std::string userId;
  int16_t finger = 0;
  std::string source;
  std::vector<uint8_t> matcherTemplate;
};
// Every enrolled finger, oldest enrollment first. A gallery handed out never changes: a change
// of the store makes a new one, so a long comparison runs on a consistent set without holding
// the store.
using Gallery = std::vector<std::shared_ptr<const EnrolledFinger>>;

// A finger as the store keeps it, its record still sealed.
struct SealedFinger {
  int64_t id = 0;
  std::string userId;
  int16_t finger = 0;
  std::string source;
  std::vector<uint8_t> record;
};
// Opens the records on every core, as a store is loaded: the fingers follow in `sealed`'s order.
// A finger's template stays empty (and matches nothing) when its record does not open, which is
// traced: the store is the site's to edit.
void OpenFingers(const std::vector<SealedFinger>& sealed, Gallery* fingers);
// The matcher template inside a sealed record, opened in a private copy that is wiped after.
bool MatcherTemplateOf(const uint8_t* record, size_t size, std::vector<uint8_t>* matcherTemplate);

// What a change of the store did to its fingers.
struct FingerChange {
  Gallery added;
  std::vector<int64_t> removed;
};

// The current gallery, swapped whole under a lock of its own: the request loop, the capture
// worker and a shared store's listener all read or change it.
class GalleryKeeper {
 public:
  std::shared_ptr<const Gallery> current() const;
  // Removes, then adds, by number: a finger removed and added in one change (its row was
  // rewritten) is replaced. A finger held already is not added twice and one not held is not
  // missed, so that a change heard of twice (made here, then announced by the store) is
  // applied once.
  void apply(const FingerChange& change);
  // Everything at once: the gallery becomes exactly `fingers`.
  void replace(Gallery fingers);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const Gallery> gallery_ = std::make_shared<const Gallery>();
};
