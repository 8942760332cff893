/*
 * Runs a private Xvfb server and an openbox window manager for GUI tests, and drives the pointer
 * and keyboard by running xdotool against that server. The constructor first checks that all three
 * programs are on PATH. It then makes a temporary folder and starts Xvfb with `-displayfd` aimed
 * at a pipe, so the server reports the display it chose. Next it sets DISPLAY for the whole
 * process and starts openbox with a start-up command that touches a file, polling for that file
 * under the same deadline. Any failure leaves a reason in `error_` and returns early; the
 * destructor stops whatever did start and removes the folder.
 */
#include "tests/desktop/x_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

// The inherited environment that Spawn appends to a child's extra entries; it already holds
// DISPLAY once the constructor has called setenv.
extern char** environ;

namespace gui_test {
namespace {

using Clock = std::chrono::steady_clock;

// A loaded machine may take a while to start a server; a ready one answers at once.
constexpr auto kStartBudget = std::chrono::seconds(30);

// Walks the PATH entries left to right and returns the first `folder/name` that is executable, or
// an empty string when none is. With PATH unset, only /usr/bin and /bin are searched; with PATH
// "/a:/b" the candidates are "/a/x" and then "/b/x".
std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = folders.find(':', start);
    // On the last entry `colon` is npos, so the length `npos - start` runs past the end and substr
    // takes the rest of the string.
    std::string candidate = folders.substr(start, colon - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

// Starts `argv` with `fd` (when not -1) as its descriptor 3 and the extra environment entries.
pid_t Spawn(const std::vector<std::string>& argv, int fd,
            const std::vector<std::string>& extraEnv) {
  // The child applies these actions in order. The copy made by dup2 does not carry close-on-exec,
  // so the O_CLOEXEC pipe end survives exec as descriptor 3 while the original descriptors close.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, 3);
  // The server and the window manager talk to nobody on the test's output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn wants mutable `char*` arguments, so the strings are copied and their buffers lent;
  // the copies must outlive the call.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  // The extra entries come first, followed by every entry of this process's environment.
  std::vector<std::string> env = extraEnv;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so `args[0]` must be the full path that FindProgram gave. On
  // failure `rc` holds the error number and -1 is returned in place of a pid.
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Asks with SIGTERM, then checks every 10 ms for 500 rounds (about five seconds) before SIGKILL
// and a blocking wait. It resets `pid` to -1, so a second call, or a pid that never started, does
// nothing.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Reaps the child when it has already ended, so a true result means the pid is no longer waitable.
bool Exited(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == pid;
}

}  // namespace

XSession::XSession() {
  // Every program is checked before anything is started, so a missing one costs no process or
  // folder; the message starts with "missing".
  for (const char* program : {"Xvfb", "openbox", "xdotool"}) {
    if (FindProgram(program).empty()) {
      error_ = std::string("missing ") + program + " (scripts/ensure-packages.sh installs it)";
      return;
    }
  }
  // mkdtemp replaces the X's in place. The folder holds the ready file and serves as openbox's
  // config and cache home.
  char folder[] = "/tmp/wg-xsession-XXXXXX";
  if (!mkdtemp(folder)) {
    error_ = "no temporary folder";
    return;
  }
  // Set only once the folder exists; the destructor uses a non-empty value as the sign that there
  // is a folder to remove.
  readyFile_ = std::string(folder) + "/window-manager-ready";

  // The server picks a free display itself and writes its number once it takes clients.
  int numbers[2];
  // Close-on-exec keeps both pipe ends out of every child except as the descriptor 3 that Spawn
  // maps.
  if (pipe2(numbers, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return;
  }
  // `-displayfd 3` names the descriptor that Spawn makes from `numbers[1]`; the screen is
  // 1280x1024 at depth 24.
  server_ = Spawn({FindProgram("Xvfb"), "-displayfd", "3", "-screen", "0",
                   std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                   "-nolisten", "tcp"},
                  numbers[1], {});
  // Closing the parent's write end means that if Xvfb dies, read sees end of file instead of
  // waiting until the deadline.
  close(numbers[1]);
  std::string number;
  const auto deadline = Clock::now() + kStartBudget;
  // The 100 ms poll timeout brings control back here regularly, so the deadline is checked even
  // when the server writes nothing.
  while (server_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd ready{numbers[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[16];
    ssize_t n = read(numbers[0], chunk, sizeof chunk);
    // Zero means end of file: the server went away before writing a whole line.
    if (n <= 0) break;
    number.append(chunk, static_cast<size_t>(n));
  }
  close(numbers[0]);
  // Only a complete line counts, which also covers a failed Spawn, where the loop never ran.
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb did not start";
    return;
  }
  // A reply of "1\n" gives ":1".
  display_ = ":" + number.substr(0, number.find('\n'));
  // Overwriting DISPLAY process-wide points Qt and every later child, openbox and xdotool
  // included, at this server.
  setenv("DISPLAY", display_.c_str(), 1);

  // Openbox runs its start-up command once it manages the screen. The user's own settings
  // stay out of the way: it reads the system's.
  windowManager_ =
      Spawn({FindProgram("openbox"), "--sm-disable", "--startup", "touch " + readyFile_}, -1,
            {"XDG_CONFIG_HOME=" + std::string(folder), "XDG_CACHE_HOME=" + std::string(folder)});
  // The deadline was set before Xvfb started, so both programs share one 30-second budget.
  struct stat st;
  while (windowManager_ > 0 && stat(readyFile_.c_str(), &st) != 0) {
    if (Clock::now() > deadline || Exited(windowManager_)) {
      error_ = "openbox did not start";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Covers an openbox that failed to spawn, where the polling loop never ran.
  if (windowManager_ <= 0) error_ = "openbox did not start";
}

// The window manager is stopped before the server it is a client of.
XSession::~XSession() {
  Stop(windowManager_);
  Stop(server_);
  if (!readyFile_.empty()) {
    std::error_code ignored;
    // The parent of the ready file is the mkdtemp folder; the error_code overload reports failure
    // without throwing.
    std::filesystem::remove_all(std::filesystem::path(readyFile_).parent_path(), ignored);
  }
}

// The ASSERTs inside this void helper return only from the helper, but the failure they record
// still fails the test.
void XSession::XDoTool(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{FindProgram("xdotool")};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = Spawn(argv, -1, {});
  ASSERT_GT(pid, 0) << "xdotool did not start";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // `argv[1]` is the xdotool subcommand, such as "mousemove" or "key", which names the failing
  // step.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool " << argv[1];
}

void XSession::MovePointer(QPoint global) {
  XDoTool({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
}

void XSession::Click(QPoint global) {
  // The server takes the motion before the button, so the click lands where the pointer went.
  XDoTool({"mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
}

void XSession::Click(const QWidget* widget) {
  // `rect()` starts at (0,0) in the widget's own coordinates, so its centre is the widget's
  // middle.
  Click(widget, widget->rect());
}

void XSession::Click(const QWidget* widget, const QRect& local) {
  // mapToGlobal turns the local centre into the screen coordinates xdotool moves to. A 100x40
  // rectangle at (0,0) has its QRect centre at (49,19).
  Click(widget->mapToGlobal(local.center()));
}

void XSession::Key(const std::string& keys) {
  XDoTool({"key", keys});
}

void XSession::Type(const std::string& text) {
  // xdotool waits 20 ms between keystrokes.
  XDoTool({"type", "--delay", "20", text});
}

}  // namespace gui_test
