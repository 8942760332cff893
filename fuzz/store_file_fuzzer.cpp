// The server's store file as another process or a disk fault may leave it: the server opens it
// (or refuses it, saying why), loads its fingers and its settings, and serves what clients ask
// of it, reading and writing. Nothing may crash or leak; a store the server refuses comes with
// the reason it prints; every finger it loads is opened whole or not at all; a finger it adds
// is in its gallery.
//
// Input: [mode u8][rest]
//   mode bit 0 clear: the rest is the file's bytes, as a disk fault leaves them;
//   mode bit 0 set: the rest is SQL that another process (a person with the sqlite3 shell)
//     runs on a store the server made, before the server opens it: rows of any type and size,
//     rows of users that are gone, the schema's version, tables dropped or altered. Its
//     statements stop after a bounded amount of work, and it may not add triggers, which would
//     run whatever it liked inside the server's own writes.
// The store the server made holds two users with a finger each, a setting and what the sensor
// was told. Its files are held in memory (fuzz/memory_files.h): the store's code runs as on a
// disk, without the system calls.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memory_files.h"
#include "fuzz/sqlite_heap.h"
#include "local/template_record.h"
#include "server/settings_store.h"
#include "server/user_store.h"
#include "shared/little_endian.h"

namespace {

// Virtual machine steps between two looks of the progress handler, and the looks a statement
// of the other process gets: enough for any statement on a small store, not for a loop.
constexpr int kStepsPerLook = 1000;
constexpr int kMostLooks = 1000;

std::string g_path;
std::vector<uint8_t> g_madeStore;  // the file the server made, as it left it
size_t g_sqliteBlocks = 0;         // what SQLite holds with no connection open
uint8_t g_record[WG_REFERENCE_TEMPLATE_SIZE];

void RemoveStore() {
  for (const char* suffix : {"", "-wal", "-journal"}) RemoveMemoryFile(g_path + suffix);
}

int Refuse(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_ATTACH:
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

int StopLongWork(void* looks) {
  return ++*static_cast<int*>(looks) > kMostLooks;
}

// Another process changes the store with the sqlite3 shell, statement after statement, going on
// after each one that fails.
void DamageWithSql(const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(g_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_set_authorizer(db, Refuse, nullptr);
    const char* next = sql.c_str();
    while (*next) {
      int looks = 0;
      sqlite3_progress_handler(db, kStepsPerLook, StopLongWork, &looks);
      sqlite3_stmt* statement = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db, next, -1, &statement, &tail) != SQLITE_OK || tail == next) {
        sqlite3_finalize(statement);
        // Past the statement that would not parse, to its end.
        const char* end = strchr(next, ';');
        if (!end) break;
        next = end + 1;
        continue;
      }
      while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      }
      sqlite3_finalize(statement);
      next = tail;
    }
  }
  sqlite3_close(db);
}

// What the server makes of a new store: two users with a finger each, a setting, the sensor's
// presentation. The file as the server leaves it when it closes the store.
void MakeStore() {
  RemoveStore();
  {
    UserStore store;
    std::string error;
    FuzzCheck(store.open(g_path, &error), "a new store did not open");
    FuzzCheck(
        store.addFinger("alice", "Alice", 1, g_record, sizeof g_record, "finger:alice/1") ==
                StoreOutcome::kDone &&
            store.addFinger("bob", "Bob", 3, g_record, sizeof g_record) == StoreOutcome::kDone,
        "the fingers were not stored");
    const uint8_t kLevel[] = {40, 0, 0, 0};
    FuzzCheck(store.storeSetting(1, kLevel, sizeof kLevel) &&
                  store.storeSensorValue("presentation", "finger alice/1"),
              "the setting was not stored");
  }
  FuzzCheck(ReadMemoryFile(g_path, &g_madeStore) && !g_madeStore.empty(),
            "the new store left no file");
}

