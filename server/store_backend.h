// Where the enrolled users live: an embedded SQLite file, or a PostgreSQL database that the
// servers of several workstations share. Each back end keeps every change in one transaction,
// so that a change cut off half-way (the server killed, the database gone) leaves nothing
// behind, and reports which fingers a change added or removed, for the gallery.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/gallery.h"

// A user may have this many fingers enrolled; finger numbers are 0 to kMaxFingerNumber, so
// that each fits the byte the user info gives it.
inline constexpr int kMaxFingersPerUser = 10;
inline constexpr int16_t kMaxFingerNumber = 254;

struct StoredUser {
  std::string userId;
  std::string displayName;
};

struct StoredUserInfo {
  StoredUser user;
  std::vector<int16_t> fingers;  // ascending
  int64_t created = 0;           // seconds since 1970 UTC
  int64_t lastEnrolled = 0;
};

enum class StoreOutcome {
  kDone,
  kNoSuchUser,
  kNoSuchFinger,
  kFingerTaken,  // the user has that finger enrolled already
  kUserFull,     // the user has kMaxFingersPerUser fingers
  kBadRecord,    // not a sealed reference template record
  kFailed,       // the store could not be read or written; traced
  kUnreachable,  // a shared store's database cannot be reached at the moment
};

// A finger to enroll, its record opened already: `matcherTemplate` is what it opened to.
struct NewFinger {
  const std::string& userId;
  const std::string& displayName;
  int16_t finger;
  const uint8_t* record;
  uint16_t recordSize;
  const std::string& source;
  const std::vector<uint8_t>& matcherTemplate;
};

// The finger as the gallery holds it once the store has numbered it `id`.
inline std::shared_ptr<const EnrolledFinger> EnrolledFingerOf(const NewFinger& finger, int64_t id) {
  return std::make_shared<const EnrolledFinger>(
      EnrolledFinger{id, finger.userId, finger.finger, finger.source, finger.matcherTemplate});
}

class StoreBackend {
 public:
  virtual ~StoreBackend() = default;

  // False while a shared store's database cannot be reached; every call then fails at once.
  virtual bool reachable() const = 0;
  // What the store is, for the server's version text: "SQLite 3.40.1".
  virtual std::string describe() const = 0;

  virtual std::optional<uint32_t> countUsers() = 0;
  // The user whose ID follows `previousId` in byte order (the first for an empty ID); an empty
  // user ID when there is none; nothing when the store failed.
  virtual std::optional<StoredUser> nextUser(const std::string& previousId) = 0;
  virtual std::optional<std::vector<StoredUser>> allUsers() = 0;
  // Nothing when the user does not exist or the store failed; *outcome says which.
  virtual std::optional<StoredUserInfo> userInfo(const std::string& userId,
                                                 StoreOutcome* outcome) = 0;
  virtual std::optional<std::string> displayName(const std::string& userId) = 0;

  // The changes fill *change with the fingers they added (opened) and removed.
  virtual StoreOutcome addFinger(const NewFinger& finger, FingerChange* change) = 0;
  virtual StoreOutcome deleteFinger(const std::string& userId, int16_t finger,
                                    FingerChange* change) = 0;
  virtual StoreOutcome deleteUser(const std::string& userId, FingerChange* change) = 0;
  virtual StoreOutcome setDisplayName(const std::string& userId,
                                      const std::string& displayName) = 0;
  virtual StoreOutcome deleteAllUsers(FingerChange* change) = 0;
};

// Test-only: when WHORLGATE_STORE_TEST_PAUSE_FILE names a file, an enrollment's write creates
// that file once every row of its transaction is written and then waits a minute before its
// commit, so that a test can kill the process (or stop the database) inside the transaction.
// Nothing else reads the variable.
void PauseForTest();
