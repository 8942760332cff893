/*
 * Turns the client's capture requests into orders for the capture engine, and turns the engine's
 * results into replies. Each Begin or blocking request builds an order from the message and the
 * current server settings. It first checks what can be refused without a finger (the user record,
 * the finger number, sealed template records, a store that is away) and then hands the order to
 * the engine, which refuses it when another client's capture holds the sensor. The matching End
 * request collects what the client's capture of that kind came to and packs it into its reply, and
 * an abort stops the client's capture. Image stream requests open and close streams per context
 * and answer with the sensor's latest frame when it is recent.
 */
#include "server/capture_requests.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "api/basic_messages.h"
#include "api/image_stream_messages.h"
#include "api/transaction_messages.h"
#include "connect/api_messages.h"
#include "local/acquire_messages.h"
#include "local/template_record.h"
#include "server/context_requests.h"
#include "server/server_messages.h"
#include "server/user_requests.h"
#include "shared/little_endian.h"
#include "shared/trace.h"

namespace {

// Sent for a transaction's Begin once the engine has taken the order; a blocking call never gets
// it, because the worker answers that call when its capture is over.
constexpr Outcome kStarted = {WG_OK, 0, "The transaction has started."};
constexpr Outcome kSensorBusy = {WG_SENSOR_BUSY, kDetailRefused,
                                 "The sensor is busy with another client's capture."};
constexpr Outcome kEmptyUser = {WG_FUNCTION_FAILED, kDetailRefused, "The user ID is empty."};
constexpr Outcome kFingerOutOfRange = {WG_FUNCTION_FAILED, kDetailRefused,
                                       "Finger numbers are 0 to 254."};
constexpr Outcome kSmallBuffer = {WG_FUNCTION_FAILED, kDetailRefused,
                                  "The template buffer is smaller than a reference template record."};
constexpr Outcome kBadRecord = {WG_FUNCTION_FAILED, kDetailRefused,
                                "A record is not a sealed reference template record."};
constexpr Outcome kNoRecords = {WG_FUNCTION_FAILED, kDetailRefused,
                                "There is no record to verify against."};
constexpr Outcome kNothingFinished = {WG_FUNCTION_FAILED, kDetailRefused,
                                      "The client has no finished capture of this kind."};
constexpr Outcome kUnfinished = {WG_FUNCTION_FAILED, kDetailRefused,
                                 "The capture had not finished; it is stopped."};
constexpr Outcome kNoStream = {WG_FUNCTION_FAILED, kDetailRefused,
                               "The context has no open image stream."};

// A frame older than this is no current image: the sensor is not running.
constexpr uint32_t kCurrentFrameMs = 500;

// Reads the capture settings as they stand now and holds each to the range the capture code takes:
// views 1 to 10, stable frames 1 to 31, score and agreement at most 1400 hundredths, clarity at
// most 100. An EnrollPhaseLimit of 0 gives one view, and 12 gives 10.
CaptureSettings SettingsOf(const ServerSettings& settings) {
  // The settings table is fixed: each entry is found by its name once, not at every order.
  static const SettingEntry* const kViews = FindSetting("EnrollPhaseLimit");
  static const SettingEntry* const kStableEnroll = FindSetting("StableEnroll");
  static const SettingEntry* const kStableMatch = FindSetting("StableMatch");
  static const SettingEntry* const kMinimumScore = FindSetting("CorMtchNA");
  static const SettingEntry* const kMinimumClarity = FindSetting("CorMtchEnrollQ");
  static const SettingEntry* const kMinimumAgreement = FindSetting("CorMtchEnrollC");
  CaptureSettings capture;
  capture.views = static_cast<uint8_t>(std::clamp<uint32_t>(settings.number(kViews), 1, 10));
  capture.stableEnroll =
      static_cast<uint8_t>(std::clamp<uint32_t>(settings.number(kStableEnroll), 1, 31));
  capture.stableMatch =
      static_cast<uint8_t>(std::clamp<uint32_t>(settings.number(kStableMatch), 1, 31));
  capture.minimumScore =
      static_cast<uint16_t>(std::min<uint32_t>(settings.number(kMinimumScore), 1400));
  capture.minimumClarity =
      static_cast<uint16_t>(std::min<uint32_t>(settings.number(kMinimumClarity), 100));
  capture.minimumAgreement =
      static_cast<uint16_t>(std::min<uint32_t>(settings.number(kMinimumAgreement), 1400));
  return capture;
}

// The part every capture order shares: its kind, the requesting client, a share of the session's
// result details, and the settings copied into the order at this point.
CaptureOrder OrderFor(ServerState& state, CaptureKind kind, const Request& request,
                      Session* session) {
  CaptureOrder order;
  order.kind = kind;
  order.processId = request.processId;
  order.details = session->details;
  order.settings = SettingsOf(state.settings);
  return order;
}

// The matcher template of the sealed record at `at`, and the record's length; false when the
// bytes there are no whole, valid record.
bool OpenRecordAt(const Request& request, uint32_t at, std::vector<uint8_t>* matcherTemplate,
                  uint32_t* length) {
  // A record shorter than the smallest kind cannot be whole, so fewer than
  // WG_SMALL_REFERENCE_TEMPLATE_SIZE bytes left at `at` are refused before anything is opened.
  if (at + WG_SMALL_REFERENCE_TEMPLATE_SIZE > request.length) return false;
  // The record's first block says how long it is: it is opened from a buffer of the largest
  // record's size, so that a short message cannot make the opening read past it.
  uint8_t sealed[WG_REFERENCE_TEMPLATE_SIZE] = {};
  uint8_t plain[WG_REFERENCE_TEMPLATE_SIZE];
  // Copies what the message holds from `at`, up to the largest record's size; the rest of `sealed`
  // stays zero. With the message ending 100 bytes past `at`, exactly 100 bytes are copied.
  memcpy(sealed, request.bytes + at, std::min<uint32_t>(sizeof sealed, request.length - at));
  int16_t type = 0;
  uint16_t size = 0;
  // The size the record declares must also fit inside the message: a declared size running past
  // the end fails even when the record itself opens.
  bool valid = OpenTemplateRecordCopy(sealed, plain, &type, &size) && at + size <= request.length;
  if (valid) {
    // A full reference record carries the larger matcher template, and any other type carries the
    // small one.
    size_t templateSize =
        type == WG_REFERENCE_TEMPLATE_TYPE ? kMatcherTemplateSize : kSmallMatcherTemplateSize;
    matcherTemplate->assign(plain + kRecMatcherTemplate, plain + kRecMatcherTemplate + templateSize);
    *length = size;
  }
  // The opened copy is wiped whether it opened or not; only the matcher template leaves this
  // function.
  explicit_bzero(plain, sizeof plain);
  return valid;
}

// The records of a verification, one after another from `at` to the end of the message.
bool OpenRecords(const Request& request, uint32_t at, int16_t count,
                 std::vector<std::vector<uint8_t>>* templates) {
  // Each record's own declared length moves `at` to the next one, and the first record that does
  // not open fails the whole list.
  for (int16_t i = 0; i < count; ++i) {
    std::vector<uint8_t> matcherTemplate;
    uint32_t length = 0;
    if (!OpenRecordAt(request, at, &matcherTemplate, &length)) return false;
    templates->push_back(std::move(matcherTemplate));
    at += length;
  }
  // Bytes left after the last record also fail it: two 300-byte records starting at offset 40 need
  // a message of exactly 640 bytes.
  return at == request.length;
}

// A reply of the request's own layout (its first `length` bytes) with the result at `resultAt`.
void AnswerWithRequest(const Request& request, Session* session, uint32_t length,
                       uint32_t resultAt, const Outcome& outcome) {
  // The reply starts as a copy of the request's first `length` bytes, so it echoes the request's
  // own fields; its size field is then set to `length`.
  std::vector<uint8_t> reply(request.bytes, request.bytes + length);
  StoreU32(reply.data() + kApiMsgSize, length);
  SendOutcome(*session, reply.data(), length, resultAt, outcome);
}

// Hands the order to the capture worker, or answers at once that the sensor is busy.
void Begin(ServerState& state, CaptureOrder order, const Request& request, Session* session,
           uint32_t replyLength, uint32_t resultAt) {
  // Read before the order is moved into the engine. A blocking request gets no Started answer,
  // because the worker answers it when the capture is over.
  bool blocking = !order.blockingRequest.empty();
  // A client that has died may still hold the sensor until the next sweep of the sessions;
  // the sweep is made now, so the sensor is never refused on its behalf.
  state.sessions.releaseEnded();
  // begin() refuses while another client's capture holds the sensor; the order is then dropped,
  // and the client is told at once.
  if (!state.capture.begin(std::move(order))) {
    TraceValue(TRACE_WHERE_SRVR_INTERFACE, TRACE_TYPE_WARNING,
               "Capture refused, the sensor is busy: client", static_cast<int32_t>(request.processId));
    AnswerWithRequest(request, session, replyLength, resultAt, kSensorBusy);
    return;
  }
  // The client takes the transaction's events only once it knows the transaction has begun.
  if (!blocking) AnswerWithRequest(request, session, replyLength, resultAt, kStarted);
  // go() comes only after the Started answer has been sent, so no event of the capture can reach
  // the client ahead of it.
  state.capture.go(request.processId);
}

// Why the user of an enrollment, in the record at `userAt`, cannot take the finger; nothing
// when it can.
std::optional<Outcome> EnrollRefusal(ServerState& state, const Request& request, uint32_t userAt,
                                     int16_t finger) {
  // The checks run in this order, and the first one that fails is the answer: the user record
  // itself, an empty ID, the finger number, then the store.
  if (std::optional<Outcome> refusal = UserRecordRefusal(request, userAt)) return refusal;
  std::string userId = UserIdAt(request, userAt);
  if (userId.empty()) return kEmptyUser;
  if (finger < 0 || finger > kMaxFingerNumber) return kFingerOutOfRange;
  StoreOutcome outcome = StoreOutcome::kDone;
  std::optional<StoredUserInfo> info = state.store.userInfo(userId, &outcome);
  if (!info) {
    // An unknown user is not refused, so an enrollment may name a user the store does not hold
    // yet; any other store failure is passed on as the refusal.
    if (outcome == StoreOutcome::kNoSuchUser) return std::nullopt;
    return StoreResult(outcome);
  }
  // A finger the user already has is refused, and so is a user who already has kMaxFingersPerUser
  // fingers.
  if (std::find(info->fingers.begin(), info->fingers.end(), finger) != info->fingers.end()) {
    return StoreResult(StoreOutcome::kFingerTaken);
  }
  if (info->fingers.size() >= kMaxFingersPerUser) return StoreResult(StoreOutcome::kUserFull);
  return std::nullopt;
}

// Why the claimed user in the record at `userAt` cannot be validated; nothing when it can.
std::optional<Outcome> ClaimRefusal(ServerState& state, const Request& request, uint32_t userAt) {
  if (std::optional<Outcome> refusal = UserRecordRefusal(request, userAt)) return refusal;
  std::string userId = UserIdAt(request, userAt);
  if (userId.empty()) return kEmptyUser;
  StoreOutcome outcome = StoreOutcome::kDone;
  // Unlike enrollment, validation needs the user to exist: kNoSuchUser comes back as a refusal
  // here, along with any other store failure.
  if (state.store.userInfo(userId, &outcome)) return std::nullopt;
  return StoreResult(outcome);
}

// The End of a transaction: what its capture came to, and how the End is answered.
Outcome Collect(ServerState& state, const Request& request, CaptureKind kind,
                CaptureResult* result) {
  // A finished capture answers with its own result, flags and text. One still running has been
  // stopped by collect() and is reported as unfinished, and with none the client is told it has
  // nothing of this kind.
  switch (state.capture.collect(request.processId, kind, result)) {
    case CaptureEngine::Collected::kResult:
      return {result->result, result->flags, result->text};
    case CaptureEngine::Collected::kUnfinished:
      return kUnfinished;
    case CaptureEngine::Collected::kNone:
      break;
  }
  return kNothingFinished;
}

}  // namespace

