// A PostgreSQL server of a test's own: a fresh cluster in a scratch folder, reached only through
// a socket in that folder, run by an unprivileged account (the server refuses root: a test run
// as root hands the folder to the "postgres" account, or to "nobody" where there is none). It
// can be stopped and started again on the same data, and is stopped and removed at the end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ScratchPostgres {
 public:
  ScratchPostgres() = default;
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;
  ~ScratchPostgres();

  // Where the server programs are (/usr/lib/postgresql/N/bin, the newest N), or "" when the
  // postgresql package is not installed.
  static std::string Programs();

  // Makes the cluster and a database "whorlgate", and starts the server. False with the reason.
  bool create(std::string* reason);
  bool start(std::string* reason);
  // A fast shutdown: every session is ended, as when the database host goes down.
  void stop();
  // What WHORLGATE_SERVER_STORE says to reach the database.
  std::string location() const;

 private:
  // Runs one of the server programs as the account, with its output in the folder's log.
  pid_t spawn(const std::string& program, const std::vector<std::string>& args) const;
  bool waitReady(std::string* reason);

  std::string folder_;
  std::string programs_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t server_ = -1;
};
