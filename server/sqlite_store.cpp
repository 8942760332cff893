#include "server/sqlite_store.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "shared/trace.h"

namespace {

// Bumped when the tables change; a store of a later version is refused rather than misread,
// one of an earlier version is brought up to date by the steps below.
constexpr int kSchemaVersion = 2;

// Every table is made with IF NOT EXISTS, so running this on a store of any version only adds the
// tables it lacks and leaves existing ones and their rows alone.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS users ("
    "  user_id TEXT PRIMARY KEY NOT NULL,"
    "  display_name TEXT NOT NULL,"
    "  created INTEGER NOT NULL,"
    "  last_enrolled INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS fingers ("
    "  user_id TEXT NOT NULL REFERENCES users(user_id) ON DELETE CASCADE,"
    "  finger INTEGER NOT NULL,"
    "  record BLOB NOT NULL,"
    "  source TEXT NOT NULL DEFAULT '',"
    "  PRIMARY KEY (user_id, finger));"
    "CREATE TABLE IF NOT EXISTS settings ("
    "  identifier INTEGER PRIMARY KEY NOT NULL,"
    "  value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sensor ("
    "  name TEXT PRIMARY KEY NOT NULL,"
    "  value TEXT NOT NULL);";
// Written only when it changes: opening a store that is up to date writes nothing.
constexpr const char* kWriteVersion = "PRAGMA user_version=2";
static_assert(kSchemaVersion == 2, "kWriteVersion writes the version");
// The tables kSchema makes.
constexpr const char* kTables[] = {"users", "fingers", "settings", "sensor"};

// From version 1: fingers learn where the sensor took them from; the sensor table is new and
// comes with the schema.
constexpr const char* kUpgradeFrom1 =
    "ALTER TABLE fingers ADD COLUMN source TEXT NOT NULL DEFAULT '';";

// Another process (a second server started by mistake, a person with the sqlite3 shell) may
// hold the file for a moment; a request waits this long for it rather than failing at once.
constexpr int kBusyTimeoutMs = 2000;

// Whole seconds since the epoch, as kept in users.created and users.last_enrolled.
int64_t Now() {
  return static_cast<int64_t>(time(nullptr));
}

// Resets a statement when the operation that used it returns, so that it holds no read lock.
class Use {
 public:
  // The statement may be null when prepare failed; callers test the guard before binding or
  // stepping.
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Use() {
    if (statement_) {
      // Resetting ends the statement's read, and clearing the bindings means the cached
      // statement's next user starts with no parameters left from this one.
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  explicit operator bool() const { return statement_ != nullptr; }
  Use& text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be gone before the statement
    // steps.
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Use& integer(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Use& blob(int index, const uint8_t* bytes, int size) {
    sqlite3_bind_blob(statement_, index, bytes, size, SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return sqlite3_step(statement_); }
  std::string columnText(int column) {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // The length comes from sqlite3_column_bytes rather than a terminator; a NULL column gives an
    // empty string.
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string();
  }
  int64_t columnInteger(int column) { return sqlite3_column_int64(statement_, column); }
  std::vector<uint8_t> columnBlob(int column) {
    // A NULL or zero-length blob gives a null pointer and a size of 0, so the result is an empty
    // vector.
    const uint8_t* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
    return std::vector<uint8_t>(bytes, bytes + sqlite3_column_bytes(statement_, column));
  }

 private:
  sqlite3_stmt* statement_;
};

// The first column of every row the query gives: the numbers of fingers.
bool ReadIds(Use& query, std::vector<int64_t>* ids) {
  // Appends to *ids without clearing it; false when the statement failed to prepare or a step
  // ended in an error rather than SQLITE_DONE.
  if (!query) return false;
  int step;
  while ((step = query.step()) == SQLITE_ROW) ids->push_back(query.columnInteger(0));
  return step == SQLITE_DONE;
}

}  // namespace

SqliteStore::~SqliteStore() {
  // sqlite3_close refuses to close while prepared statements are still open, so each cached one is
  // finalized first.
  for (auto& [text, statement] : statements_) sqlite3_finalize(statement);
  if (db_) sqlite3_close(db_);
}

bool SqliteStore::open(const std::string& path, std::string* error) {
  std::lock_guard guard(lock_);
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A failure to make the folder is ignored here; the open below then fails and reports it.
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *error = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // WAL keeps readers and the writer apart and makes a commit one append; FULL syncs the log
  // at every commit, so an answered change is on the disk before the client hears of it.
  if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
      !exec("PRAGMA foreign_keys=ON")) {
    *error = sqlite3_errmsg(db_);
    return false;
  }
  int version = -1;
  {
    Use query(prepare("PRAGMA user_version"));
    if (query && query.step() == SQLITE_ROW) version = static_cast<int>(query.columnInteger(0));
  }
  // A store at version 3 is refused here. One at version 0, such as a new empty file, goes on to
  // the transaction below.
  if (version < 0 || version > kSchemaVersion) {
    *error = "the store has schema version " + std::to_string(version) + ", this server reads " +
             std::to_string(kSchemaVersion);
    return false;
  }
  if (upToDate(version)) return true;
  // For a store at version 1 the column is added, kSchema adds the sensor table, and version 2 is
  // written. For version 0 all tables are made and version 2 is written. A version-2 store that
  // failed upToDate only gets its missing tables, with no version write. Any failed step rolls
  // everything back.
  if (!(begin() && (version != 1 || exec(kUpgradeFrom1)) && exec(kSchema) &&
        (version == kSchemaVersion || exec(kWriteVersion)) && commit())) {
    *error = sqlite3_errmsg(db_);
    rollback();
    return false;
  }
  return true;
}

// True only when nothing needs to be written: the version is current, the file is writable and
// every table exists. That way the normal open starts no transaction.
bool SqliteStore::upToDate(int version) {
  // A store the server cannot write goes on to the schema's transaction, which refuses it.
  if (version != kSchemaVersion || sqlite3_db_readonly(db_, "main") != 0) return false;
  for (const char* table : kTables) {
    // Without a column's name this only looks the table up, as the schema already read knows it.
    if (sqlite3_table_column_metadata(db_, "main", table, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr) != SQLITE_OK) {
      return false;
    }
  }
  return true;
}

bool SqliteStore::loadFingers(Gallery* fingers) {
  std::lock_guard guard(lock_);
  // Rows come in rowid order, so fingers are opened in the order they were added.
  Use query(prepare("SELECT rowid, user_id, finger, record, source FROM fingers ORDER BY rowid"));
  if (!query) return false;
  // Read and opened a batch at a time, so that no more than a batch of sealed records is held.
  constexpr size_t kBatch = 4096;
  std::vector<SealedFinger> sealed;
  int step;
  while ((step = query.step()) == SQLITE_ROW) {
    // The columns go into SealedFinger in the order rowid, user, finger, source, record; the
    // finger number is cut to 16 bits.
    sealed.push_back({query.columnInteger(0), query.columnText(1),
                      static_cast<int16_t>(query.columnInteger(2)), query.columnText(4),
                      query.columnBlob(3)});
    if (sealed.size() == kBatch) {
      OpenFingers(sealed, fingers);
      sealed.clear();
    }
  }
  // Opens the last, partial batch, which may be empty. The rows read before a failed step are
  // still opened before false is returned.
  OpenFingers(sealed, fingers);
  if (step != SQLITE_DONE) {
    traceFailure("read fingers");
    return false;
  }
  return true;
}

std::string SqliteStore::describe() const {
  return std::string("SQLite ") + sqlite3_libversion();
}

bool SqliteStore::exec(const char* sql) {
  // The error text is left in the connection, where callers read it with sqlite3_errmsg.
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* SqliteStore::prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* statement = nullptr;
  // The persistent flag tells SQLite the statement is kept long. It stays in statements_ until the
  // destructor. A failed prepare is not cached, so the next call tries again.
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    traceFailure("prepare");
    return nullptr;
  }
  statements_[sql] = statement;
  return statement;
}

void SqliteStore::traceFailure(const char* what) {
  char text[kTraceTextLength];
  // snprintf cuts a long SQLite message to kTraceTextLength.
  snprintf(text, sizeof text, "ERROR user store: %s failed: %s", what, sqlite3_errmsg(db_));
  TraceMsg(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_CRITICAL, text, nullptr);
}

bool SqliteStore::run(const char* sql) {
  Use statement(prepare(sql));
  return statement && statement.step() == SQLITE_DONE;
}

bool SqliteStore::begin() {
  // IMMEDIATE takes the write lock at once, so a transaction never fails half-way for want of it.
  if (run("BEGIN IMMEDIATE")) return true;
  traceFailure("begin");
  return false;
}

bool SqliteStore::commit() {
  if (run("COMMIT")) return true;
  traceFailure("commit");
  // A failed COMMIT can leave the transaction open. rollback ends it, so the next begin is not
  // refused.
  rollback();
  return false;
}

void SqliteStore::rollback() {
  // sqlite3_get_autocommit is nonzero when no transaction is open. So this does nothing after a
  // failed begin or after SQLite has already rolled back by itself.
  if (!sqlite3_get_autocommit(db_)) run("ROLLBACK");
}

std::optional<uint32_t> SqliteStore::countUsers() {
  std::lock_guard guard(lock_);
  Use query(prepare("SELECT count(*) FROM users"));
  if (!query || query.step() != SQLITE_ROW) {
    traceFailure("count");
    return std::nullopt;
  }
  return static_cast<uint32_t>(query.columnInteger(0));
}

// Walks the users one at a time in user_id order. Given "a" with users "a" and "b" it returns "b";
// given "b" it returns an empty StoredUser, which marks the end. Nullopt means the read failed.
std::optional<StoredUser> SqliteStore::nextUser(const std::string& previousId) {
  std::lock_guard guard(lock_);
  Use query(prepare(
      "SELECT user_id, display_name FROM users WHERE user_id > ?1 ORDER BY user_id LIMIT 1"));
  if (!query) return std::nullopt;
  query.text(1, previousId);
  switch (query.step()) {
    case SQLITE_ROW:
      return StoredUser{query.columnText(0), query.columnText(1)};
    case SQLITE_DONE:
      return StoredUser{};
    default:
      traceFailure("next user");
      return std::nullopt;
  }
}

std::optional<std::vector<StoredUser>> SqliteStore::allUsers() {
  std::lock_guard guard(lock_);
  Use query(prepare("SELECT user_id, display_name FROM users ORDER BY user_id"));
  if (!query) return std::nullopt;
  std::vector<StoredUser> users;
  int step;
  while ((step = query.step()) == SQLITE_ROW) {
    users.push_back({query.columnText(0), query.columnText(1)});
  }
  if (step != SQLITE_DONE) {
    traceFailure("list users");
    return std::nullopt;
  }
  return users;
}

// *outcome is set on every path: no such user when the first query finds no row, failed on any
// error. The user row is read in its own scope so that its statement is reset before the fingers
// are listed.
std::optional<StoredUserInfo> SqliteStore::userInfo(const std::string& userId,
                                                    StoreOutcome* outcome) {
  std::lock_guard guard(lock_);
  StoredUserInfo info;
  {
    Use query(prepare(
        "SELECT user_id, display_name, created, last_enrolled FROM users WHERE user_id = ?1"));
    if (!query) {
      *outcome = StoreOutcome::kFailed;
      return std::nullopt;
    }
    query.text(1, userId);
    int step = query.step();
    if (step != SQLITE_ROW) {
      if (step != SQLITE_DONE) traceFailure("user info");
      *outcome = step == SQLITE_DONE ? StoreOutcome::kNoSuchUser : StoreOutcome::kFailed;
      return std::nullopt;
    }
    info.user = {query.columnText(0), query.columnText(1)};
    info.created = query.columnInteger(2);
    info.lastEnrolled = query.columnInteger(3);
  }
  Use fingers(prepare("SELECT finger FROM fingers WHERE user_id = ?1 ORDER BY finger"));
  if (!fingers) {
    *outcome = StoreOutcome::kFailed;
    return std::nullopt;
  }
  fingers.text(1, userId);
  int step;
  while ((step = fingers.step()) == SQLITE_ROW) {
    info.fingers.push_back(static_cast<int16_t>(fingers.columnInteger(0)));
  }
  if (step != SQLITE_DONE) {
    traceFailure("user info");
    *outcome = StoreOutcome::kFailed;
    return std::nullopt;
  }
  *outcome = StoreOutcome::kDone;
  return info;
}

// Takes no lock: deleteFinger calls it while it already holds lock_.
StoreOutcome SqliteStore::userExists(const std::string& userId, bool* exists) {
  Use query(prepare("SELECT 1 FROM users WHERE user_id = ?1"));
  if (!query) return StoreOutcome::kFailed;
  query.text(1, userId);
  int step = query.step();
  if (step != SQLITE_ROW && step != SQLITE_DONE) {
    traceFailure("look up user");
    return StoreOutcome::kFailed;
  }
  *exists = step == SQLITE_ROW;
  return StoreOutcome::kDone;
}

// All four statements are prepared before any steps, and a failed prepare leaves the outcome
// failed. The finger check comes before the count, so a finger already present reports taken even
// for a user who is full.
StoreOutcome SqliteStore::addFinger(const NewFinger& add, FingerChange* change) {
  std::lock_guard guard(lock_);
  if (!begin()) return StoreOutcome::kFailed;
  StoreOutcome outcome = StoreOutcome::kFailed;
  int64_t now = Now();
  {
    Use count(prepare("SELECT count(*) FROM fingers WHERE user_id = ?1"));
    Use taken(prepare("SELECT 1 FROM fingers WHERE user_id = ?1 AND finger = ?2"));
    // A new user gets created and last_enrolled both set to now. For a user who exists, only
    // last_enrolled changes and the stored display name is kept.
    Use addUser(prepare(
        "INSERT INTO users (user_id, display_name, created, last_enrolled) VALUES (?1, ?2, ?3, ?3)"
        " ON CONFLICT (user_id) DO UPDATE SET last_enrolled = ?3"));
    Use addFinger(
        prepare("INSERT INTO fingers (user_id, finger, record, source) VALUES (?1, ?2, ?3, ?4)"));
    if (count && taken && addUser && addFinger) {
      int takenStep = taken.text(1, add.userId).integer(2, add.finger).step();
      int countStep = count.text(1, add.userId).step();
      if (takenStep == SQLITE_ROW) {
        outcome = StoreOutcome::kFingerTaken;
      } else if (countStep == SQLITE_ROW && count.columnInteger(0) >= kMaxFingersPerUser) {
        outcome = StoreOutcome::kUserFull;
      } else if (takenStep == SQLITE_DONE && countStep == SQLITE_ROW &&
                 addUser.text(1, add.userId).text(2, add.displayName).integer(3, now).step() ==
                     SQLITE_DONE &&
                 addFinger.text(1, add.userId)
                         .integer(2, add.finger)
                         .blob(3, add.record, add.recordSize)
                         .text(4, add.source)
                         .step() == SQLITE_DONE) {
        outcome = StoreOutcome::kDone;
      } else {
        traceFailure("add finger");
      }
    }
  }
  if (outcome != StoreOutcome::kDone) {
    rollback();
    return outcome;
  }
  // Read before the commit, while the finger insert is still this connection's last insert. It
  // becomes the new finger's id in the change.
  int64_t id = sqlite3_last_insert_rowid(db_);
  PauseForTest();
  if (!commit()) return StoreOutcome::kFailed;
  change->added.push_back(EnrolledFingerOf(add, id));
  return StoreOutcome::kDone;
}

StoreOutcome SqliteStore::deleteFinger(const std::string& userId, int16_t finger,
                                       FingerChange* change) {
  std::lock_guard guard(lock_);
  if (!begin()) return StoreOutcome::kFailed;
  StoreOutcome outcome = StoreOutcome::kFailed;
  int64_t id = 0;
  {
    bool exists = false;
    Use find(prepare("SELECT rowid FROM fingers WHERE user_id = ?1 AND finger = ?2"));
    Use remove(prepare("DELETE FROM fingers WHERE rowid = ?1"));
    Use removeEmpty(
        prepare("DELETE FROM users WHERE user_id = ?1 AND NOT EXISTS "
                "(SELECT 1 FROM fingers WHERE fingers.user_id = users.user_id)"));
    // Starts as an error, so that found is neither ROW nor DONE when the earlier branches end the
    // chain.
    int found = SQLITE_ERROR;
    // The user is checked apart from the finger, so an unknown user reports no such user rather
    // than no such finger.
    if (userExists(userId, &exists) != StoreOutcome::kDone || !find || !remove || !removeEmpty) {
      outcome = StoreOutcome::kFailed;
    } else if (!exists) {
      outcome = StoreOutcome::kNoSuchUser;
    } else if ((found = find.text(1, userId).integer(2, finger).step()) == SQLITE_DONE) {
      outcome = StoreOutcome::kNoSuchFinger;
    } else if (found == SQLITE_ROW &&
               (id = find.columnInteger(0), remove.integer(1, id).step() == SQLITE_DONE) &&
               removeEmpty.text(1, userId).step() == SQLITE_DONE) {
      outcome = StoreOutcome::kDone;
    } else {
      traceFailure("delete finger");
    }
  }
  if (outcome != StoreOutcome::kDone) {
    rollback();
    return outcome;
  }
  if (!commit()) return StoreOutcome::kFailed;
  change->removed.push_back(id);
  return StoreOutcome::kDone;
}

StoreOutcome SqliteStore::deleteUser(const std::string& userId, FingerChange* change) {
  std::lock_guard guard(lock_);
  if (!begin()) return StoreOutcome::kFailed;
  std::vector<int64_t> ids;
  StoreOutcome outcome = StoreOutcome::kFailed;
  {
    // The fingers go with the user by the cascade.
    Use find(prepare("SELECT rowid FROM fingers WHERE user_id = ?1"));
    Use remove(prepare("DELETE FROM users WHERE user_id = ?1"));
    if (!find || !remove) {
      outcome = StoreOutcome::kFailed;
    } else if (!ReadIds(find.text(1, userId), &ids) ||
               remove.text(1, userId).step() != SQLITE_DONE) {
      traceFailure("delete user");
    } else {
      // sqlite3_changes counts the user rows this DELETE matched. Zero means no such user; the
      // transaction is then rolled back and no ids are reported.
      outcome = sqlite3_changes(db_) == 0 ? StoreOutcome::kNoSuchUser : StoreOutcome::kDone;
    }
  }
  if (outcome != StoreOutcome::kDone) {
    rollback();
    return outcome;
  }
  if (!commit()) return StoreOutcome::kFailed;
  change->removed = std::move(ids);
  return StoreOutcome::kDone;
}

// A single UPDATE, committed by itself without begin. Setting the name a user already has still
// counts as a changed row, so it reports done.
StoreOutcome SqliteStore::setDisplayName(const std::string& userId,
                                         const std::string& displayName) {
  std::lock_guard guard(lock_);
  Use update(prepare("UPDATE users SET display_name = ?2 WHERE user_id = ?1"));
  if (!update) return StoreOutcome::kFailed;
  if (update.text(1, userId).text(2, displayName).step() != SQLITE_DONE) {
    traceFailure("set display name");
    return StoreOutcome::kFailed;
  }
  return sqlite3_changes(db_) ? StoreOutcome::kDone : StoreOutcome::kNoSuchUser;
}

StoreOutcome SqliteStore::deleteAllUsers(FingerChange* change) {
  std::lock_guard guard(lock_);
  if (!begin()) return StoreOutcome::kFailed;
  std::vector<int64_t> ids;
  bool removed = false;
  {
    Use find(prepare("SELECT rowid FROM fingers"));
    Use remove(prepare("DELETE FROM users"));
    // On an empty store both statements succeed with no ids, and the outcome is done.
    removed = find && remove && ReadIds(find, &ids) && remove.step() == SQLITE_DONE;
  }
  if (!removed) {
    traceFailure("delete all users");
    rollback();
    return StoreOutcome::kFailed;
  }
  if (!commit()) return StoreOutcome::kFailed;
  change->removed = std::move(ids);
  return StoreOutcome::kDone;
}

// Nullopt both for an unknown user and for a failed read; only the failure is traced.
std::optional<std::string> SqliteStore::displayName(const std::string& userId) {
  std::lock_guard guard(lock_);
  Use query(prepare("SELECT display_name FROM users WHERE user_id = ?1"));
  if (!query) return std::nullopt;
  query.text(1, userId);
  int step = query.step();
  if (step != SQLITE_ROW) {
    if (step != SQLITE_DONE) traceFailure("display name");
    return std::nullopt;
  }
  return query.columnText(0);
}

// Identifiers are cut to 16 bits; each value is returned at whatever size it was stored.
std::optional<std::map<uint16_t, std::vector<uint8_t>>> SqliteStore::storedSettings() {
  std::lock_guard guard(lock_);
  Use query(prepare("SELECT identifier, value FROM settings"));
  if (!query) return std::nullopt;
  std::map<uint16_t, std::vector<uint8_t>> values;
  int step;
  while ((step = query.step()) == SQLITE_ROW) {
    values[static_cast<uint16_t>(query.columnInteger(0))] = query.columnBlob(1);
  }
  if (step != SQLITE_DONE) {
    traceFailure("read settings");
    return std::nullopt;
  }
  return values;
}

// Inserts the setting or replaces its value. The size is at most 255 bytes because of its type.
// There is no transaction, so the one statement commits on its own.
bool SqliteStore::storeSetting(uint16_t identifier, const uint8_t* value, uint8_t size) {
  std::lock_guard guard(lock_);
  Use upsert(
      prepare("INSERT INTO settings (identifier, value) VALUES (?1, ?2)"
              " ON CONFLICT (identifier) DO UPDATE SET value = ?2"));
  if (!upsert) return false;
  if (upsert.integer(1, identifier).blob(2, value, size).step() != SQLITE_DONE) {
    traceFailure("store setting");
    return false;
  }
  return true;
}

std::optional<std::map<std::string, std::string>> SqliteStore::sensorValues() {
  std::lock_guard guard(lock_);
  Use query(prepare("SELECT name, value FROM sensor"));
  if (!query) return std::nullopt;
  std::map<std::string, std::string> values;
  int step;
  while ((step = query.step()) == SQLITE_ROW) values[query.columnText(0)] = query.columnText(1);
  if (step != SQLITE_DONE) {
    traceFailure("read sensor values");
    return std::nullopt;
  }
  return values;
}

// Inserts the named value or replaces the one stored, committed on its own as one statement.
bool SqliteStore::storeSensorValue(const std::string& name, const std::string& value) {
  std::lock_guard guard(lock_);
  Use upsert(
      prepare("INSERT INTO sensor (name, value) VALUES (?1, ?2)"
              " ON CONFLICT (name) DO UPDATE SET value = ?2"));
  if (!upsert) return false;
  if (upsert.text(1, name).text(2, value).step() != SQLITE_DONE) {
    traceFailure("store sensor value");
    return false;
  }
  return true;
}
