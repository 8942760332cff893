// Linked into the programs the tests start: a program that dies of a fault prints its stack (each
// frame as its file and offset, for addr2line) to its standard error before it ends with the
// same signal, so that a rare crash in a test run leaves more than an exit status behind. The
// sanitizers report such faults themselves.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

void WriteText(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

// The handler resets itself, so that the signal, raised again, ends the program with its default
// action.
void ReportCrash(int signal) {
  char number[12];
  int n = 0;
  for (int v = signal; n == 0 || v != 0; v /= 10) number[n++] = static_cast<char>('0' + v % 10);
  char text[64] = "crash report: signal ";
  size_t length = strlen(text);
  while (n > 0) text[length++] = number[--n];
  text[length] = '\0';
  WriteText(text);
  WriteText(", stack:\n");
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  // A signal sent by another process would not come again by itself.
  raise(signal);
}

[[maybe_unused]] const bool g_installed = [] {
  // The first backtrace loads what it needs; a crash inside the allocator must not have to.
  void* frame;
  backtrace(&frame, 1);
  struct sigaction action = {};
  action.sa_handler = ReportCrash;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  // Not SIGBUS: the kit's own handler answers bus errors in mappings that another process
  // shrank.
  for (int signal : {SIGSEGV, SIGILL, SIGFPE, SIGABRT}) sigaction(signal, &action, nullptr);
  return true;
}();

#endif

}  // namespace