// Reads the server makes while it serves: the users one by one and as a list, a user's info,
// the settings and what the sensor was told.
void ReadAsServed(UserStore& store) {
  store.countUsers();
  std::optional<std::vector<StoredUser>> users = store.allUsers();
  std::string previous;
  // The walk of a client that asks for the next user until there is none; each step is a
  // request of its own, so a store that never ends it only keeps that client asking.
  for (size_t steps = 0; steps < 4; ++steps) {
    std::optional<StoredUser> next = store.nextUser(previous);
    if (!next || next->userId.empty()) break;
    previous = next->userId;
  }
  if (users) {
    for (const StoredUser& user : *users) {
      StoreOutcome outcome;
      store.userInfo(user.userId, &outcome);
      store.displayName(user.userId);
    }
  }
  store.storedSettings();
  store.sensorValues();
}

// Every finger of the gallery carries a whole matcher template or none (a record that did not
// open matches nothing).
void CheckGallery(const UserStore& store) {
  for (const auto& finger : *store.gallery()) {
    size_t size = finger->matcherTemplate.size();
    FuzzCheck(size == 0 || size == kMatcherTemplateSize || size == kSmallMatcherTemplateSize,
              "a loaded finger has part of a matcher template");
  }
}

bool InGallery(const UserStore& store, const std::string& userId, int16_t finger) {
  for (const auto& entry : *store.gallery()) {
    if (entry->userId == userId && entry->finger == finger) return true;
  }
  return false;
}

// The changes the server makes: a finger added to a new user and to an existing one, a name,
// a finger and a user removed, a setting and a sensor value kept, everyone removed.
void ChangeAsServed(UserStore& store, const std::optional<std::vector<StoredUser>>& users) {
  StoreOutcome added =
      store.addFinger("fuzz", "Fuzz", 2, g_record, sizeof g_record, "finger:fuzz/2");
  FuzzCheck(added != StoreOutcome::kDone || InGallery(store, "fuzz", 2),
            "a finger the store took is not in the gallery");
  if (users && !users->empty()) {
    const std::string& first = users->front().userId;
    store.addFinger(first, "First", 9, g_record, sizeof g_record);
    store.setDisplayName(first, "Renamed");
    store.deleteFinger(first, 9);
    store.deleteUser(first);
  }
  const uint8_t kLevel[] = {50, 0, 0, 0};
  store.storeSetting(1, kLevel, sizeof kLevel);
  store.storeSensorValue("frame_ms", "66");
  store.deleteAllUsers();
  CheckGallery(store);
}

// The server opens the store the input makes (the file, or the SQL run on the store it made)
// and serves from it.
void OpenAndServe(const std::vector<uint8_t>& file, bool sql) {
  RemoveStore();
  if (sql) {
    WriteMemoryFile(g_path, g_madeStore.data(), g_madeStore.size());
    DamageWithSql(std::string(file.begin(), file.end()));
  } else {
    WriteMemoryFile(g_path, file.data(), file.size());
  }

  UserStore store;
  std::string error;
  if (!store.open(g_path, &error)) {
    FuzzCheck(!error.empty(), "a store was refused without a reason");
    return;
  }
  CheckGallery(store);
  ServerSettings settings;
  if (!settings.load(store, &error)) FuzzCheck(!error.empty(), "settings refused without a reason");
  std::optional<std::vector<StoredUser>> users = store.allUsers();
  ReadAsServed(store);
  ChangeAsServed(store, users);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzScratch("store");
  // SQLite counts the memory it holds under a lock of the whole process, at every allocation;
  // nothing here asks for the counts. Set before SQLite starts, which UseMemoryFiles does.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  UseSqliteHeap();
  UseMemoryFiles();
  g_path = UserStorePath();
  StoreI16(g_record + kRecType, WG_REFERENCE_TEMPLATE_TYPE);
  WGEncryptIOTemplateRecForExport(g_record);
  MakeStore();
  g_sqliteBlocks = SqliteBlocksHeld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint8_t mode = input.u8();
  OpenAndServe(input.rest(), (mode & 1) != 0);
  FuzzCheck(SqliteBlocksHeld() == g_sqliteBlocks,
            "SQLite's memory was not all given back once the store closed");
  return 0;
}
