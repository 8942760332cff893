/*
 * Answers the service channel and the small fixed requests beside it: the lamp word and the
 * version texts. A service block is deciphered in the reply, checked and answered in place by
 * Serve, which sends sensor commands to ServeSensor, settings gets and sets to the server's
 * settings and a port restart to RestartCommPort. Each of those commands needs the token of a
 * preparatory request made earlier in the same session, and the next known command uses it up. The
 * session also carries a presentation's pieces from one request to the next.
 */
#include "server/service_requests.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "api/basic_messages.h"
#include "connect/service_block.h"
#include "local/cipher.h"
#include "server/comm_port.h"
#include "server/sensor_commands.h"
#include "server/settings_store.h"
#include "shared/little_endian.h"
#include "shared/trace.h"

namespace {

constexpr int32_t kBlockLength = WG_SERVICE_BLOCK_SIZE;
// What the check byte must hold: the library's fold comes to 0 for every block.
constexpr uint8_t kServiceCheckValue = 0;

// These outcome texts are literals that last the whole run, so an outcome may still point at one
// after Serve returns.
constexpr Outcome kBadCheck = {WG_FUNCTION_FAILED, kDetailRefused,
                               "The service block's check byte is wrong."};
constexpr Outcome kUnknownCommand = {WG_FUNCTION_FAILED, kDetailRefused,
                                     "The service command is not one this server knows."};
constexpr Outcome kUnterminatedText = {WG_FUNCTION_FAILED, kDetailRefused,
                                       "The text in the service block does not end in it."};
constexpr Outcome kTooLong = {WG_FUNCTION_FAILED, kDetailRefused,
                              "The presentation's text is longer than the sensor takes."};
constexpr Outcome kNotPrepared = {WG_FUNCTION_FAILED, kDetailRefused,
                                  "The service request was not preceded by a preparatory request."};

// The reason goes into the text and the client's process ID into the traced value; snprintf cuts a
// reason too long for kTraceTextLength.
void TraceRefusal(const char* why, uint32_t processId) {
  char text[kTraceTextLength];
  snprintf(text, sizeof text, "Service request refused (%s) from client", why);
  TraceValue(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_WARNING, text,
             static_cast<int32_t>(processId));
}

// The sensor's commands. `pieces`: the text of the pieces of a presentation that came
// before this request. A refusal's reason goes to *reason, which the outcome's text then points
// into.
Outcome ServeSensor(ServerState& state, Session& session, uint8_t command, uint8_t* block,
                    const std::string& pieces, std::string* reason) {
  // The current pace is the starting point that kSensorPace writes its three fields over.
  Pace pace = state.capture.pace();
  uint32_t from = 0;
  switch (command) {
    case kSensorPresent:
    case kSensorPresentPiece: {
      const char* text = reinterpret_cast<const char*>(block + kSensorBlockText);
      // The room runs from kSensorBlockText up to the check byte; without a NUL inside it, the
      // concatenation below would read past the text.
      if (!memchr(text, '\0', kSensorBlockTextRoom)) return kUnterminatedText;
      std::string whole = pieces + text;
      // The limit counts all pieces together with this one: a whole of 16383 characters passes,
      // 16384 is refused. A refused piece also loses the pieces before it, because Serve has
      // already taken them out of the session.
      if (whole.size() >= kSensorTextLimit) return kTooLong;
      // A piece only grows the text kept in the session; its answer still shows the presentation
      // in force.
      if (command == kSensorPresentPiece) {
        session.sensorPieces = std::move(whole);
        break;
      }
      // On refusal the reason is in *reason; the outcome's text points into that string, which
      // belongs to ServeServiceRequest and lasts until the reply is sent.
      if (!state.capture.setPresentation(whole, reason)) {
        *reason = "The sensor cannot present that: " + *reason + ".";
        return {WG_FUNCTION_FAILED, kDetailRefused, reason->c_str()};
      }
      break;
    }
    case kSensorPace:
      pace.frameMs = LoadU32(block + kSensorBlockFrameMs);
      pace.userDelayMs = LoadU32(block + kSensorBlockDelayMs);
      pace.timeoutMs = LoadU32(block + kSensorBlockTimeoutMs);
      state.capture.setPace(pace);
      break;
    case kSensorQuery:
    case kSensorReaders:
      // Both take the byte offset where the answer's text starts, so that a long text is read over
      // several requests.
      from = LoadU32(block + kSensorBlockFrom);
      break;
    case kSensorReaderDpi:
      state.capture.setReaderDpi(LoadU32(block + kSensorBlockReaderDpi));
      break;
    default:
      break;
  }
  std::string text;
  if (command == kSensorReaders) {
    std::optional<std::string> readers = state.capture.readerList();
    if (!readers) {
      *reason = "libfprint did not list its readers in time.";
      return {WG_FUNCTION_FAILED, kDetailServerFault, reason->c_str()};
    }
    text = *readers;
  } else {
    text = state.capture.presentationShown();
  }
  // Every answer says how things stand now.
  pace = state.capture.pace();
  // Clears up to, but not including, the check byte. The request's text shares offset 5 with the
  // frame time, so nothing of it stays in the answer.
  memset(block + kSensorBlockText, 0, kServiceBlockCheck - kSensorBlockText);
  StoreU32(block + kSensorBlockFrameMs, pace.frameMs);
  StoreU32(block + kSensorBlockDelayMs, pace.userDelayMs);
  StoreU32(block + kSensorBlockTimeoutMs, pace.timeoutMs);
  StoreU32(block + kSensorBlockReaderDpi, state.capture.readerDpi());
  // At most room minus one bytes are copied, so the room's last byte stays the memset's NUL. E.g.
  // if the room were 200 and the text 300 bytes, from 0 sends 199 bytes and the client asks again
  // from 199; a from at or past the end sends an empty text.
  if (from < text.size()) {
    memcpy(block + kSensorBlockAnswerText, text.data() + from,
           std::min<size_t>(text.size() - from, kSensorBlockAnswerRoom - 1));
  }
  return kSucceeded;
}

// The answer to one deciphered block, written over it.
Outcome Serve(ServerState& state, Session& session, uint8_t* block, std::string* reason) {
  if (block[kServiceBlockCheck] != kServiceCheckValue) return kBadCheck;
  uint8_t command = block[kServiceBlockCommand];
  // A prepare leaves the pieces alone, so they survive the prepare that each next piece needs.
  if (command == kServicePrepare) {
    // The answer is what the client sends next: a fresh block carrying the token that its get
    // or set must bring back.
    session.serviceToken = NewToken(state);
    memset(block, 0, kBlockLength);
    block[kServiceBlockCommand] = kServicePrepare;
    StoreU32(block + kServiceBlockArgument, session.serviceToken);
    return kSucceeded;
  }
  bool get = command == kServiceGetFlagged || command == kServiceGet;
  bool set = command == kServiceSetFlagged || command == kServiceSet;
  // The pieces of a presentation are kept only while they follow one another.
  std::string pieces = std::move(session.sensorPieces);
  // A moved-from string is valid but unspecified; clearing it makes sure only a new
  // kSensorPresentPiece puts pieces back.
  session.sensorPieces.clear();
  bool sensor = command == kSensorPresent || command == kSensorPace || command == kSensorQuery ||
                command == kSensorPresentPiece || command == kSensorReaders ||
                command == kSensorReaderDpi;
  bool restart = command == kServiceRestartCommPort;
  // An unknown command is refused before the token is looked at, so an outstanding token stays;
  // the pieces are already dropped.
  if (!get && !set && !sensor && !restart) return kUnknownCommand;
  uint32_t token = LoadU32(block + kServiceBlockArgument);
  bool prepared = session.serviceToken != 0 && token == session.serviceToken;
  // Used up whether it matched or not; a token of 0 never matches because 0 means none
  // outstanding.
  session.serviceToken = 0;
  if (!prepared) return kNotPrepared;
  if (sensor) return ServeSensor(state, session, command, block, pieces, reason);
  if (restart) return RestartCommPort(state, reason);
  uint16_t identifier = LoadU16(block + kServiceBlockIdentifier);
  uint16_t size = LoadU16(block + kServiceBlockSize);
  // Sizes the table does not give are refused by the settings before the value is touched, and
  // every size it gives ends before the check byte.
  const char* fault = get ? state.settings.get(identifier, size, block + kServiceBlockValue)
                          : state.settings.set(state.store, identifier, size,
                                               block + kServiceBlockValue);
  if (!fault) return kSucceeded;
  // Only a value the store could not keep is the server's fault; a wrong identifier, size or value
  // is the client's.
  return {WG_FUNCTION_FAILED, fault == kSettingNotStored ? kDetailServerFault : kDetailRefused,
          fault};
}

}  // namespace