// Returns a reason only when the request says it carries a record (a nonzero flag) and that record
// does not open; ServeBeginAcquire depends on this check having passed.
const char* CheckBeginAcquire(const Request& request) {
  uint32_t hasRecord = LoadU32(request.bytes + kBeginAcquireMsgHasRecord);
  if (hasRecord == 0) return nullptr;
  std::vector<uint8_t> matcherTemplate;
  uint32_t length = 0;
  if (!OpenRecordAt(request, kBeginAcquireMsgRecord, &matcherTemplate, &length)) {
    return "the record does not open";
  }
  return nullptr;
}

// The blocking enrollment always names a user. It is refused by EnrollRefusal, or when the
// client's template buffer is smaller than a full reference record.
void ServeEnroll(ServerState& state, const Request& request, Session* session) {
  CaptureOrder order = OrderFor(state, CaptureKind::kEnroll, request, session);
  order.hasUser = true;
  order.userId = UserIdAt(request, kEnrollMsgUser);
  order.displayName = DisplayNameAt(request, kEnrollMsgUser);
  order.finger = LoadI16(request.bytes + kEnrollMsgFinger);
  std::optional<Outcome> refusal = EnrollRefusal(state, request, kEnrollMsgUser, order.finger);
  // The buffer size is looked at only once the user has passed, so when both fail the client hears
  // the user refusal.
  if (!refusal && LoadI16(request.bytes + kEnrollMsgBufferSize) < WG_REFERENCE_TEMPLATE_SIZE) {
    refusal = kSmallBuffer;
  }
  if (refusal) {
    // A refusal is answered with the message cut where the template would start and the template
    // size set to 0, so the reply carries no template.
    std::vector<uint8_t> reply(request.bytes, request.bytes + kEnrollMsgTemplate);
    StoreI16(reply.data() + kEnrollMsgTemplateSize, 0);
    StoreU32(reply.data() + kApiMsgSize, kEnrollMsgTemplate);
    SendOutcome(*session, reply.data(), kEnrollMsgTemplate, kEnrollMsgResult, *refusal);
    return;
  }
  // The whole request is kept in the order: the worker answers from it when the capture ends, and
  // its being non-empty is what marks the order as blocking.
  order.blockingRequest.assign(request.bytes, request.bytes + request.length);
  Begin(state, std::move(order), request, session, kEnrollMsgTemplate, kEnrollMsgResult);
}

