// The user store shared through PostgreSQL, on a database server of the benchmark's own (as the
// tests run it: a scratch cluster on a socket, fsync off):
//
//   BM_SeenByTheOtherServer   a finger enrolled through one server's store, until it is in the
//                             gallery of another server's store (commit, announcement, fetch);
//                             then the same for its deletion
//   BM_Open                   a server's store opened on 1,000 to 100,000 enrolled fingers until
//                             its gallery holds them all, SQLite beside PostgreSQL
//
// The two stores of BM_SeenByTheOtherServer live in this process, each with its connections and
// listener, as two servers have theirs. The stores of BM_Open hold one sealed record many times
// over, made for the benchmark: each is opened as any other.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/user_store.h"
#include "tests/server/sealed_record.h"
#include "tests/support/scratch_postgres.h"

namespace {

using Clock = std::chrono::steady_clock;

// One database server for the whole run, and a scratch folder for the SQLite files.
struct Site {
  ScratchPostgres database;
  std::string folder;
  bool ready = false;
  std::string reason;
  Site() {
    char pattern[] = "/dev/shm/wgbench-store-XXXXXX";
    folder = mkdtemp(pattern) ? pattern : "";
    setenv("WHORLGATE_SERVER_SETTINGS", (folder + "/settings.db").c_str(), 1);
    ready = !folder.empty() && database.create(&reason);
  }
  ~Site() {
    database.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Site& TheSite() {
  static Site site;
  return site;
}

bool Holds(const UserStore& store, const std::string& userId) {
  std::shared_ptr<const Gallery> gallery = store.gallery();
  return !gallery->empty() && gallery->back()->userId == userId;
}

double ProcessCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void BM_SeenByTheOtherServer(benchmark::State& state) {
  Site& site = TheSite();
  if (!site.ready) {
    state.SkipWithError(("no database: " + site.reason).c_str());
    return;
  }
  UserStore here, there;
  std::string error;
  if (!here.open(site.database.location(), &error) ||
      !there.open(site.database.location(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<uint8_t> record = SealedRecord(7);
  double commits = 0, deletions = 0;
  int number = 0;
  for (auto _ : state) {
    std::string user = "seen" + std::to_string(number++);
    Clock::time_point begin = Clock::now();
    if (here.addFinger(user, "", 1, record.data(), static_cast<uint16_t>(record.size())) !=
        StoreOutcome::kDone) {
      state.SkipWithError("the enrollment was not stored");
      break;
    }
    commits += Seconds(begin);
    while (!Holds(there, user)) std::this_thread::yield();
    state.SetIterationTime(Seconds(begin));
    state.PauseTiming();
    begin = Clock::now();
    here.deleteUser(user);
    while (Holds(there, user)) std::this_thread::yield();
    deletions += Seconds(begin);
    state.ResumeTiming();
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["commit_ms"] = runs > 0 ? commits / runs * 1000 : 0;
  state.counters["deletion_seen_ms"] = runs > 0 ? deletions / runs * 1000 : 0;
}
BENCHMARK(BM_SeenByTheOtherServer)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Fills the store at `location` with `fingers` users of one finger each, in one statement.
bool Seed(const std::string& location, bool shared, int fingers) {
  {
    UserStore store;  // makes the tables
    std::string error;
    if (!store.open(location, &error)) return false;
  }
  std::vector<uint8_t> record = SealedRecord(9);
  std::string count = std::to_string(fingers);
  if (shared) {
    PGconn* conn = PQconnectdb(location.c_str());
    PGresult* users = PQexec(
        conn, ("INSERT INTO users SELECT convert_to('user' || i, 'UTF8'), ''::bytea, 0, 0"
               " FROM generate_series(1, " + count + ") i").c_str());
    const char* values[] = {reinterpret_cast<const char*>(record.data())};
    int lengths[] = {static_cast<int>(record.size())};
    int formats[] = {1};
    PGresult* added = PQexecParams(
        conn,
        ("INSERT INTO fingers (user_id, finger, record, source) SELECT convert_to('user' || i,"
         " 'UTF8'), 1, $1::bytea, ''::bytea FROM generate_series(1, " + count + ") i").c_str(),
        1, nullptr, values, lengths, formats, 0);
    bool ok = PQresultStatus(users) == PGRES_COMMAND_OK && PQresultStatus(added) == PGRES_COMMAND_OK;
    PQclear(users);
    PQclear(added);
    PQfinish(conn);
    return ok;
  }
  sqlite3* db = nullptr;
  std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        count + ") ";
  bool ok = sqlite3_open(location.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, ("BEGIN; " + numbers +
                              "INSERT INTO users SELECT 'user' || i, '', 0, 0 FROM n;").c_str(),
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, (numbers +
                                     "INSERT INTO fingers (user_id, finger, record, source)"
                                     " SELECT 'user' || i, 1, ?1, '' FROM n").c_str(),
                                -1, &insert, nullptr) == SQLITE_OK &&
       sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(record.size()),
                         SQLITE_STATIC) == SQLITE_OK &&
       sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

void BM_Open(benchmark::State& state) {
  Site& site = TheSite();
  bool shared = state.range(0) == 1;
  int fingers = static_cast<int>(state.range(1));
  if (shared && !site.ready) {
    state.SkipWithError(("no database: " + site.reason).c_str());
    return;
  }
  std::string location = site.folder + "/open" + std::to_string(fingers) + ".db";
  if (shared) {
    // Each size in a database of its own: the servers of a site share one.
    std::string name = "open" + std::to_string(fingers);
    PGconn* conn = PQconnectdb(site.database.location().c_str());
    PQclear(PQexec(conn, ("CREATE DATABASE " + name).c_str()));
    PQfinish(conn);
    location = site.database.location();
    location.replace(location.find("/whorlgate?"), 10, "/" + name);
  }
  if (!Seed(location, shared, fingers)) {
    state.SkipWithError("the store could not be filled");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    Clock::time_point begin = Clock::now();
    double cpuBefore = ProcessCpuSeconds();
    UserStore store;
    std::string error;
    if (!store.open(location, &error) || store.gallery()->size() != static_cast<size_t>(fingers)) {
      state.SkipWithError(("not opened whole: " + error).c_str());
      break;
    }
    state.SetIterationTime(Seconds(begin));
    cpu += ProcessCpuSeconds() - cpuBefore;
  }
  // The server's own work on all its threads; the database server's comes on top.
  state.counters["store_cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.SetLabel(shared ? "postgresql" : "sqlite");
}
BENCHMARK(BM_Open)
    ->ArgsProduct({{0, 1}, {1000, 10000, 100000}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
