#include "server/postgres_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "shared/trace.h"

namespace {

// Bumped when the tables change; a database of a later version is refused rather than misread.
constexpr int kSchemaVersion = 1;

// A finger's row (its sealed record is 2,384 bytes) stays whole in the table rather than going
// out to TOAST storage, so that loading every finger is one read of the table.
// User IDs, display names and sources are kept as bytes (bytea): a client may send any bytes,
// which a text column of a UTF-8 database would refuse, and bytea orders them byte by byte, as
// the walk through the users needs. The triggers announce each finger added (+id), removed
// (-id) or rewritten (both), and the table emptied at once (*), when the transaction commits,
// whoever changed the table.
constexpr const char* kSchema = R"(
CREATE TABLE users (
  user_id BYTEA PRIMARY KEY,
  display_name BYTEA NOT NULL,
  created BIGINT NOT NULL,
  last_enrolled BIGINT NOT NULL);
CREATE TABLE fingers (
  id BIGSERIAL UNIQUE NOT NULL,
  user_id BYTEA NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
  finger SMALLINT NOT NULL,
  record BYTEA NOT NULL,
  source BYTEA NOT NULL,
  PRIMARY KEY (user_id, finger))
  WITH (toast_tuple_target = 4080);
CREATE FUNCTION whorlgate_finger_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'TRUNCATE' THEN
    PERFORM pg_notify('whorlgate_fingers', '*');
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' THEN
    PERFORM pg_notify('whorlgate_fingers', '-' || OLD.id);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    PERFORM pg_notify('whorlgate_fingers', '+' || NEW.id);
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER fingers_changed AFTER INSERT OR UPDATE OR DELETE ON fingers
  FOR EACH ROW EXECUTE FUNCTION whorlgate_finger_changed();
CREATE TRIGGER fingers_emptied AFTER TRUNCATE ON fingers
  FOR EACH STATEMENT EXECUTE FUNCTION whorlgate_finger_changed();
CREATE TABLE whorlgate_schema (version INTEGER NOT NULL);
INSERT INTO whorlgate_schema VALUES (1);
)";
static_assert(kSchemaVersion == 1, "the schema's last line writes the version");

// Servers that start together must not both create the tables: the first takes this lock (a
// number of the kit's own) for its transaction, the others find the tables made.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7303372613)";

constexpr const char* kListen = "LISTEN whorlgate_fingers";

// A connection attempt gives up after this many seconds (unless the location says otherwise);
// a lost TCP peer is noticed by keep-alives within about ten.
constexpr const char* kConnectKeywords[] = {"connect_timeout",
                                            "keepalives_idle",
                                            "keepalives_interval",
                                            "keepalives_count",
                                            "fallback_application_name",
                                            "dbname",
                                            nullptr};
constexpr const char* kConnectValues[] = {"3", "5", "2", "2", "WGServer"};

// The listener looks at its stop flag this often, and tries a lost database again this often.
constexpr int kPollMs = 100;
constexpr auto kRetry = std::chrono::milliseconds(500);
// Fingers are fetched by number this many at a time.
constexpr size_t kFetchBatch = 4096;

int64_t Now() {
  return static_cast<int64_t>(time(nullptr));
}

void Trace(uint32_t type, const std::string& text) {
  TraceMsg(TRACE_WHERE_SRVR_INTERFACE, type, text.c_str(), nullptr);
}

// Parameters of a statement: numbers as text, bytes as they are.
class Params {
 public:
  Params& integer(int64_t value) {
    values_.push_back(std::to_string(value));
    formats_.push_back(0);
    return *this;
  }
  Params& text(std::string value) {
    values_.push_back(std::move(value));
    formats_.push_back(0);
    return *this;
  }
  Params& bytes(const void* data, size_t size) {
    values_.emplace_back(static_cast<const char*>(data), size);
    formats_.push_back(1);
    return *this;
  }
  Params& bytes(const std::string& value) { return bytes(value.data(), value.size()); }

