// The server's request handling, fed any message a local account can write into the server
// pipe: every message type, with a session for this process (whose client pipe the clock's
// pump empties and checks), the capture worker running and a store in the scratch folder.
// Nothing may crash or leak, every reply must be well formed, and after each input the server
// must still answer.
//
// Input: messages, each [flags u8][length u16][length bytes], served one after another. The
// bytes are the whole message; the harness writes the header's size (flags bit 0 keeps the
// fuzzer's) and process ID (bit 1 keeps the fuzzer's), so that most messages come from this
// process. Bit 2 seals what a client seals: a service request's block is enciphered, and the
// plain template records of validate fingers, begin verify and begin acquire are sealed. Bit 3
// brings back what the server handed out: the last service token, the newest context handle
// of the requests that carry one, the list snapshot, this process's pipe in a connect.
//
// Time passes only while the server waits for what nothing else brings: a capture that an
// input begins takes its first frame and waits for the next, and stops when the input ends,
// as it did when inputs ran in the system's time. (A capture let run to its views would cost
// the matcher's time, some milliseconds a view, in every input that began one.) The simulated
// user presents one synthetic finger unless the input asks for another presentation, so that
// a new finger is made only when an input asks.
#include <fcntl.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "api/basic_messages.h"
#include "api/image_stream_messages.h"
#include "api/transaction_messages.h"
#include "connect/api_messages.h"
#include "connect/service_block.h"
#include "connect/settings_table.h"
#include "fuzz/fuzz_clock.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/pipe_ends.h"
#include "local/acquire_messages.h"
#include "local/cipher.h"
#include "local/template_record.h"
#include "platform/process.h"
#include "server/dispatch.h"
#include "server/server_messages.h"
#include "server/service_requests.h"
#include "shared/little_endian.h"
#include "shared/pipe.h"

