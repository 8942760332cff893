/*
 * Spawns a peer with its standard output and error joined in one pipe and its standard input fed
 * from another. readLine, expectLine and readToEnd read from the output pipe into buffered_, which
 * holds what has not been consumed yet, and transcript_ keeps everything read for crash reports.
 * wait reaps the peer and marks it reaped; the destructor kills and reaps any peer that wait did
 * not.
 */
#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace {
long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
}  // namespace

PeerProcess::~PeerProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (in_ >= 0) close(in_);
}

bool PeerProcess::writeLine(const std::string& line) {
  std::string text = line + "\n";
  return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void PeerProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool PeerProcess::startProgram(const std::string& program, const std::vector<std::string>& args) {
  int fds[2], input[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 targets 0, 1 and 2 lose the
  // flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and error share one pipe, so a crash report lands in order with the lines before it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the child's ends are closed so that a read sees end of output once the
  // peer exits.
  close(fds[1]);
  close(input[0]);
  out_ = fds[0];
  in_ = input[1];
  return rc == 0;
}

// A line already buffered is returned before anything new is read; a poll that times out or fails
// loops back to the deadline check, and a read of 0 or less (end of output) returns empty.
std::string PeerProcess::readLine(int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    long long left = deadline - NowMs();
    if (left <= 0) return {};
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffered_.append(chunk, static_cast<size_t>(n));
    transcript_.append(chunk, static_cast<size_t>(n));
  }
}

void PeerProcess::collect(int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  for (long long left; (left = deadline - NowMs()) > 0;) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffered_.append(chunk, static_cast<size_t>(n));
    transcript_.append(chunk, static_cast<size_t>(n));
  }
}

std::string PeerProcess::readToEnd(int timeoutMs) {
  collect(timeoutMs);
  std::string all;
  all.swap(buffered_);
  return all;
}

// Lines other than `line` are consumed and skipped.
bool PeerProcess::expectLine(const std::string& line, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) return false;
    std::string got = readLine(static_cast<int>(left));
    if (got == line) return true;
    if (got.empty() && NowMs() >= deadline) return false;
  }
}

int PeerProcess::wait(int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    // The peer is polled every 2 ms with WNOHANG until it ends or the deadline passes.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (!WIFSIGNALED(status)) return WEXITSTATUS(status);
      reportCrash(WTERMSIG(status));
      // A killed peer reports 128 plus the signal number, as a shell does.
      return 128 + WTERMSIG(status);
    }
    if (NowMs() >= deadline) return -1;
    usleep(2000);
  }
}

void PeerProcess::kill(int signal) { ::kill(pid_, signal); }

// Only fault signals are reported, so a peer stopped with kill(SIGKILL) stays quiet.
void PeerProcess::reportCrash(int signal) {
  if (signal != SIGSEGV && signal != SIGBUS && signal != SIGILL && signal != SIGFPE &&
      signal != SIGABRT) {
    return;
  }
  // What the program printed last (its crash report among it) is still in the pipe.
  collect(1000);
  fprintf(stderr, "peer process %d died of signal %d; everything it printed:\n%s\n",
          static_cast<int>(pid_), signal, transcript_.c_str());
}

Ran Finish(PeerProcess& process, int patienceMs) {
  Ran ran;
  // Output is read before waiting, so that a peer blocked on a full pipe can finish and exit.
  ran.output = process.readToEnd(patienceMs);
  ran.status = process.wait(patienceMs);
  return ran;
}