  PGresult* exec(PGconn* conn, const char* sql) const {
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    for (const std::string& value : values_) {
      pointers.push_back(value.data());
      lengths.push_back(static_cast<int>(value.size()));
    }
    // Results come in binary: bytes as they are, numbers big-endian.
    return PQexecParams(conn, sql, static_cast<int>(values_.size()), nullptr, pointers.data(),
                        lengths.data(), formats_.data(), 1);
  }

 private:
  std::vector<std::string> values_;
  std::vector<int> formats_;
};

// A statement's result, freed with the object.
class Result {
 public:
  Result(PGconn* conn, const char* sql, const Params& params = Params())
      : result_(params.exec(conn, sql)) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  bool ok() const {
    ExecStatusType status = PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int rows() const { return PQntuples(result_); }
  bool null(int row, int column) const { return PQgetisnull(result_, row, column); }
  long changed() const { return strtol(PQcmdTuples(result_), nullptr, 10); }
  std::string bytes(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<size_t>(PQgetlength(result_, row, column)));
  }
  std::vector<uint8_t> blob(int row, int column) const {
    const auto* value = reinterpret_cast<const uint8_t*>(PQgetvalue(result_, row, column));
    return std::vector<uint8_t>(value, value + PQgetlength(result_, row, column));
  }
  int64_t integer(int row, int column) const {
    const auto* value = reinterpret_cast<const uint8_t*>(PQgetvalue(result_, row, column));
    int length = PQgetlength(result_, row, column);
    uint64_t bits = length > 0 && (value[0] & 0x80) ? ~uint64_t{0} : 0;
    for (int i = 0; i < length; ++i) bits = bits << 8 | value[i];
    return static_cast<int64_t>(bits);
  }

 private:
  PGresult* result_;
};

bool Command(PGconn* conn, const char* sql) {
  return Result(conn, sql).ok();
}

std::string ErrorOf(PGconn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The fingers with these numbers, opened; those gone meanwhile are not there.
bool Fetch(PGconn* conn, const std::vector<int64_t>& ids, Gallery* fingers) {
  for (size_t start = 0; start < ids.size(); start += kFetchBatch) {
    std::string list = "{";
    for (size_t i = start; i < std::min(ids.size(), start + kFetchBatch); ++i) {
      list += (i > start ? "," : "") + std::to_string(ids[i]);
    }
    list += "}";
    Result rows(conn,
                "SELECT id, user_id, finger, record, source FROM fingers"
                " WHERE id = ANY ($1::bigint[])",
                Params().text(list));
    if (!rows.ok()) return false;
    std::vector<SealedFinger> sealed;
    for (int row = 0; row < rows.rows(); ++row) {
      sealed.push_back({rows.integer(row, 0), rows.bytes(row, 1),
                        static_cast<int16_t>(rows.integer(row, 2)), rows.bytes(row, 4),
                        rows.blob(row, 3)});
    }
    OpenFingers(sealed, fingers);
  }
  return true;
}

}  // namespace

PostgresStore::PostgresStore(std::string location, GalleryKeeper& gallery)
    : location_(std::move(location)), gallery_(gallery) {}

PostgresStore::~PostgresStore() {
  quit_ = true;
  if (listener_.joinable()) listener_.join();
  if (conn_) PQfinish(conn_);
}

PGconn* PostgresStore::connect() const {
  const char* values[std::size(kConnectKeywords)] = {};
  std::copy(std::begin(kConnectValues), std::end(kConnectValues), values);
  values[std::size(kConnectValues)] = location_.c_str();
  // The location is expanded in place of dbname: what it says overrides the defaults before it.
  return PQconnectdbParams(kConnectKeywords, values, 1);
}

