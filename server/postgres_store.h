// The shared store: the users and their fingers in a PostgreSQL database that the servers of
// several workstations use at once. Every change is one transaction. A trigger announces every
// finger added or removed (NOTIFY), and each server listens on a connection of its own and
// keeps its gallery current from the announcements; a server that loses the database marks the
// store unreachable at once, connects again by itself and then brings its gallery up to date
// with what changed meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "server/store_backend.h"

typedef struct pg_conn PGconn;

class PostgresStore : public StoreBackend {
 public:
  // `location`: a libpq connection URI or string ("postgresql://host/whorlgate"). The gallery
  // is the server's, kept current by this store's listener.
  PostgresStore(std::string location, GalleryKeeper& gallery);
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;
  ~PostgresStore() override;

  // Connects, creating the tables when the database has none, loads the fingers and starts
  // listening. A database out of reach is no failure: the store is unreachable until the
  // listener gets through (traced). False, with the reason, only for a location that libpq
  // cannot read.
  bool open(std::string* error);

  bool reachable() const override { return reachable_; }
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

 private:
  PGconn* connect() const;
  // On a fresh listening connection: the tables, LISTEN, and the gallery brought up to date.
  bool attach(PGconn* conn, std::string* reason);
  // Brings the gallery up to date with the fingers the database holds: what is new is fetched,
  // what is gone dropped.
  bool resync(PGconn* conn);
  // Follows the announcements until the connection is lost or the store closes.
  void follow(PGconn* conn);
  // The listener's thread: follows `first` (null when the database could not be reached, for
  // `reason`), and connects again whenever the connection is lost.
  void listen(PGconn* first, std::string reason);
  // A listening connection is up and the gallery current.
  void attached();
  // The query connection, made anew after the listener reconnected; null while unreachable.
  PGconn* connection();
  StoreOutcome fail(PGconn* conn, const char* what);
  template <typename Body>
  StoreOutcome transaction(const char* what, Body body);

  const std::string location_;
  GalleryKeeper& gallery_;

  std::atomic<bool> reachable_{false};
  std::atomic<uint64_t> attachments_{0};  // counts the listener's successful connections
  std::atomic<bool> quit_{false};
  std::thread listener_;

  // The request loop and the capture worker share the query connection.
  std::mutex lock_;
  PGconn* conn_ = nullptr;
  uint64_t connAttachment_ = 0;  // the listener's connection it was made after
};