void ServeServiceRequest(ServerState& state, const Request& request, Session* session) {
  uint8_t reply[kServiceMsgSize] = {};
  FillReplyHeader(reply, sizeof reply, request);
  uint8_t* block = reply + kServiceMsgBlock;
  memcpy(block, request.bytes + kServiceMsgBlock, kBlockLength);
  // Deciphered in the reply's copy, so the request's bytes stay enciphered for a refusal to send
  // back unchanged.
  WGDecipherBuffer(block, kBlockLength);
  std::string reason;
  Outcome outcome = Serve(state, *session, block, &reason);
  if (outcome.result == WG_OK) {
    WGEncipherBuffer(block, kBlockLength);
  } else {
    // A refused block goes back as it came.
    TraceRefusal(outcome.text, request.processId);
    memcpy(block, request.bytes + kServiceMsgBlock, kBlockLength);
  }
  SendOutcome(*session, reply, sizeof reply, kServiceMsgResult, outcome);
}

void ServeGetLeds(ServerState& state, const Request& request, Session* session) {
  uint8_t reply[kWordMsgSize] = {};
  FillReplyHeader(reply, sizeof reply, request);
  StoreU32(reply + kWordMsgValue, state.ledState);
  SendOutcome(*session, reply, sizeof reply, kWordMsgResult, kSucceeded);
}