bool PostgresStore::open(std::string* error) {
  char* fault = nullptr;
  PQconninfoOption* options = PQconninfoParse(location_.c_str(), &fault);
  if (!options) {
    *error = fault ? std::string("the location is not one libpq reads: ") + fault : "out of memory";
    PQfreemem(fault);
    return false;
  }
  PQconninfoFree(options);
  PGconn* first = connect();
  std::string reason;
  if (attach(first, &reason)) {
    attached();
  } else {
    Trace(TRACE_TYPE_CRITICAL, "ERROR user store: the database cannot be reached: " + reason);
    PQfinish(first);
    first = nullptr;
  }
  listener_ = std::thread(&PostgresStore::listen, this, first, reason);
  return true;
}

void PostgresStore::attached() {
  ++attachments_;
  reachable_ = true;
  Trace(TRACE_TYPE_INFO, "User store: connected to the database, the gallery is current");
}

std::string PostgresStore::describe() const {
  int version = PQlibVersion();
  return "PostgreSQL (libpq " + std::to_string(version / 10000) + "." +
         std::to_string(version % 10000) + ")";
}

bool PostgresStore::attach(PGconn* conn, std::string* reason) {
  if (PQstatus(conn) != CONNECTION_OK) {
    *reason = ErrorOf(conn);
    return false;
  }
  int64_t version = 0;
  bool ready = Command(conn, "BEGIN") && Command(conn, kSchemaLock);
  if (ready) {
    Result present(conn, "SELECT to_regclass('whorlgate_schema') IS NOT NULL");
    ready = present.ok();
    if (ready && present.integer(0, 0) == 0) {
      PGresult* made = PQexec(conn, kSchema);
      ready = PQresultStatus(made) == PGRES_COMMAND_OK;
      PQclear(made);
    }
  }
  if (ready) {
    Result stored(conn, "SELECT max(version) FROM whorlgate_schema");
    ready = stored.ok() && stored.rows() == 1;
    if (ready) version = stored.integer(0, 0);
  }
  if (!(ready && Command(conn, "COMMIT"))) {
    *reason = ErrorOf(conn);
    Command(conn, "ROLLBACK");
    return false;
  }
  if (version > kSchemaVersion) {
    *reason = "the database has schema version " + std::to_string(version) +
              ", this server reads " + std::to_string(kSchemaVersion);
    return false;
  }
  // Listening first: a change made after the look at the fingers below is announced.
  if (!Command(conn, kListen)) {
    *reason = ErrorOf(conn);
    return false;
  }
  if (!resync(conn)) {
    *reason = ErrorOf(conn);
    return false;
  }
  return true;
}

bool PostgresStore::resync(PGconn* conn) {
  Result ids(conn, "SELECT id FROM fingers");
  if (!ids.ok()) return false;
  std::unordered_set<int64_t> stored;
  for (int row = 0; row < ids.rows(); ++row) stored.insert(ids.integer(row, 0));
  FingerChange change;
  std::unordered_set<int64_t> held;
  for (const auto& finger : *gallery_.current()) {
    held.insert(finger->id);
    if (!stored.count(finger->id)) change.removed.push_back(finger->id);
  }
  std::vector<int64_t> missing;
  for (int64_t id : stored) {
    if (!held.count(id)) missing.push_back(id);
  }
  if (!Fetch(conn, missing, &change.added)) return false;
  gallery_.apply(change);
  return true;
}

void PostgresStore::follow(PGconn* conn) {
  int socket = PQsocket(conn);
  while (!quit_) {
    FingerChange change;
    std::vector<int64_t> added;
    bool emptied = false;
    bool heard = false;
    // Announcements that came in with the answer to a fetch wait in libpq already: they are
    // taken before the socket is watched again.
    while (PGnotify* note = PQnotifies(conn)) {
      int64_t id = strtoll(note->extra + 1, nullptr, 10);
      if (note->extra[0] == '+') added.push_back(id);
      if (note->extra[0] == '-') change.removed.push_back(id);
      emptied = emptied || note->extra[0] == '*';
      heard = true;
      PQfreemem(note);
    }
    if (!heard) {
      pollfd watch = {socket, POLLIN, 0};
      int ready = poll(&watch, 1, kPollMs);
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK)) return;
      continue;
    }
    // A finger removed again before it is fetched is simply not found. After the table was
    // emptied, what it holds now is all there is.
    if (emptied) {
      if (!resync(conn)) return;
      continue;
    }
    if (!Fetch(conn, added, &change.added)) return;
    gallery_.apply(change);
  }
}

