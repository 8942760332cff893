/*
 * Carries out the steps every server-backed call shares: building a zeroed request with its
 * header, sending it, waiting for the matching reply, and writing the trace texts and client
 * errors around them. ApiTransact performs the exchange and reports a client error for each way it
 * can fail. ApiExchange wraps it and adds the failure text and the exit trace. ApiBadArgument and
 * ApiFinish end a call by tracing its result and its exit, and a call opens with ApiEnter.
 */
#include "api/api_call.h"

#include <cstring>

#include "connect/api_exchange.h"
#include "connect/client_error.h"
#include "shared/trace.h"
#include "whorlgate/wg_results.h"

namespace {

// The text built from the pieces goes to TraceMsg in the RPC library's place, with no further
// argument.
void Trace(uint32_t type, const TraceText& text) {
  TraceMsg(TRACE_WHERE_RPC_DLL, type, text.c_str(), nullptr);
}

}  // namespace

ApiRequest::ApiRequest(const ApiCallSpec& spec, uint32_t size)
    : bytes_(static_cast<uint8_t*>(calloc(size, 1))), size_(size) {
  if (bytes_) WGRpcUtilFillHeader(bytes_, size, spec.uiType);
}

void ApiRequest::setBytes(uint32_t offset, const void* p, uint32_t n) {
  // Does nothing without memory or when n is 0. The offset is not checked against size_, so
  // callers keep offset + n within the request.
  if (bytes_ && n) memcpy(bytes_ + offset, p, n);
}

void ApiEnter(const ApiCallSpec& spec) {
  TraceEnter(TRACE_WHERE_RPC_DLL, TraceText{"ENTERING ", spec.pszName}.c_str());
}

void ApiExit(const ApiCallSpec& spec, const char* pszSuffix) {
  TraceExit(TRACE_WHERE_RPC_DLL, TraceText{"EXITING ", spec.pszName, pszSuffix}.c_str());
}

void ApiStep(const ApiCallSpec& spec, const char* pszText, uint32_t uiTraceType) {
  Trace(uiTraceType, {spec.pszName, ": ", pszText});
}

void EndUserTexts(WGUserRecord* pUser) {
  // The display name is ended at its last byte in every case. The user ID is cut at its last byte
  // only when no NUL lies anywhere in its field and the display name is non-empty.
  pUser->szDisplayName[sizeof pUser->szDisplayName - 1] = '\0';
  if (pUser->szDisplayName[0] != '\0' && !memchr(pUser->szUserID, '\0', sizeof pUser->szUserID)) {
    pUser->szUserID[sizeof pUser->szUserID - 1] = '\0';
  }
}

void ApiError(const ApiCallSpec& spec, const char* pszFault) {
  Trace(TRACE_TYPE_CRITICAL, {"ERROR ", spec.pszName, ": ", pszFault});
}

int16_t ApiBadArgument(const ApiCallSpec& spec, const char* pszComplaint,
                       const char* pszFailureText) {
  // Order of the traces: the complaint, then the failure text, then the exit. After that the
  // client error is recorded, and WG_FUNCTION_FAILED is returned so call sites can return it
  // directly.
  ApiError(spec, pszComplaint);
  ApiStep(spec, pszFailureText, TRACE_TYPE_API_RESULT);
  ApiExit(spec);
  ReportClientError(WGERR_PARAMETER_INVALID, nullptr);
  return WG_FUNCTION_FAILED;
}

bool ApiExchange(const ApiCallSpec& spec, const ApiRequest& request, uint32_t uiMinReply,
                 ApiReply* pReply, const char* pszFailureText) {
  // ApiTransact has already reported the client error of any failure. This only adds the failure
  // text and the exit trace.
  if (ApiTransact(spec, request, uiMinReply, pReply) == ApiOutcome::kReply) return true;
  ApiStep(spec, pszFailureText, TRACE_TYPE_API_RESULT);
  ApiExit(spec);
  return false;
}

ApiOutcome ApiTransact(const ApiCallSpec& spec, const ApiRequest& request, uint32_t uiMinReply,
                       ApiReply* pReply) {
  // A request whose memory could not be had is never sent.
  if (!request.allocated()) {
    ReportClientError(WGERR_NOT_ENOUGH_MEMORY, nullptr);
    return ApiOutcome::kNotSent;
  }
  // Requests travel with a 16-bit length; a size that does not fit is refused, not wrapped.
  if (request.size() > kApiMaxRequestSize ||
      !WGRpcUtilSendAPIMsg(request.data(), static_cast<uint16_t>(request.size()), spec.pszName,
                           spec.bAbort)) {
    ReportClientError(WGERR_CLIENT_SERVER_COMM_ERROR, nullptr);
    return ApiOutcome::kNotSent;
  }
  ApiStep(spec, "waiting for response from server");
  uint32_t length = 0;
  // Waits up to the spec's time-out for a reply of the same message type that is at least
  // uiMinReply long. The buffer's length comes back in length.
  uint8_t* reply = WGRpcUtilWaitAPIMsg(spec.uiType, spec.uiTimeoutMs, spec.pszName, uiMinReply, &length);
  if (!reply) {
    ReportClientError(WGERR_SERVER_NOT_RESPONDING, nullptr);
    return ApiOutcome::kNoReply;
  }
  // The reply buffer passes to pReply, which frees it later and frees whatever it held before.
  pReply->reset(reply, length);
  return ApiOutcome::kReply;
}

// Traces the result as a 16-bit value after the label and returns it unchanged.
int16_t ApiFinish(const ApiCallSpec& spec, int16_t iResult, const char* pszLabel) {
  TraceValue16(TRACE_WHERE_RPC_DLL, TRACE_TYPE_API_RESULT,
               TraceText{spec.pszName, ": ", pszLabel}.c_str(), iResult);
  ApiExit(spec);
  return iResult;
}
