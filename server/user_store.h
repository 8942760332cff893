// The durable store of enrolled users: users with their display names, their enrolled fingers
// with the sealed reference template records, and the server's settings. The users live in a
// SQLite file of the workstation's own or in a PostgreSQL database shared by several
// workstations; the settings and what the simulated sensor was told are always the
// workstation's own, in its SQLite file. The gallery of opened fingers follows every change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/gallery.h"
#include "server/sqlite_store.h"
#include "server/store_backend.h"
#include "whorlgate/wg_basic.h"

// Where the users live: $WHORLGATE_SERVER_STORE, else the machine registry's value "UserStore"
// under Software\Kestrelon\Setup, else /var/lib/whorlgate/users.db for root, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/whorlgate/users.db. A location that starts with
// "postgresql://" or "postgres://" is a shared database; anything else a SQLite file.
std::string UserStorePath();
bool IsSharedStore(const std::string& location);
// The workstation's own file when the users are shared: $WHORLGATE_SERVER_SETTINGS, else the
// file the users would live in were they not shared (so a workstation that moves its users to a
// shared database keeps its settings).
std::string LocalStorePath();

class UserStore {
 public:
  UserStore();
  UserStore(const UserStore&) = delete;
  UserStore& operator=(const UserStore&) = delete;
  ~UserStore();

  // Opens the store at `location` and loads its fingers. False with the reason in *error: a
  // file that cannot be opened or has a later schema, or a location libpq cannot read. A shared
  // database out of reach is no failure; the store connects by itself as soon as it can.
  bool open(const std::string& location, std::string* error);
  // False while a shared database cannot be reached: the store's calls fail (kUnreachable), and
  // the gallery may miss what other workstations changed meanwhile.
  bool reachable() const;
  // What holds the users, for the version text: "SQLite 3.40.1".
  std::string describe() const;

  std::optional<uint32_t> countUsers();
  // The user whose ID follows `previousId` in byte order (the first for an empty ID); an
  // empty user ID when there is none; nothing when the store failed.
  std::optional<StoredUser> nextUser(const std::string& previousId);
  std::optional<std::vector<StoredUser>> allUsers();
  // Nothing when the user does not exist or the store failed; *outcome says which.
  std::optional<StoredUserInfo> userInfo(const std::string& userId, StoreOutcome* outcome);

  // Adds finger `finger` with its sealed reference template record to the user, creating the
  // user with `displayName` when it does not exist yet: all of it or nothing. `source` says
  // what the sensor was shown (empty when nobody knows).
  StoreOutcome addFinger(const std::string& userId, const std::string& displayName, int16_t finger,
                         const uint8_t* record, uint16_t recordSize,
                         const std::string& source = {});
  // Removing the last finger removes the user: the store holds only enrolled users.
  StoreOutcome deleteFinger(const std::string& userId, int16_t finger);
  StoreOutcome deleteUser(const std::string& userId);
  StoreOutcome setDisplayName(const std::string& userId, const std::string& displayName);
  StoreOutcome deleteAllUsers();

  std::shared_ptr<const Gallery> gallery() const { return gallery_.current(); }
  // The user's display name, or nothing when the user does not exist or the store failed.
  std::optional<std::string> displayName(const std::string& userId);

  // Settings written by clients, by identifier; the others keep their defaults.
  std::optional<std::map<uint16_t, std::vector<uint8_t>>> storedSettings();
  bool storeSetting(uint16_t identifier, const uint8_t* value, uint8_t size);
  // What the simulated sensor was told to do, by name, so that it survives a restart.
  std::optional<std::map<std::string, std::string>> sensorValues();
  bool storeSensorValue(const std::string& name, const std::string& value);

 private:
  StoreOutcome changed(StoreOutcome outcome, const FingerChange& change);

  GalleryKeeper gallery_;
  SqliteStore local_;
  std::unique_ptr<StoreBackend> shared_;  // null when the users live in local_
  StoreBackend* users_ = &local_;
};