void ServeValidateId(ServerState& state, const Request& request, Session* session) {
  CaptureOrder order = OrderFor(state, CaptureKind::kValidateId, request, session);
  order.userId = UserIdAt(request, kValidateIdMsgUser);
  if (std::optional<Outcome> refusal = ClaimRefusal(state, request, kValidateIdMsgUser)) {
    AnswerWithRequest(request, session, kValidateIdMsgSize, kValidateIdMsgResult, *refusal);
    return;
  }
  order.blockingRequest.assign(request.bytes, request.bytes + request.length);
  Begin(state, std::move(order), request, session, kValidateIdMsgSize, kValidateIdMsgResult);
}

// Runs as a verification against exactly one record, which must end the message. Refusals are
// answered with the message cut where the record starts.
void ServeValidateFingers(ServerState& state, const Request& request, Session* session) {
  CaptureOrder order = OrderFor(state, CaptureKind::kVerify, request, session);
  if (!OpenRecords(request, kValidateFingersMsgRecord, 1, &order.references)) {
    AnswerWithRequest(request, session, kValidateFingersMsgRecord, kValidateFingersMsgResult,
                      kBadRecord);
    return;
  }
  order.blockingRequest.assign(request.bytes, request.bytes + request.length);
  Begin(state, std::move(order), request, session, kValidateFingersMsgRecord,
        kValidateFingersMsgResult);
}