void ServeSetLeds(ServerState& state, const Request& request, Session* session) {
  // The simulated sensor has no lamps to light: the word is kept as it is set, for the next get.
  state.ledState = LoadU32(request.bytes + kWordMsgValue);
  uint8_t reply[kWordMsgSize] = {};
  FillReplyHeader(reply, sizeof reply, request);
  StoreU32(reply + kWordMsgValue, state.ledState);
  SendOutcome(*session, reply, sizeof reply, kWordMsgResult, kSucceeded);
}

void ServeVersion(ServerState& state, const Request& request, Session* session) {
  uint8_t reply[kVersionMsgSize] = {};
  FillReplyHeader(reply, sizeof reply, request);
  // Each text is cut at its field's length less one; the zeroed reply gives the closing NUL.
  memcpy(reply + kVersionMsgText1, state.versionText1.data(),
         std::min<size_t>(state.versionText1.size(), kVersionMsgText1Length - 1));
  memcpy(reply + kVersionMsgText2, state.versionText2.data(),
         std::min<size_t>(state.versionText2.size(), kVersionMsgText2Length - 1));
  SendOutcome(*session, reply, sizeof reply, kVersionMsgResult, kSucceeded);
}

void MakeVersionTexts(ServerState& state, const char* moduleVersion) {
  // "4, 1, 0, 1" becomes "4.1.0.1", which fits the first text's ten bytes.
  std::string dotted;
  for (const char* c = moduleVersion; *c; ++c) {
    if (*c == ',') {
      dotted += '.';
    } else if (*c != ' ') {
      dotted += *c;
    }
  }
  state.versionText1 = dotted;
  // describe() needs the store already open, as OpenStore does before calling this.
  state.versionText2 = "Whorlgate server stand-in " + dotted + ", user store " +
                       state.store.describe();
}
