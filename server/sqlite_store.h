// The embedded store: one SQLite file in WAL mode with full sync, so that a change the server
// has answered survives a crash or a power cut. It holds the users and their fingers when no
// database is shared, and always the workstation's own settings and what its sensor was told.
#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

#include "server/store_backend.h"

class SqliteStore : public StoreBackend {
 public:
  SqliteStore() = default;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;
  ~SqliteStore() override;

  // Opens (creating it and its folder when missing) the file at `path`, bringing an older
  // schema up to date. False with the reason in *error.
  bool open(const std::string& path, std::string* error);
  // Every enrolled finger, opened.
  bool loadFingers(Gallery* fingers);

  bool reachable() const override { return true; }
  std::string describe() const override;
  std::optional<uint32_t> countUsers() override;
  std::optional<StoredUser> nextUser(const std::string& previousId) override;
  std::optional<std::vector<StoredUser>> allUsers() override;
  std::optional<StoredUserInfo> userInfo(const std::string& userId, StoreOutcome* outcome) override;
  std::optional<std::string> displayName(const std::string& userId) override;
  StoreOutcome addFinger(const NewFinger& finger, FingerChange* change) override;
  StoreOutcome deleteFinger(const std::string& userId, int16_t finger,
                            FingerChange* change) override;
  StoreOutcome deleteUser(const std::string& userId, FingerChange* change) override;
  StoreOutcome setDisplayName(const std::string& userId, const std::string& displayName) override;
  StoreOutcome deleteAllUsers(FingerChange* change) override;

  // Settings written by clients, by identifier; the others keep their defaults.
  std::optional<std::map<uint16_t, std::vector<uint8_t>>> storedSettings();
  bool storeSetting(uint16_t identifier, const uint8_t* value, uint8_t size);
  // What the simulated sensor was told to do, by name, so that it survives a restart.
  std::optional<std::map<std::string, std::string>> sensorValues();
  bool storeSensorValue(const std::string& name, const std::string& value);

 private:
  // Whether a store of schema `version` has every table and can be written, so that opening it
  // has nothing to bring up to date.
  bool upToDate(int version);
  bool exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  // One statement without rows, prepared once like the others: the transactions' own.
  bool run(const char* sql);
  bool begin();
  bool commit();
  void rollback();
  StoreOutcome userExists(const std::string& userId, bool* exists);
  void traceFailure(const char* what);

  // The server's request loop and its capture worker share the store; each operation holds
  // this lock throughout.
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;  // prepared once, by their text's address
};