void ServeIdentify(ServerState& state, const Request& request, Session* session) {
  CaptureOrder order = OrderFor(state, CaptureKind::kIdentify, request, session);
  // An identification searches the store, so with the store away the request is refused before the
  // sensor is taken.
  if (!state.store.reachable()) {
    AnswerWithRequest(request, session, kIdentifyMsgSize, kIdentifyMsgResult, kStoreAway);
    return;
  }
  order.blockingRequest.assign(request.bytes, request.bytes + request.length);
  Begin(state, std::move(order), request, session, kIdentifyMsgSize, kIdentifyMsgResult);
}

// Unlike the blocking enrollment, a user is optional here: without one, the capture builds a
// template for the client, stores nothing, and no user check is made.
void ServeBeginEnroll(ServerState& state, const Request& request, Session* session) {
  CaptureOrder order = OrderFor(state, CaptureKind::kEnroll, request, session);
  order.hasUser = LoadU32(request.bytes + kBeginEnrollMsgHasUser) != 0;
  // Every answer to this Begin, whether refusal or start, carries WG_REFERENCE_TEMPLATE_SIZE in
  // its template size field, because replies are built from this edited copy.
  std::vector<uint8_t> reply(request.bytes, request.bytes + kBeginEnrollMsgSize);
  StoreI16(reply.data() + kBeginEnrollMsgTemplateSize, WG_REFERENCE_TEMPLATE_SIZE);
  // `answered` is the request pointing at the edited copy, so AnswerWithRequest echoes the size.
  // It reads only kBeginEnrollMsgSize bytes of it and must not be used after `reply` is gone.
  Request answered = request;
  answered.bytes = reply.data();
  if (order.hasUser) {
    order.userId = UserIdAt(request, kBeginEnrollMsgUser);
    order.displayName = DisplayNameAt(request, kBeginEnrollMsgUser);
    order.finger = LoadI16(request.bytes + kBeginEnrollMsgFinger);
    if (std::optional<Outcome> refusal =
            EnrollRefusal(state, request, kBeginEnrollMsgUser, order.finger)) {
      AnswerWithRequest(answered, session, kBeginEnrollMsgSize, kBeginEnrollMsgResult, *refusal);
      return;
    }
  }
  Begin(state, std::move(order), answered, session, kBeginEnrollMsgSize, kBeginEnrollMsgResult);
}

