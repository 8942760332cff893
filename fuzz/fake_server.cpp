/*
 * Plays the server side for fuzz targets inside one process. The constructor announces the server,
 * attach() attaches the client library, and the target's clock calls pump() while the library
 * waits. Each step either takes one request from the server pipe and serves it, or feeds queued
 * reply records into the client pipe. A connect request opens the client pipe to the process id it
 * carries and is answered here; later requests go to the answer function. One mutex guards all
 * state, since the clock's waiting thread pumps while the driver pushes.
 */
#include "fuzz/fake_server.h"

#include <cstdlib>

#include "connect/api_messages.h"
#include "connect/process_attach.h"
#include "fuzz/fuzz_support.h"
#include "server/server_messages.h"
#include "shared/little_endian.h"
#include "shared/trace.h"

FakeServer::FakeServer(Answer answer) : answer_(std::move(answer)) {
  FuzzCheck(Announce(&presence_) == AnnounceOutcome::kAnnounced, "fake server not announced");
}

void FakeServer::attach() {
  static int anchor;
  const char* cause = nullptr;
  FuzzCheck(WGRpcProcessAttach(&anchor, &cause), "library not attached");
  // As the shared library's destructor does: the event thread ends before the process.
  atexit(WGRpcProcessDetach);
  // Traces would only fill the trace pipe, which nobody takes out here.
  TraceShutdown();
}

bool FakeServer::pump() {
  std::lock_guard guard(lock_);
  if (requests_.take(&presence_.serverPipe,
                     [this](std::vector<uint8_t> request) { serve(std::move(request)); })) {
    return true;
  }
  // Replies are fed only once connected, because client_ is opened only by the connect handshake.
  return connected_ && replies_.feed(&client_);
}

void FakeServer::serve(std::vector<uint8_t> request) {
  uint32_t length = static_cast<uint32_t>(request.size());
  // A request shorter than the header gets type 0, so it is never taken as a connect, though the
  // answer function still receives it.
  uint16_t type = length >= kApiMsgHeaderSize ? LoadU16(request.data() + kApiMsgType) : 0;
  if (type == WG_API_CONNECT && !connected_) {
    uint32_t pid = LoadU32(request.data() + kApiMsgProcessId);
    FuzzCheck(WGOpenOutputMessagePipe(&client_, static_cast<int32_t>(pid)) == 0,
              "client pipe not opened");
    connected_ = true;
  }
  // Requests that come before any connect are dropped unanswered.
  if (!connected_) return;
  // A request starts afresh: what is left of an earlier answer went to a client that no longer
  // listened for it.
  replies_.clear();
  if (type == WG_API_CONNECT) {
    // The connect reply is zero-filled except for its size, the echoed process id and its type.
    std::vector<uint8_t> reply(kConnectReplyLength, 0);
    StoreU32(reply.data() + kApiMsgSize, kConnectReplyLength);
    StoreU32(reply.data() + kApiMsgProcessId, LoadU32(request.data() + kApiMsgProcessId));
    StoreU16(reply.data() + kApiMsgType, WG_API_CONNECT);
    replies_.addMessage(reply, client_.iPipeNumber);
    return;
  }
  for (const std::vector<uint8_t>& message : answer_(request.data(), length)) {
    // Empty messages are skipped, as push() refuses them too.
    if (!message.empty()) replies_.addMessage(message, client_.iPipeNumber);
  }
}

bool FakeServer::push(const std::vector<uint8_t>& message) {
  std::lock_guard guard(lock_);
  if (!connected_ || message.empty()) return false;
  replies_.addMessage(message, client_.iPipeNumber);
  return true;
}

bool FakeServer::sending() {
  std::lock_guard guard(lock_);
  return !replies_.empty();
}

bool FakeServer::connected() {
  std::lock_guard guard(lock_);
  return connected_;
}

void FakeServer::drop() {
  std::lock_guard guard(lock_);
  replies_.clear();
}