void PostgresStore::listen(PGconn* conn, std::string lastReason) {
  while (!quit_) {
    if (conn) {
      follow(conn);
      reachable_ = false;
      if (!quit_) {
        Trace(TRACE_TYPE_CRITICAL,
              "ERROR user store: the database connection is lost, trying again: " + ErrorOf(conn));
      }
      PQfinish(conn);
      conn = nullptr;
      lastReason.clear();
    }
    for (auto until = std::chrono::steady_clock::now() + kRetry;
         !quit_ && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    if (quit_) break;
    conn = connect();
    std::string reason;
    if (attach(conn, &reason)) {
      attached();
      continue;
    }
    // Traced once for as long as the reason stays the same.
    if (reason != lastReason) {
      Trace(TRACE_TYPE_CRITICAL, "ERROR user store: the database cannot be reached: " + reason);
    }
    lastReason = reason;
    PQfinish(conn);
    conn = nullptr;
  }
  if (conn) PQfinish(conn);
}

PGconn* PostgresStore::connection() {
  if (!reachable_) return nullptr;
  uint64_t attachment = attachments_;
  if (conn_ && PQstatus(conn_) == CONNECTION_OK && connAttachment_ == attachment) return conn_;
  // The listener connected again since this connection was made: the database was away, and
  // this connection is most likely dead too.
  if (conn_) PQfinish(conn_);
  conn_ = connect();
  connAttachment_ = attachment;
  if (PQstatus(conn_) != CONNECTION_OK) {
    Trace(TRACE_TYPE_CRITICAL, "ERROR user store: cannot connect: " + ErrorOf(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
  }
  return conn_;
}

StoreOutcome PostgresStore::fail(PGconn* conn, const char* what) {
  Trace(TRACE_TYPE_CRITICAL,
        std::string("ERROR user store: ") + what + " failed: " + ErrorOf(conn));
  return PQstatus(conn) == CONNECTION_OK ? StoreOutcome::kFailed : StoreOutcome::kUnreachable;
}

template <typename Body>
StoreOutcome PostgresStore::transaction(const char* what, Body body) {
  std::lock_guard guard(lock_);
  PGconn* conn = connection();
  if (!conn) return StoreOutcome::kUnreachable;
  if (!Command(conn, "BEGIN")) return fail(conn, what);
  StoreOutcome outcome = body(conn);
  if (outcome == StoreOutcome::kDone) {
    if (Command(conn, "COMMIT")) return outcome;
    // A commit whose answer was lost may have been made: the listener's announcement, or its
    // look at the fingers when it connects again, tells the gallery.
    outcome = fail(conn, what);
  }
  Command(conn, "ROLLBACK");
  return outcome;
}

std::optional<uint32_t> PostgresStore::countUsers() {
  std::lock_guard guard(lock_);
  PGconn* conn = connection();
  if (!conn) return std::nullopt;
  Result count(conn, "SELECT count(*) FROM users");
  if (!count.ok()) {
    fail(conn, "count");
    return std::nullopt;
  }
  return static_cast<uint32_t>(count.integer(0, 0));
}

std::optional<StoredUser> PostgresStore::nextUser(const std::string& previousId) {
  std::lock_guard guard(lock_);
  PGconn* conn = connection();
  if (!conn) return std::nullopt;
  Result next(conn,
              "SELECT user_id, display_name FROM users WHERE user_id > $1 ORDER BY user_id LIMIT 1",
              Params().bytes(previousId));
  if (!next.ok()) {
    fail(conn, "next user");
    return std::nullopt;
  }
  if (next.rows() == 0) return StoredUser{};
  return StoredUser{next.bytes(0, 0), next.bytes(0, 1)};
}

std::optional<std::vector<StoredUser>> PostgresStore::allUsers() {
  std::lock_guard guard(lock_);
  PGconn* conn = connection();
  if (!conn) return std::nullopt;
  Result all(conn, "SELECT user_id, display_name FROM users ORDER BY user_id");
  if (!all.ok()) {
    fail(conn, "list users");
    return std::nullopt;
  }
  std::vector<StoredUser> users;
  for (int row = 0; row < all.rows(); ++row)
    users.push_back({all.bytes(row, 0), all.bytes(row, 1)});
  return users;
}

std::optional<StoredUserInfo> PostgresStore::userInfo(const std::string& userId,
                                                      StoreOutcome* outcome) {
  std::lock_guard guard(lock_);
  PGconn* conn = connection();
  if (!conn) {
    *outcome = StoreOutcome::kUnreachable;
    return std::nullopt;
  }
  // One statement, so that the user and its fingers are seen as of one moment.
  Result rows(conn,
              "SELECT display_name, created, last_enrolled, finger FROM users"
              " LEFT JOIN fingers USING (user_id) WHERE user_id = $1 ORDER BY finger",
              Params().bytes(userId));
  if (!rows.ok()) {
    *outcome = fail(conn, "user info");
    return std::nullopt;
  }
  if (rows.rows() == 0) {
    *outcome = StoreOutcome::kNoSuchUser;
    return std::nullopt;
  }
  StoredUserInfo info;
  info.user = {userId, rows.bytes(0, 0)};
  info.created = rows.integer(0, 1);
  info.lastEnrolled = rows.integer(0, 2);
  for (int row = 0; row < rows.rows(); ++row) {
    if (rows.null(row, 3)) continue;  // a user without fingers: the join's empty row
    info.fingers.push_back(static_cast<int16_t>(rows.integer(row, 3)));
  }
  *outcome = StoreOutcome::kDone;
  return info;
}

std::optional<std::string> PostgresStore::displayName(const std::string& userId) {
  std::lock_guard guard(lock_);
  PGconn* conn = connection();
  if (!conn) return std::nullopt;
  Result name(conn, "SELECT display_name FROM users WHERE user_id = $1", Params().bytes(userId));
  if (!name.ok()) fail(conn, "display name");
  if (!name.ok() || name.rows() == 0) return std::nullopt;
  return name.bytes(0, 0);
}

StoreOutcome PostgresStore::addFinger(const NewFinger& add, FingerChange* change) {
  int64_t id = 0;
  StoreOutcome outcome = transaction("add finger", [&](PGconn* conn) {
    // The user's row stays locked by its insert (or update) until the commit, so that two
    // workstations enrolling fingers of one user at once take turns, each counting the other's.
    Result user(conn,
                "INSERT INTO users (user_id, display_name, created, last_enrolled)"
                " VALUES ($1, $2, $3, $3)"
                " ON CONFLICT (user_id) DO UPDATE SET last_enrolled = EXCLUDED.last_enrolled",
                Params().bytes(add.userId).bytes(add.displayName).integer(Now()));
    if (!user.ok()) return fail(conn, "add finger");
    Result held(conn,
                "SELECT count(*), count(*) FILTER (WHERE finger = $2) FROM fingers"
                " WHERE user_id = $1",
                Params().bytes(add.userId).integer(add.finger));
    if (!held.ok()) return fail(conn, "add finger");
    if (held.integer(0, 1) > 0) return StoreOutcome::kFingerTaken;
    if (held.integer(0, 0) >= kMaxFingersPerUser) return StoreOutcome::kUserFull;
    Result added(conn,
                 "INSERT INTO fingers (user_id, finger, record, source) VALUES ($1, $2, $3, $4)"
                 " RETURNING id",
                 Params()
                     .bytes(add.userId)
                     .integer(add.finger)
                     .bytes(add.record, add.recordSize)
                     .bytes(add.source));
    if (!added.ok() || added.rows() != 1) return fail(conn, "add finger");
    id = added.integer(0, 0);
    PauseForTest();
    return StoreOutcome::kDone;
  });
  if (outcome == StoreOutcome::kDone) {
    change->added.push_back(EnrolledFingerOf(add, id));
  }
  return outcome;
}

StoreOutcome PostgresStore::deleteFinger(const std::string& userId, int16_t finger,
                                         FingerChange* change) {
  std::vector<int64_t> removed;
  StoreOutcome outcome = transaction("delete finger", [&](PGconn* conn) {
    Result user(conn, "SELECT 1 FROM users WHERE user_id = $1 FOR UPDATE", Params().bytes(userId));
    if (!user.ok()) return fail(conn, "delete finger");
    if (user.rows() == 0) return StoreOutcome::kNoSuchUser;
    Result gone(conn, "DELETE FROM fingers WHERE user_id = $1 AND finger = $2 RETURNING id",
                Params().bytes(userId).integer(finger));
    if (!gone.ok()) return fail(conn, "delete finger");
    if (gone.rows() == 0) return StoreOutcome::kNoSuchFinger;
    removed.push_back(gone.integer(0, 0));
    // The user's last finger takes the user with it.
    Result empty(conn,
                 "DELETE FROM users WHERE user_id = $1 AND NOT EXISTS"
                 " (SELECT 1 FROM fingers WHERE fingers.user_id = users.user_id)",
                 Params().bytes(userId));
    return empty.ok() ? StoreOutcome::kDone : fail(conn, "delete finger");
  });
  if (outcome == StoreOutcome::kDone) change->removed = std::move(removed);
  return outcome;
}

StoreOutcome PostgresStore::deleteUser(const std::string& userId, FingerChange* change) {
  std::vector<int64_t> removed;
  StoreOutcome outcome = transaction("delete user", [&](PGconn* conn) {
    Result user(conn, "SELECT 1 FROM users WHERE user_id = $1 FOR UPDATE", Params().bytes(userId));
    if (!user.ok()) return fail(conn, "delete user");
    if (user.rows() == 0) return StoreOutcome::kNoSuchUser;
    Result gone(conn, "DELETE FROM fingers WHERE user_id = $1 RETURNING id",
                Params().bytes(userId));
    Result users(conn, "DELETE FROM users WHERE user_id = $1", Params().bytes(userId));
    if (!gone.ok() || !users.ok()) return fail(conn, "delete user");
    for (int row = 0; row < gone.rows(); ++row) removed.push_back(gone.integer(row, 0));
    return StoreOutcome::kDone;
  });
  if (outcome == StoreOutcome::kDone) change->removed = std::move(removed);
  return outcome;
}

StoreOutcome PostgresStore::setDisplayName(const std::string& userId,
                                           const std::string& displayName) {
  std::lock_guard guard(lock_);
  PGconn* conn = connection();
  if (!conn) return StoreOutcome::kUnreachable;
  Result update(conn, "UPDATE users SET display_name = $2 WHERE user_id = $1",
                Params().bytes(userId).bytes(displayName));
  if (!update.ok()) return fail(conn, "set display name");
  return update.changed() ? StoreOutcome::kDone : StoreOutcome::kNoSuchUser;
}

StoreOutcome PostgresStore::deleteAllUsers(FingerChange* change) {
  std::vector<int64_t> removed;
  StoreOutcome outcome = transaction("delete all users", [&](PGconn* conn) {
    Result gone(conn, "DELETE FROM fingers RETURNING id");
    Result users(conn, "DELETE FROM users");
    if (!gone.ok() || !users.ok()) return fail(conn, "delete all users");
    for (int row = 0; row < gone.rows(); ++row) removed.push_back(gone.integer(row, 0));
    return StoreOutcome::kDone;
  });
  if (outcome == StoreOutcome::kDone) change->removed = std::move(removed);
  return outcome;
}
