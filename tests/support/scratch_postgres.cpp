/*
 * Runs a private PostgreSQL server for a test. create finds the newest installed programs, makes a
 * scratch folder under /dev/shm, picks the account to run as, runs initdb through spawn and reaps
 * it, then calls start and creates the whorlgate database. start launches the server and waitReady
 * polls it until it answers or ends. stop and start can be repeated on the same data; server_
 * holds the running server's pid, or -1.
 */
#include "tests/support/scratch_postgres.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// A cluster's first start takes a few seconds on a loaded machine; a restart less.
constexpr auto kReadyBudget = std::chrono::seconds(60);

// Waits for a child; its exit status, or -1.
int Reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal also gives -1, which callers treat as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string ScratchPostgres::Programs() {
  std::string newest;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    std::string bin = entry.path().string() + "/bin";
    // Only folders with an executable initdb count.
    if (access((bin + "/initdb").c_str(), X_OK) != 0) continue;
    // Version folders are numbers: the longer name, then the larger, is the newer.
    if (newest.empty() || bin.size() > newest.size() ||
        (bin.size() == newest.size() && bin > newest)) {
      // For example, ".../9/bin" loses to ".../10/bin" by length, and ".../15/bin" loses to
      // ".../16/bin" by comparison.
      newest = bin;
    }
  }
  return newest;
}

ScratchPostgres::~ScratchPostgres() {
  // The server is stopped first so that nothing is writing into the folder while it is removed.
  stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

pid_t ScratchPostgres::spawn(const std::string& program,
                             const std::vector<std::string>& args) const {
  std::vector<std::string> words = {programs_ + "/" + program};
  words.insert(words.end(), args.begin(), args.end());
  std::string log = folder_ + "/log";
  pid_t pid = fork();
  // The parent gets the child's pid here, or -1 when fork fails.
  if (pid != 0) return pid;
  // The child appends to one log, so initdb's output and every server run's output stay together
  // in it.
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  int nothing = open("/dev/null", O_RDONLY);
  if (nothing >= 0) dup2(nothing, 0);
  // Groups and gid are set before uid, because the process could no longer change them after
  // setuid. A failure exits with 126, which create reports as an initdb failure.
  if (getuid() == 0 && uid_ != 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
  }
  // A test that dies takes its database server with it (fast shutdown).
  prctl(PR_SET_PDEATHSIG, SIGINT);
  std::vector<char*> argv;
  // The pointers point into words, which stays alive until execve replaces the process.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A plain environment: nothing of the kit's, so that the test's clean-up of its own
  // processes does not take the database server for one of them.
  char lang[] = "LC_ALL=C";
  char path[] = "PATH=/usr/bin:/bin";
  char* environment[] = {lang, path, nullptr};
  execve(argv[0], argv.data(), environment);
  // This is reached only when execve fails.
  _exit(127);
}

bool ScratchPostgres::create(std::string* reason) {
  programs_ = Programs();
  if (programs_.empty()) {
    *reason = "PostgreSQL is not installed";
    return false;
  }
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the folder's name.
  char pattern[] = "/dev/shm/wgpg-XXXXXX";
  if (!mkdtemp(pattern)) {
    *reason = "no scratch folder";
    return false;
  }
  folder_ = pattern;
  // The server refuses to run as root.
  if (geteuid() == 0) {
    const passwd* account = getpwnam("postgres");
    if (!account) account = getpwnam("nobody");
    if (!account) {
      *reason = "no unprivileged account to run PostgreSQL as";
      return false;
    }
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
    // The account must own the folder to create data and log inside it.
    if (chown(folder_.c_str(), uid_, gid_) != 0) {
      *reason = "cannot hand the scratch folder to the account";
      return false;
    }
  } else {
    uid_ = getuid();
    gid_ = getgid();
  }
  // With trust authentication, the user whorlgate connects through the socket without a password.
  pid_t init = spawn("initdb", {"-D", folder_ + "/data", "-U", "whorlgate", "-A", "trust", "-E",
                                "UTF8", "--no-sync", "--no-instructions"});
  if (Reap(init) != 0) {
    *reason = "initdb failed (see " + folder_ + "/log)";
    return false;
  }
  if (!start(reason)) return false;
  // The host is a directory, so libpq connects through the socket in the folder. A failed
  // connection makes PQexec fail, and the reason then carries libpq's message.
  PGconn* conn = PQconnectdb(("host=" + folder_ + " dbname=postgres user=whorlgate").c_str());
  PGresult* made = PQexec(conn, "CREATE DATABASE whorlgate");
  bool created = PQresultStatus(made) == PGRES_COMMAND_OK;
  if (!created) *reason = std::string("cannot create the database: ") + PQerrorMessage(conn);
  PQclear(made);
  PQfinish(conn);
  return created;
}

bool ScratchPostgres::start(std::string* reason) {
  // Only the socket in the folder: no port of the machine is taken, and nothing else reaches it.
  server_ =
      spawn("postgres", {"-D", folder_ + "/data", "-k", folder_, "-c", "listen_addresses=", "-c",
                         "fsync=off", "-c", "max_connections=20", "-c", "shared_buffers=16MB"});
  return waitReady(reason);
}

bool ScratchPostgres::waitReady(std::string* reason) {
  std::string conninfo = "host=" + folder_ + " dbname=postgres user=whorlgate";
  auto until = std::chrono::steady_clock::now() + kReadyBudget;
  while (std::chrono::steady_clock::now() < until) {
    if (PQping(conninfo.c_str()) == PQPING_OK) return true;
    // WNOHANG collects a server that has already ended, so stop never signals a pid that is gone.
    if (waitpid(server_, nullptr, WNOHANG) == server_) {
      server_ = -1;
      *reason = "the server ended at its start (see " + folder_ + "/log)";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *reason = "the server did not accept connections in time";
  return false;
}

void ScratchPostgres::stop() {
  // Nothing is running before create, after a failed start, or after an earlier stop.
  if (server_ <= 0) return;
  kill(server_, SIGINT);
  Reap(server_);
  server_ = -1;
}

std::string ScratchPostgres::location() const {
  // The host parameter is the socket directory, as in create's connection string.
  return "postgresql:///whorlgate?host=" + folder_ + "&user=whorlgate";
}
