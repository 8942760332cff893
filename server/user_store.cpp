/*
 * Works out where the users are kept and sends each user call to that store. For a postgres URL,
 * the SQLite file keeps only this workstation's settings and sensor values, and a PostgresStore
 * keeps the users. For any other location, the SQLite file keeps everything, and its fingers are
 * loaded into the gallery when it opens. The user calls go through users_; those that change
 * fingers pass their FingerChange to the gallery only when the store answers kDone. Settings and
 * sensor values always go to the local file.
 */
#include "server/user_store.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/registry_store.h"
#include "server/postgres_store.h"

namespace {

// Where UserStorePath looks for an installed location when the environment names none.
constexpr const char* kSetupKey = "Software\\Kestrelon\\Setup";
constexpr const char* kStoreValue = "UserStore";

// Test-only: see PauseForTest.
constexpr const char* kTestPauseVariable = "WHORLGATE_STORE_TEST_PAUSE_FILE";
constexpr auto kTestPause = std::chrono::seconds(60);

// An unset variable and an empty one both come back empty, so callers treat them alike.
std::string Configured(const char* variable) {
  const char* value = getenv(variable);
  return value && *value ? value : "";
}

// With HOME=/home/ann and no XDG_DATA_HOME, this gives /home/ann/.local/share/whorlgate/users.db.
// With neither variable set, it gives ./.local/share/whorlgate/users.db.
std::string DefaultStorePath() {
  if (geteuid() == 0) return "/var/lib/whorlgate/users.db";
  std::string base = Configured("XDG_DATA_HOME");
  if (base.empty()) {
    std::string home = Configured("HOME");
    base = (home.empty() ? "." : home) + "/.local/share";
  }
  return base + "/whorlgate/users.db";
}

}  // namespace

// The marker holds the process ID, so the test knows which process to kill while this thread
// sleeps.
void PauseForTest() {
  std::string marker = Configured(kTestPauseVariable);
  if (marker.empty()) return;
  std::ofstream(marker) << getpid() << "\n";
  std::this_thread::sleep_for(kTestPause);
}

// The environment wins, then the registry value, then the default path.
std::string UserStorePath() {
  std::string location = Configured("WHORLGATE_SERVER_STORE");
  std::string registered;
  if (location.empty() && platform::RegistryQueryText(platform::RegistryHive::kLocalMachine,
                                                      kSetupKey, kStoreValue, &registered)) {
    location = registered;
  }
  return location.empty() ? DefaultStorePath() : location;
}

// rfind from position 0 only matches at the start, so this is a case-sensitive prefix test.
bool IsSharedStore(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string LocalStorePath() {
  std::string path = Configured("WHORLGATE_SERVER_SETTINGS");
  return path.empty() ? DefaultStorePath() : path;
}

UserStore::UserStore() = default;
UserStore::~UserStore() = default;

bool UserStore::open(const std::string& location, std::string* error) {
  bool shared = IsSharedStore(location);
  // The SQLite store opens in both cases: it is the settings file for a shared location, and the
  // location itself otherwise.
  if (!local_.open(shared ? LocalStorePath() : location, error)) return false;
  if (!shared) {
    Gallery fingers;
    if (!local_.loadFingers(&fingers)) {
      *error = "the fingers could not be read";
      return false;
    }
    // The gallery is replaced only after every finger has loaded, so a failed load leaves it as it
    // was.
    gallery_.replace(std::move(fingers));
    return true;
  }
  auto database = std::make_unique<PostgresStore>(location, gallery_);
  if (!database->open(error)) return false;
  // users_ switches only after the database has opened; a failed open leaves shared_ empty.
  shared_ = std::move(database);
  users_ = shared_.get();
  return true;
}

bool UserStore::reachable() const {
  return users_->reachable();
}

std::string UserStore::describe() const {
  return users_->describe();
}

StoreOutcome UserStore::changed(StoreOutcome outcome, const FingerChange& change) {
  // A shared store's listener hears of the change too; the gallery takes it once.
  if (outcome == StoreOutcome::kDone) gallery_.apply(change);
  return outcome;
}

std::optional<uint32_t> UserStore::countUsers() {
  return users_->countUsers();
}

std::optional<StoredUser> UserStore::nextUser(const std::string& previousId) {
  return users_->nextUser(previousId);
}

std::optional<std::vector<StoredUser>> UserStore::allUsers() {
  return users_->allUsers();
}

std::optional<StoredUserInfo> UserStore::userInfo(const std::string& userId,
                                                  StoreOutcome* outcome) {
  return users_->userInfo(userId, outcome);
}

std::optional<std::string> UserStore::displayName(const std::string& userId) {
  return users_->displayName(userId);
}

StoreOutcome UserStore::addFinger(const std::string& userId, const std::string& displayName,
                                  int16_t finger, const uint8_t* record, uint16_t recordSize,
                                  const std::string& source) {
  // A finger of -1 or 255 is refused before the record is parsed or the store is touched.
  if (finger < 0 || finger > kMaxFingerNumber) return StoreOutcome::kNoSuchFinger;
  std::vector<uint8_t> matcherTemplate;
  // The template is built once here; NewFinger's reference members point at these locals, which
  // live only for this call.
  if (!record || !MatcherTemplateOf(record, recordSize, &matcherTemplate)) {
    return StoreOutcome::kBadRecord;
  }
  FingerChange change;
  return changed(
      users_->addFinger({userId, displayName, finger, record, recordSize, source, matcherTemplate},
                        &change),
      change);
}

StoreOutcome UserStore::deleteFinger(const std::string& userId, int16_t finger) {
  FingerChange change;
  return changed(users_->deleteFinger(userId, finger, &change), change);
}

StoreOutcome UserStore::deleteUser(const std::string& userId) {
  FingerChange change;
  return changed(users_->deleteUser(userId, &change), change);
}

// Renaming changes no fingers, so nothing goes to the gallery.
StoreOutcome UserStore::setDisplayName(const std::string& userId, const std::string& displayName) {
  return users_->setDisplayName(userId, displayName);
}

StoreOutcome UserStore::deleteAllUsers() {
  FingerChange change;
  return changed(users_->deleteAllUsers(&change), change);
}

std::optional<std::map<uint16_t, std::vector<uint8_t>>> UserStore::storedSettings() {
  return local_.storedSettings();
}

bool UserStore::storeSetting(uint16_t identifier, const uint8_t* value, uint8_t size) {
  return local_.storeSetting(identifier, value, size);
}

std::optional<std::map<std::string, std::string>> UserStore::sensorValues() {
  return local_.sensorValues();
}

bool UserStore::storeSensorValue(const std::string& name, const std::string& value) {
  return local_.storeSensorValue(name, value);
}