// The reply grows by the record's length. With no record (a refusal, an unfinished capture or none
// at all) it ends where the template would start, and its user and size fields stay zero.
void ServeEndEnroll(ServerState& state, const Request& request, Session* session) {
  CaptureResult result;
  Outcome outcome = Collect(state, request, CaptureKind::kEnroll, &result);
  std::vector<uint8_t> reply(kEndEnrollMsgTemplate + result.record.size());
  FillReplyHeader(reply.data(), static_cast<uint32_t>(reply.size()), request);
  if (!result.record.empty()) {
    PutUser(reply.data() + kEndEnrollMsgUser, result.user);
    StoreI16(reply.data() + kEndEnrollMsgTemplateSize, static_cast<int16_t>(result.record.size()));
    std::copy(result.record.begin(), result.record.end(), reply.begin() + kEndEnrollMsgTemplate);
  }
  SendOutcome(*session, reply.data(), static_cast<uint32_t>(reply.size()), kEndEnrollMsgResult,
              outcome);
}

void ServeBeginValidateId(ServerState& state, const Request& request, Session* session) {
  CaptureOrder order = OrderFor(state, CaptureKind::kValidateId, request, session);
  order.userId = UserIdAt(request, kBeginValidateIdMsgUser);
  if (std::optional<Outcome> refusal = ClaimRefusal(state, request, kBeginValidateIdMsgUser)) {
    AnswerWithRequest(request, session, kBeginValidateIdMsgSize, kBeginValidateIdMsgResult,
                      *refusal);
    return;
  }
  Begin(state, std::move(order), request, session, kBeginValidateIdMsgSize,
        kBeginValidateIdMsgResult);
}

void ServeEndValidateId(ServerState& state, const Request& request, Session* session) {
  CaptureResult result;
  Outcome outcome = Collect(state, request, CaptureKind::kValidateId, &result);
  uint8_t reply[kEndValidateIdMsgSize] = {};
  FillReplyHeader(reply, sizeof reply, request);
  // The match details are sent whatever the outcome; with no result they are the zeros that
  // CaptureResult starts with.
  memcpy(reply + kEndValidateIdMsgDetails, result.matchDetails.data(), result.matchDetails.size());
  SendOutcome(*session, reply, sizeof reply, kEndValidateIdMsgResult,
              outcome);
}

