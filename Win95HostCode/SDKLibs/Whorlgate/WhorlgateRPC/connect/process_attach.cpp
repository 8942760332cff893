#include "connect/process_attach.h"

#include <string>

#include "connect/api_messages.h"
#include "connect/client_error.h"
#include "connect/connection.h"
#include "connect/event_dispatch.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "shared/trace.h"

namespace {
constexpr int kWaitingSignalAttempts = 50;
constexpr uint32_t kWaitingSignalPollMs = 100;

// Why the load was refused, when the reason is made at run time. The refused process ends.
// Made on first use, whatever the order of the load constructor and the initialisers: clang's
// library cannot constant-initialise a string.
std::string& Refusal() {
  static std::string refusal;
  return refusal;
}

// Whether the load opened the trace facility; the unload then closes it again, so that a
// library loaded and unloaded many times keeps nothing open. A trace control that the process
// had before the load is left to its owner.
constinit bool g_bTraceOpenedHere = false;

void Info(const char* text) { TraceMsg(TRACE_WHERE_RPC_DLL, TRACE_TYPE_INFO, text, nullptr); }

// The server creates its waiting signal once it is ready for clients; up to about 5 seconds.
bool AwaitWaitingSignal() {
  for (int attempt = 0; attempt < kWaitingSignalAttempts; ++attempt) {
    platform::Event* waiting = platform::OpenNamedEvent(kServerWaitingSignal);
    if (waiting) {
      platform::CloseNamedEvent(waiting);
      return true;
    }
    platform::SleepMs(kWaitingSignalPollMs);
  }
  return false;
}
}  // namespace

bool WGRpcProcessAttach(const void* pModuleAddress, const char** ppszCause) {
  // Both lost: tracing starts only once the server is found.
  TraceEnter(TRACE_WHERE_RPC_DLL, "ENTERING DllMain");
  Info("DllMain DLL_PROCESS_ATTACH");
  SetLibraryModule(pModuleAddress);
  ReportClientError(0, nullptr);
  StartEventThread();
  std::string& refusal = Refusal();
  if (!LaunchServerProcess(&refusal)) {
    TraceMsg(TRACE_WHERE_RPC_DLL, TRACE_TYPE_CRITICAL, "Could Not load server", nullptr);
    *ppszCause = refusal.empty() ? "the Whorlgate server program WGServer could not be started"
                                 : refusal.c_str();
    return false;
  }
  if (!AwaitWaitingSignal()) {
    TraceMsg(TRACE_WHERE_RPC_DLL, TRACE_TYPE_CRITICAL, "Can't find the Server!?", nullptr);
    *ppszCause = "the Whorlgate server did not come up within 5 seconds";
    return false;
  }
  if (!g_pTraceControl.load()) {
    g_pTraceControl = TraceInit("WGRPC: ");
    g_bTraceOpenedHere = g_pTraceControl.load() != nullptr;
  }
  TraceExit(TRACE_WHERE_RPC_DLL, "EXITING DllMain (TRUE)");
  return true;
}

void WGRpcProcessDetach() {
  Info("DllMain DLL_PROCESS_DETACH");
  // The event thread reads the client pipe and traces: it stops before they are closed under
  // it. A thread that could not be stopped keeps them open (the server ends the session once
  // the process is gone).
  if (!StopEventThread()) {
    TraceExit(TRACE_WHERE_RPC_DLL, "EXITING DllMain (TRUE)");
    return;
  }
  DisconnectFromServer();
  TraceExit(TRACE_WHERE_RPC_DLL, "EXITING DllMain (TRUE)");
  if (g_bTraceOpenedHere) {
    g_bTraceOpenedHere = false;
    TraceShutdown();
  }
}
