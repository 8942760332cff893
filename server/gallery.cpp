/*
 * Opens sealed finger records into matcher templates, spreading the work across threads, and keeps
 * the gallery as an unchanging vector sorted by store number. GalleryKeeper hands out the current
 * gallery under its lock. apply builds a new sorted vector from the old one plus a change, and
 * replace installs a whole new set; both swap in only the pointer. Readers holding an older
 * gallery keep it unchanged.
 */
#include "server/gallery.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "local/template_record.h"
#include "shared/trace.h"

namespace {

// The single ordering used by sort, lower_bound, unique and inplace_merge, so all of them agree on
// the order.
bool ById(const std::shared_ptr<const EnrolledFinger>& a,
          const std::shared_ptr<const EnrolledFinger>& b) {
  return a->id < b->id;
}

// A finger whose record does not open is still returned, with an empty template.
std::shared_ptr<const EnrolledFinger> OpenedFinger(const SealedFinger& sealed) {
  auto enrolled = std::make_shared<EnrolledFinger>();
  enrolled->id = sealed.id;
  enrolled->userId = sealed.userId;
  enrolled->finger = sealed.finger;
  enrolled->source = sealed.source;
  if (!MatcherTemplateOf(sealed.record.data(), sealed.record.size(), &enrolled->matcherTemplate)) {
    TraceMsg(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_WARNING,
             "User store: a finger's record does not open, it will not match", nullptr);
  }
  return enrolled;
}

}  // namespace

bool MatcherTemplateOf(const uint8_t* record, size_t size, std::vector<uint8_t>* matcherTemplate) {
  // The record's own first block says how long it is: it is read from a buffer of the largest
  // record's size, so that a short blob cannot make the opening read past it.
  uint8_t sealed[WG_REFERENCE_TEMPLATE_SIZE] = {};
  uint8_t plain[WG_REFERENCE_TEMPLATE_SIZE];
  int16_t type = 0;
  uint16_t plainSize = 0;
  // A record of no bytes (another program may leave one in the store) opens to nothing.
  if (size == 0 || size > sizeof sealed) return false;
  memcpy(sealed, record, size);
  // The opened size must equal the blob's size, so a blob with trailing bytes or a truncated
  // record is refused.
  if (!OpenTemplateRecordCopy(sealed, plain, &type, &plainSize) || plainSize != size) {
    return false;
  }
  // Any type other than the full reference type is read at the small template size.
  size_t length =
      type == WG_REFERENCE_TEMPLATE_TYPE ? kMatcherTemplateSize : kSmallMatcherTemplateSize;
  matcherTemplate->assign(plain + kRecMatcherTemplate, plain + kRecMatcherTemplate + length);
  explicit_bzero(plain, sizeof plain);
  return true;
}

void OpenFingers(const std::vector<SealedFinger>& sealed, Gallery* fingers) {
  // New fingers go after those already in `fingers`, and the index into `sealed` maps to first +
  // i.
  size_t first = fingers->size();
  fingers->resize(first + sealed.size());
  std::atomic<size_t> next{0};
  auto open = [&] {
    // The shared atomic counter hands out each index exactly once, so each finger is opened by one
    // thread only.
    for (size_t i; (i = next.fetch_add(1)) < sealed.size();) {
      (*fingers)[first + i] = OpenedFinger(sealed[i]);
    }
  };
  // Opening is deciphering: a store of many fingers opens on all cores.
  constexpr size_t kFingersPerHelper = 256;
  // With 8 cores and 1000 fingers, this gives min(7, 1000/256 = 3) = 3 helpers plus the calling
  // thread. Under 256 fingers, the caller works alone.
  unsigned helpers = static_cast<unsigned>(std::min<size_t>(
      std::max(1u, std::thread::hardware_concurrency()) - 1, sealed.size() / kFingersPerHelper));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(open);
  open();
  for (std::thread& thread : threads) thread.join();
}

std::shared_ptr<const Gallery> GalleryKeeper::current() const {
  std::lock_guard guard(lock_);
  return gallery_;
}

void GalleryKeeper::apply(const FingerChange& change) {
  // An empty change keeps the same gallery rather than copying it.
  if (change.added.empty() && change.removed.empty()) return;
  std::lock_guard guard(lock_);
  std::unordered_set<int64_t> removed(change.removed.begin(), change.removed.end());
  auto gallery = std::make_shared<Gallery>();
  gallery->reserve(gallery_->size() + change.added.size());
  for (const auto& finger : *gallery_) {
    if (!removed.count(finger->id)) gallery->push_back(finger);
  }
  size_t held = gallery->size();
  for (const auto& finger : change.added) {
    // Searches only the held part: a finger already held is skipped, so a change heard twice is
    // applied once.
    auto at = std::lower_bound(gallery->begin(), gallery->begin() + static_cast<ptrdiff_t>(held),
                               finger, ById);
    if (at != gallery->begin() + static_cast<ptrdiff_t>(held) && (*at)->id == finger->id) continue;
    gallery->push_back(finger);
  }
  // New fingers usually come last already; a shared store may announce them out of order.
  if (gallery->size() != held) {
    // For example, held ids 1, 3, 5 and added 4, 2, 4: the tail is sorted to 2, 4, 4, deduplicated
    // to 2, 4, and then merged into 1, 2, 3, 4, 5.
    std::sort(gallery->begin() + static_cast<ptrdiff_t>(held), gallery->end(), ById);
    gallery->erase(std::unique(gallery->begin() + static_cast<ptrdiff_t>(held), gallery->end(),
                               [](const auto& a, const auto& b) { return a->id == b->id; }),
                   gallery->end());
    std::inplace_merge(gallery->begin(), gallery->begin() + static_cast<ptrdiff_t>(held),
                       gallery->end(), ById);
  }
  gallery_ = std::move(gallery);
}

void GalleryKeeper::replace(Gallery fingers) {
  // Sorting happens before the lock is taken, so only the pointer swap holds it.
  std::sort(fingers.begin(), fingers.end(), ById);
  auto gallery = std::make_shared<const Gallery>(std::move(fingers));
  std::lock_guard guard(lock_);
  gallery_ = std::move(gallery);
}