void ServeBeginIdentify(ServerState& state, const Request& request, Session* session) {
  // Refused at once rather than after the finger: the store the search needs is away.
  if (!state.store.reachable()) {
    AnswerWithRequest(request, session, kBeginIdentifyMsgSize, kBeginIdentifyMsgResult, kStoreAway);
    return;
  }
  Begin(state, OrderFor(state, CaptureKind::kIdentify, request, session), request, session,
        kBeginIdentifyMsgSize, kBeginIdentifyMsgResult);
}

void ServeEndIdentify(ServerState& state, const Request& request, Session* session) {
  CaptureResult result;
  Outcome outcome = Collect(state, request, CaptureKind::kIdentify, &result);
  uint8_t reply[kEndIdentifyMsgSize] = {};
  FillReplyHeader(reply, sizeof reply, request);
  // The user is written only on a match; otherwise its place in the reply stays zero, while the
  // details are still sent.
  if (outcome.result == WG_MATCH) PutUser(reply + kEndIdentifyMsgUser, result.user);
  memcpy(reply + kEndIdentifyMsgDetails, result.matchDetails.data(), result.matchDetails.size());
  SendOutcome(*session, reply, sizeof reply, kEndIdentifyMsgResult,
              outcome);
}

void ServeBeginVerify(ServerState& state, const Request& request, Session* session) {
  CaptureOrder order = OrderFor(state, CaptureKind::kVerify, request, session);
  int16_t count = LoadI16(request.bytes + kBeginVerifyMsgCount);
  std::optional<Outcome> refusal;
  // A count below 1 is refused before any record is read; otherwise exactly `count` records must
  // fill the rest of the message.
  if (count < 1) {
    refusal = kNoRecords;
  } else if (!OpenRecords(request, kBeginVerifyMsgRecords, count, &order.references)) {
    refusal = kBadRecord;
  }
  if (refusal) {
    AnswerWithRequest(request, session, kBeginVerifyReplyLength, kBeginVerifyMsgResult, *refusal);
    return;
  }
  Begin(state, std::move(order), request, session, kBeginVerifyReplyLength, kBeginVerifyMsgResult);
}

void ServeEndVerify(ServerState& state, const Request& request, Session* session) {
  CaptureResult result;
  Outcome outcome = Collect(state, request, CaptureKind::kVerify, &result);
  uint8_t reply[kEndVerifyMsgSize] = {};
  FillReplyHeader(reply, sizeof reply, request);
  // The match value is 1 plus the index of the matching record, so a match on the second record
  // sends 2, and no match sends the 0 the result starts with.
  StoreI16(reply + kEndVerifyMsgMatchValue, result.matchValue);
  memcpy(reply + kEndVerifyMsgDetails, result.matchDetails.data(), result.matchDetails.size());
  SendOutcome(*session, reply, sizeof reply, kEndVerifyMsgResult,
              outcome);
}

// An acquisition may carry one record, whose template goes in as the order's only reference.
void ServeBeginAcquire(ServerState& state, const Request& request, Session* session) {
  CaptureOrder order = OrderFor(state, CaptureKind::kAcquire, request, session);
  if (LoadU32(request.bytes + kBeginAcquireMsgHasRecord) != 0) {
    // Checked by the route: the record opens. It tells whose finger the user is to present.
    std::vector<uint8_t> matcherTemplate;
    uint32_t length = 0;
    OpenRecordAt(request, kBeginAcquireMsgRecord, &matcherTemplate, &length);
    order.references.push_back(std::move(matcherTemplate));
  }
  Begin(state, std::move(order), request, session, kBeginAcquireReplySize, kBeginAcquireMsgResult);
}