namespace {

constexpr uint32_t kReplyWaitMs = 5000;
constexpr uint16_t kLastRequestType = WG_API_DELETE_ALL_ENROLLED_USERS;
// What the simulated user presents at the start of every input.
constexpr const char* kPresentation = "finger fuzz/1";

ServerState* g_state = nullptr;
FuzzClock* g_clock = nullptr;
uint32_t g_pid = 0;
PipeCntl g_clientPipe;
PipeCollector g_replies;
// Counted by whichever thread runs the pump.
std::atomic<uint64_t> g_probeReplies{0};

// The server's messages to this process: replies of request types and events, each with a
// header that tells its true size and names this process, events with their data inside.
void CheckReply(std::vector<uint8_t> message) {
  uint32_t length = static_cast<uint32_t>(message.size());
  FuzzCheck(length >= kApiMsgHeaderSize, "reply shorter than its header");
  FuzzCheck(LoadU32(message.data() + kApiMsgSize) == length,
            "reply size field differs from its length");
  FuzzCheck(LoadU32(message.data() + kApiMsgProcessId) == g_pid, "reply names another process");
  uint16_t type = LoadU16(message.data() + kApiMsgType);
  FuzzCheck(type >= 1 && type <= kLastRequestType, "reply of no request type");
  if (type == WG_API_EVENT) {
    FuzzCheck(length >= kEventMsgData &&
                  kEventMsgData + LoadU16(message.data() + kEventMsgDataLength) <= length,
              "event data outside the event");
  }
  if (type == WG_API_GET_NUMBER_USERS && length == kWordMsgSize) ++g_probeReplies;
}

// The clock's pump: this process takes what the server writes into its pipe.
bool ReadReplies() {
  return g_replies.take(&g_clientPipe, CheckReply);
}

std::vector<uint8_t> Header(uint32_t size, uint16_t type) {
  std::vector<uint8_t> message(size, 0);
  StoreU32(message.data() + kApiMsgSize, size);
  StoreU32(message.data() + kApiMsgProcessId, g_pid);
  StoreU16(message.data() + kApiMsgType, type);
  return message;
}

// One turn of the server's loop: the message, then the endings waiting for their clients.
void Serve(const std::vector<uint8_t>& message) {
  FuzzClock::Outside outside(*g_clock);
  ServeMessage(*g_state, message.data(), static_cast<uint32_t>(message.size()));
  g_state->capture.deliverEndings();
}

// Seals the plain record at `at` when its type asks for it; returns its size, 0 for none.
uint32_t SealAt(std::vector<uint8_t>& message, uint32_t at) {
  if (at + kRecSize > message.size()) return 0;
  const TemplateRecordFormat* format = FindTemplateRecordFormat(LoadI16(message.data() + at));
  if (!format || at + format->uiSize > message.size()) return 0;
  WGEncryptIOTemplateRecForExport(message.data() + at);
  return format->uiSize;
}

void Seal(std::vector<uint8_t>& message, uint16_t type) {
  switch (type) {
    case WG_API_SERVICE_REQUEST:
      if (message.size() >= kServiceMsgSize) {
        WGEncipherBuffer(message.data() + kServiceMsgBlock, WG_SERVICE_BLOCK_SIZE);
      }
      break;
    case WG_API_VALIDATE_FINGERS:
      SealAt(message, kValidateFingersMsgRecord);
      break;
    case WG_API_BEGIN_ACQUIRE_IMAGE:
      SealAt(message, kBeginAcquireMsgRecord);
      break;
    case WG_API_BEGIN_VERIFY:
      for (uint32_t at = kBeginVerifyMsgRecords, size; (size = SealAt(message, at)) != 0;)
        at += size;
      break;
    default:
      break;
  }
}

// What the server handed this process, put where a client brings it back.
void BringBack(std::vector<uint8_t>& message, uint16_t type) {
  Session* session = g_state->sessions.findOrOpen(g_pid);
  if (!session) return;
  auto put = [&](uint32_t at, uint32_t value) {
    if (at + 4 <= message.size()) StoreU32(message.data() + at, value);
  };
  switch (type) {
    case WG_API_CONNECT:
      put(kConnectMsgPipeNumber, g_pid);
      break;
    case WG_API_SERVICE_REQUEST:
      // Into the plain block, which bit 2 then enciphers.
      put(kServiceMsgBlock + kServiceBlockArgument, session->serviceToken);
      break;
    case WG_API_CLOSE:
    case WG_API_OPEN_STREAM:
    case WG_API_CLOSE_STREAM:
    case WG_API_GET_CURRENT_IMAGE:
    case WG_API_GET_IMAGE_STATE:
    case WG_API_GET_NEXT_USER:
      if (!session->contexts.empty()) put(kApiMsgHeaderSize, *session->contexts.rbegin());
      break;
    case WG_API_GET_LIST_OF_ALL_USERS:
      put(kListPositionSnapshot, session->listSnapshot);
      break;
    default:
      break;
  }
}

// The server still answers a request of ours, and answers it in time.
void ProbeServer() {
  uint64_t before = g_probeReplies;
  Serve(Header(kWordMsgSize, WG_API_GET_NUMBER_USERS));
  auto answered = [&] { return g_probeReplies > before; };
  FuzzCheck(g_clock->wait(platform::WaitCondition(answered), kReplyWaitMs),
            "the server no longer answers");
}

// A setting as it was at the start.
struct Setting {
  uint16_t identifier;
  uint8_t size;
  std::array<uint8_t, 8> value;
};
std::vector<Setting> g_settings;

void NoteSettings() {
  for (const SettingEntry* entry = AllSettings(); entry->ucKind != kSettingEnd; ++entry) {
    Setting setting{entry->uiIdentifier, entry->ucSize, {}};
    if (!g_state->settings.get(setting.identifier, setting.size, setting.value.data())) {
      g_settings.push_back(setting);
    }
  }
}

// Each input starts afresh: no capture, no session, the settings, the LEDs and the simulated
// user as at the start. What is the same already is left alone, so that no input waits for
// the store's synced writes.
void StartAfresh() {
  {
    FuzzClock::Outside outside(*g_clock);
    g_state->sessions.close(g_pid);
  }
  for (const Setting& setting : g_settings) {
    std::array<uint8_t, 8> value{};
    g_state->settings.get(setting.identifier, setting.size, value.data());
    if (value != setting.value) {
      g_state->settings.set(g_state->store, setting.identifier, setting.size, setting.value.data());
    }
  }
  g_state->ledState = 0;
  std::string ignored;
  if (g_state->capture.presentation() != kPresentation) {
    FuzzCheck(g_state->capture.setPresentation(kPresentation, &ignored), "finger not presented");
  }
  Pace pace = g_state->capture.pace();
  Pace usual;
  if (pace.frameMs != usual.frameMs || pace.userDelayMs != usual.userDelayMs ||
      pace.timeoutMs != usual.timeoutMs) {
    g_state->capture.setPace(usual);
  }
  if (g_state->capture.readerDpi() != kDefaultReaderDpi) {
    g_state->capture.setReaderDpi(kDefaultReaderDpi);
  }
  g_clock->settle();
}

// Every serial port the server may open is a pseudo-terminal of this process, or none at all.
void ScratchSerialPorts(const std::string& scratch) {
  int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  FuzzCheck(terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0,
            "no pseudo-terminal for the comm port");
  setenv("WHORLGATE_COM1", ptsname(terminal), 1);
  for (const char* name : {"WHORLGATE_COM2", "WHORLGATE_COM3", "WHORLGATE_COM4"}) {
    setenv(name, (scratch + "/no-such-port").c_str(), 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string scratch = MakeFuzzScratch("server");
  ScratchSerialPorts(scratch);
  g_pid = platform::CurrentProcessId();
  FuzzCheck(WGOpenInputMessagePipe(&g_clientPipe, static_cast<int32_t>(g_pid)) == 0,
            "client pipe not opened");
  g_clock = new FuzzClock(ReadReplies);
  g_state = new ServerState;
  std::string error;
  FuzzCheck(g_state->store.open(UserStorePath(), &error) &&
                g_state->settings.load(g_state->store, &error),
            "store not opened");
  MakeVersionTexts(*g_state, "4, 1, 0, 1");
  EndWorkWithSessions(*g_state);
  g_state->capture.start();
  NoteSettings();
  StartAfresh();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  while (!input.empty()) {
    uint8_t flags = input.u8();
    std::vector<uint8_t> message = input.bytes(input.u16());
    if (message.size() >= kApiMsgHeaderSize) {
      uint16_t type = LoadU16(message.data() + kApiMsgType);
      if (!(flags & 1))
        StoreU32(message.data() + kApiMsgSize, static_cast<uint32_t>(message.size()));
      if (!(flags & 2)) StoreU32(message.data() + kApiMsgProcessId, g_pid);
      if (flags & 8) BringBack(message, type);
      if (flags & 4) Seal(message, type);
    }
    Serve(message);
  }
  ProbeServer();
  StartAfresh();
  return 0;
}