void ServeEndAcquire(ServerState& state, const Request& request, Session* session) {
  CaptureResult result;
  Outcome outcome = Collect(state, request, CaptureKind::kAcquire, &result);
  // The reply always carries the image buffer, empty when there is no image.
  std::vector<uint8_t> reply(kEndAcquireReplySize);
  FillReplyHeader(reply.data(), kEndAcquireReplySize, request);
  // The buffer is copied at its offset in a reply of fixed size, and whatever it does not fill
  // stays zero.
  std::copy(result.imageBuffer.begin(), result.imageBuffer.end(), reply.begin() + kEndAcquireMsgImage);
  SendOutcome(*session, reply.data(), kEndAcquireReplySize, kEndAcquireMsgResult,
              outcome);
}

void ServeAbortTransaction(ServerState& state, const Request& request, Session* session) {
  // abort() returns only once the client's capture has stopped, and the reply is WG_OK whether or
  // not a capture was running.
  state.capture.abort(request.processId);
  uint8_t reply[kAbortReplyLength] = {};
  FillReplyHeader(reply, sizeof reply, request);
  StoreI16(reply + kAbortReplyResult, WG_OK);
  SendToClient(*session, reply, sizeof reply);
}

void ServeOpenStream(ServerState& state, const Request& request, Session* session) {
  uint32_t context = LoadU32(request.bytes + kOpenStreamMsgContext);
  // Only one of the session's own contexts can open a stream. Opening a stream that is already
  // open succeeds again but is no change, because the set insert reports nothing new.
  bool known = session->contexts.count(context) != 0;
  if (known && session->streams.insert(context).second) StreamsChanged(state);
  AnswerWithRequest(request, session, kOpenStreamMsgSize, kOpenStreamMsgResult,
                    known ? kSucceeded : kNoSuchContext);
}

void ServeCloseStream(ServerState& state, const Request& request, Session* session) {
  uint32_t context = LoadU32(request.bytes + kCloseStreamMsgContext);
  // Closing a context that has no open stream is refused and changes nothing.
  bool open = session->streams.erase(context) != 0;
  if (open) StreamsChanged(state);
  AnswerWithRequest(request, session, kCloseStreamMsgSize, kCloseStreamMsgResult,
                    open ? kSucceeded : kNoStream);
}

void ServeCurrentImage(ServerState& state, const Request& request, Session* session) {
  uint32_t context = LoadU32(request.bytes + kCurrentImageMsgContext);
  Frame frame;
  // An image goes out only when this context has a stream open and the sensor's latest frame is
  // under kCurrentFrameMs old and shows a finger; a frame from 600 ms ago counts as no image.
  bool image = session->streams.count(context) != 0 &&
               state.capture.currentFrame(kCurrentFrameMs, &frame) && frame.fingerPresent;
  // Without an image the reply has the request's size and the no-image flag set; with one, it is
  // long enough to carry the pixels.
  std::vector<uint8_t> reply(image ? kCurrentImageReplySize : kCurrentImageMsgSize);
  FillReplyHeader(reply.data(), static_cast<uint32_t>(reply.size()), request);
  StoreU32(reply.data() + kCurrentImageMsgContext, context);
  StoreU32(reply.data() + kCurrentImageMsgNoImage, image ? 0 : 1);
  if (image) std::copy(frame.pixels.begin(), frame.pixels.end(), reply.begin() + kCurrentImageMsgImage);
  SendToClient(*session, reply.data(), static_cast<uint32_t>(reply.size()));
}

void ServeImageState(ServerState& state, const Request& request, Session* session) {
  // Noted before the frame is read, because the sensor keeps taking frames for a few seconds after
  // the image state is asked for, so later asks find current frames.
  state.capture.noteStateAsked();
  Frame frame;
  // With no frame in the last kCurrentFrameMs, the state word is 0.
  uint16_t word = state.capture.currentFrame(kCurrentFrameMs, &frame) ? frame.stateWord() : 0;
  std::vector<uint8_t> reply(request.bytes, request.bytes + kImageStateMsgSize);
  StoreU16(reply.data() + kImageStateMsgState, word);
  StoreU32(reply.data() + kApiMsgSize, kImageStateMsgSize);
  SendOutcome(*session, reply.data(), kImageStateMsgSize, kImageStateMsgResult, kSucceeded);
}
