#include "shared/pipe.h"

#include <cstdlib>
#include <cstring>

#include "platform/time.h"
#include "shared/little_endian.h"
#include "shared/trace.h"

namespace {

constexpr const char* kMappingBase = "WGServerMemoryObject";
constexpr const char* kEventBase = "WGServerPipeMsgRdy";
constexpr const char* kMutexBase = "WGServerPipeLockMutex";
constexpr const char* kSendLockBase = "WGServerPipeSendMutex";

// A writer gives up on a pipe that stays full after the time of 20 attempts with their two
// 50 ms pauses. Its pauses end as soon as the pipe empties, so the budget is time, not
// attempts: a writer that keeps finding the emptied pipe refilled by a quicker one would spend
// 20 attempts in a few milliseconds.
constexpr uint32_t kWriteBudgetMs = 2000;
constexpr uint32_t kWriteLockWaitMs = 1;
constexpr uint32_t kPollSleepMs = 50;
constexpr uint32_t kBetweenChunksBudgetMs = 1000;
constexpr uint32_t kLockWaitMs = 500;
constexpr uint32_t kReadChunkSleepMs = 10;
constexpr uint32_t kQueueEndMarkSize = 4;
// Nothing in the protocol comes near this; a first chunk that announces more is not a message
// of ours and is dropped.
constexpr uint64_t kMaxMessageLength = 256u << 20;

void PipeTrace(const char* text, const PipeCntl* pipe, uint32_t type = TRACE_TYPE_INFO) {
  TraceValue(TRACE_WHERE_OS_PIPE, type, text, pipe->iPipeNumber);
}

void ClearHandles(PipeCntl* pipe) {
  pipe->hMapping = nullptr;
  pipe->pView = nullptr;
  pipe->hMsgRdy = nullptr;
  pipe->hLock = nullptr;
  pipe->hSendLock = nullptr;
}

// False when the mapping could not be unmapped or closed.
bool CloseHandles(PipeCntl* pipe) {
  platform::CloseNamedEvent(pipe->hMsgRdy);
  platform::CloseNamedMutex(pipe->hLock);
  platform::CloseNamedMutex(pipe->hSendLock);
  bool closed = platform::CloseSharedArea(pipe->hMapping);
  ClearHandles(pipe);
  return closed;
}

void PrepareControl(PipeCntl* pipe, int32_t number, char* event, char* mutex) {
  ClearHandles(pipe);
  WGMakePipeObjectNames(pipe->szMappingName, event, mutex, number);
  pipe->iPipeNumber = number;
  pipe->uiToFollow = 0;
}

// The pipe's objects as this process holds them (null where it holds none).
struct PipeObjects {
  const platform::NamedObject* all[4];
  explicit PipeObjects(const PipeCntl* pipe)
      : all{pipe->hMapping, pipe->hMsgRdy, pipe->hLock, pipe->hSendLock} {}
};

// True once another process shrank a file of the pipe under this process's mapping: what this
// process reads and writes there reaches nobody. Costs no system call.
bool PipeFaulted(const PipeCntl* pipe) {
  if (!platform::AnyNamedObjectFaulted()) return false;
  for (const platform::NamedObject* object : PipeObjects(pipe).all) {
    if (object && platform::NamedObjectFaulted(object)) return true;
  }
  return false;
}

// The number's hexadecimal digits, least significant first, without leading zeros.
void MakeSuffix(int32_t number, char (&suffix)[9]) {
  static const char kDigits[] = "0123456789ABCDEF";
  int n = 0;
  for (uint32_t v = static_cast<uint32_t>(number); v != 0; v >>= 4) suffix[n++] = kDigits[v & 15];
  suffix[n] = '\0';
}

// The emptiness wait of the single-message discipline: empty as soon as the event is found
// clear, full once the budget is spent. The 50 ms sleeps end early when the reader empties the
// pipe.
bool WaitForEmptyPipe(PipeCntl* pipe, uint32_t budgetMs) {
  uint32_t start = platform::GetTickCount();
  for (;;) {
    if (!platform::IsEventSet(pipe->hMsgRdy)) return true;
    if (platform::TickBudgetSpent(start, budgetMs)) return false;
    if (platform::WaitForEventClear(pipe->hMsgRdy, kPollSleepMs)) return true;
  }
}

// The header of the record at `p` as the reader sees it; fields are copied once, so a writer
// that breaks the protocol cannot change them between the check and the copy.
struct RecordHeader {
  uint32_t size;
  uint16_t type;
  uint32_t bytesToFollow;
  uint32_t chunkLength;
};

RecordHeader LoadRecordHeader(const uint8_t* p) {
  return {LoadU32(p + kPipeRecSize), LoadU16(p + kPipeRecType), LoadU32(p + kPipeRecBytesToFollow),
          LoadU32(p + kPipeRecChunkLength)};
}

// A record that lies inside `room` bytes and whose data lies inside the record.
bool RecordFits(const RecordHeader& h, uint32_t room) {
  return h.size >= kPipeRecordHeaderSize && h.size <= room &&
         h.chunkLength <= h.size - kPipeRecordHeaderSize;
}

// Where a queue's chain of record sizes, followed from offset 0, stops.
enum class QueueEnd {
  kEndMark,  // at its end mark: the queue is intact
  kBroken,   // at a size under a header's or over the area's, which no record can have
  kOffArea,  // at a record or a size word that runs off the area's end
};

// Follows the record sizes of a queue from offset 0; `*pPos` is where the chain stops. A
// writer broke a queue whose chain does not reach an end mark, and it is not appended to.
QueueEnd FollowQueue(const uint8_t* view, uint32_t* pPos) {
  uint32_t pos = 0;
  for (;;) {
    *pPos = pos;
    if (kPipeAreaSize - pos < kQueueEndMarkSize) return QueueEnd::kOffArea;
    uint32_t size = LoadU32(view + pos);
    if (size == 0) return QueueEnd::kEndMark;
    if (size < kPipeRecordHeaderSize || size > kPipeAreaSize) return QueueEnd::kBroken;
    if (size > kPipeAreaSize - pos) return QueueEnd::kOffArea;
    pos += size;
  }
}

void StoreRecordHeader(uint8_t* p, int32_t pipeNumber, uint32_t bytesToFollow,
                       uint32_t chunkLength) {
  StoreU32(p + kPipeRecSize, chunkLength + kPipeRecordHeaderSize);
  StoreI32(p + kPipeRecPipeNumber, pipeNumber);
  StoreU16(p + kPipeRecType, kPipeRecordType);
  StoreU32(p + kPipeRecBytesToFollow, bytesToFollow);
  StoreU32(p + kPipeRecChunkLength, chunkLength);
}

// A record that can be a chunk of a message: our type, inside the area, its data inside it.
bool IsMessageRecord(const RecordHeader& h) {
  return h.type == kPipeRecordType && RecordFits(h, kPipeAreaSize);
}

// Empties a single-message pipe of a record that becomes no part of a message. Its size word is
// cleared first: the sender, who waits for its chunks to be taken, learns that it lost the
// message. The lock is held.
void DropRecord(PipeCntl* pipe, const char* why) {
  PipeTrace(why, pipe, TRACE_TYPE_WARNING);
  StoreU32(pipe->pView + kPipeRecSize, 0);
  platform::ResetEvent(pipe->hMsgRdy);
}

// After each chunk of a message of several, its sender waits for the reader to take it, and
// reads in the size word whether the reader kept it.
bool ChunkTaken(PipeCntl* pipe) {
  if (!WaitForEmptyPipe(pipe, kBetweenChunksBudgetMs) || PipeFaulted(pipe)) {
    PipeTrace("WGSendPipeMessage: Chunk not taken for pipe ", pipe, TRACE_TYPE_CRITICAL);
    return false;
  }
  if (LoadU32(pipe->pView + kPipeRecSize) == 0) {
    PipeTrace("WGSendPipeMessage: Message dropped by the reader of pipe ", pipe,
              TRACE_TYPE_CRITICAL);
    return false;
  }
  return true;
}

int16_t SendChunks(PipeCntl* pipe, const uint8_t* message, uint32_t length) {
  bool chunked = length > kPipeMaxChunk;
  uint32_t sent = 0;
  while (sent < length) {
    uint32_t chunk = length - sent < kPipeMaxChunk ? length - sent : kPipeMaxChunk;
    uint32_t remaining = length - sent - chunk;
    auto* record = static_cast<uint8_t*>(malloc(chunk + kPipeRecordHeaderSize));
    if (!record) return WG_FUNCTION_FAILED;
    StoreRecordHeader(record, pipe->iPipeNumber, remaining, chunk);
    memcpy(record + kPipeRecData, message + sent, chunk);
    int16_t status = WGWriteOutputPipe(pipe, record, chunk + kPipeRecordHeaderSize);
    free(record);
    if (status != 0 || (chunked && !ChunkTaken(pipe))) return WG_FUNCTION_FAILED;
    sent += chunk;
  }
  return 0;
}

}  // namespace

void WGMakePipeObjectNames(char* pszMapping, char* pszEvent, char* pszMutex, int32_t iPipeNumber) {
  char suffix[9];
  MakeSuffix(iPipeNumber, suffix);
  snprintf(pszMapping, kPipeNameLength, "%s%s", kMappingBase, suffix);
  snprintf(pszEvent, kPipeNameLength, "%s%s", kEventBase, suffix);
  snprintf(pszMutex, kPipeNameLength, "%s%s", kMutexBase, suffix);
}

void WGMakePipeSendLockName(char* pszSendLock, int32_t iPipeNumber) {
  char suffix[9];
  MakeSuffix(iPipeNumber, suffix);
  snprintf(pszSendLock, kPipeNameLength, "%s%s", kSendLockBase, suffix);
}

bool WGApplyNullDACLToSystemObject(const char* pszObjectName) {
  if (platform::GrantEveryoneAccess(pszObjectName)) return true;
  TraceMsg(TRACE_WHERE_OS_PIPE, TRACE_TYPE_FATAL,
           "WGApplyNullDACLToSystemObject: SetNamedSecurityInfo() Failed for our System Object!",
           nullptr);
  return false;
}

int16_t WGOpenInputMessagePipe(PipeCntl* pPipe, int32_t iPipeNumber) {
  char event[kPipeNameLength], mutex[kPipeNameLength];
  PrepareControl(pPipe, iPipeNumber, event, mutex);

  bool existed = false;
  pPipe->hMapping = platform::CreateSharedArea(pPipe->szMappingName, kPipeAreaSize, &existed);
  bool ok = pPipe->hMapping && pPipe->hMapping->size >= kPipeAreaSize &&
            (existed || WGApplyNullDACLToSystemObject(pPipe->szMappingName));
  if (ok) {
    pPipe->pView = platform::SharedAreaView(pPipe->hMapping);
    pPipe->hMsgRdy = platform::CreateNamedEvent(event, true, false, &existed);
    ok = pPipe->hMsgRdy && (existed || WGApplyNullDACLToSystemObject(event));
  }
  if (ok) {
    pPipe->hLock = platform::CreateNamedMutex(mutex, &existed);
    ok = pPipe->hLock && (existed || WGApplyNullDACLToSystemObject(mutex));
  }
  if (!ok) {
    CloseHandles(pPipe);
    return PIPE_ERR_OPEN;
  }
  PipeTrace("WGOpenInputMessagePipe: Success for pipe ", pPipe);
  return 0;
}

int16_t WGOpenOutputMessagePipe(PipeCntl* pPipe, int32_t iPipeNumber) {
  char event[kPipeNameLength], mutex[kPipeNameLength];
  PrepareControl(pPipe, iPipeNumber, event, mutex);

  pPipe->hMapping = platform::OpenSharedArea(pPipe->szMappingName);
  bool ok = pPipe->hMapping && pPipe->hMapping->size >= kPipeAreaSize;
  if (ok) {
    pPipe->pView = platform::SharedAreaView(pPipe->hMapping);
    pPipe->hMsgRdy = platform::OpenNamedEvent(event);
    ok = pPipe->hMsgRdy != nullptr;
  }
  if (ok) {
    pPipe->hLock = platform::OpenNamedMutex(mutex);
    ok = pPipe->hLock != nullptr;
  }
  if (ok) {
    char sendLock[kPipeNameLength];
    WGMakePipeSendLockName(sendLock, iPipeNumber);
    bool existed = false;
    pPipe->hSendLock = platform::CreateNamedMutex(sendLock, &existed);
    ok = pPipe->hSendLock && (existed || WGApplyNullDACLToSystemObject(sendLock));
  }
  if (!ok) {
    CloseHandles(pPipe);
    return PIPE_ERR_OPEN;
  }
  PipeTrace("WGOpenOutputMessagePipe: Success for pipe ", pPipe);
  return 0;
}

bool WGMessagePipeLost(const PipeCntl* pPipe, bool bByName) {
  for (const platform::NamedObject* object : PipeObjects(pPipe).all) {
    if (object &&
        (bByName ? platform::NamedObjectLost(object) : platform::NamedObjectDamaged(object))) {
      return true;
    }
  }
  return false;
}

int16_t WGRenewMessagePipe(PipeCntl* pPipe) {
  if (!pPipe->pView) return PIPE_ERR_OPEN;
  char mapping[kPipeNameLength], event[kPipeNameLength], mutex[kPipeNameLength];
  char sendLock[kPipeNameLength];
  WGMakePipeObjectNames(mapping, event, mutex, pPipe->iPipeNumber);
  WGMakePipeSendLockName(sendLock, pPipe->iPipeNumber);
  // The writing side opens what the reader made anew; the reading side makes it.
  bool writer = pPipe->hSendLock != nullptr;
  auto disposition =
      writer ? platform::Disposition::kOpenExisting : platform::Disposition::kCreateOrOpen;
  bool ok = true;
  auto renew = [&ok](const platform::NamedObject* object, const char* name, auto remake) {
    if (!ok || !platform::NamedObjectLost(object)) return;
    bool existed = true;
    // A new object is opened to every account, as at the pipe's creation.
    ok = remake(&existed) && (existed || WGApplyNullDACLToSystemObject(name));
  };
  renew(pPipe->hMapping, mapping, [&](bool* pExisted) {
    return platform::RenewSharedArea(pPipe->hMapping, disposition, pExisted);
  });
  renew(pPipe->hMsgRdy, event, [&](bool* pExisted) {
    return platform::RenewNamedEvent(pPipe->hMsgRdy, disposition, true, false, pExisted);
  });
  renew(pPipe->hLock, mutex, [&](bool* pExisted) {
    return platform::RenewNamedMutex(pPipe->hLock, disposition, pExisted);
  });
  if (writer) {
    renew(pPipe->hSendLock, sendLock, [&](bool* pExisted) {
      return platform::RenewNamedMutex(pPipe->hSendLock, platform::Disposition::kCreateOrOpen,
                                       pExisted);
    });
  }
  pPipe->uiToFollow = 0;
  PipeTrace(ok ? "WGRenewMessagePipe: Renewed pipe " : "WGRenewMessagePipe: Could not renew pipe ",
            pPipe, ok ? TRACE_TYPE_WARNING : TRACE_TYPE_CRITICAL);
  return ok ? 0 : PIPE_ERR_OPEN;
}

int16_t WGCloseMessagePipe(PipeCntl* pPipe) {
  return CloseHandles(pPipe) ? 0 : PIPE_ERR_OPEN;
}

int16_t WGWriteOutputPipe(PipeCntl* pPipe, const uint8_t* pRecord, uint32_t uiLength) {
  PipeTrace("WGWriteOutputPipe: Start write for pipe ", pPipe);
  if (!pPipe->pView || !pRecord || uiLength == 0 || uiLength > kPipeAreaSize) {
    PipeTrace("WGWriteOutputPipe: illegal argument for pipe ", pPipe, TRACE_TYPE_CRITICAL);
    return PIPE_ERR_WRITE;
  }
  uint32_t start = platform::GetTickCount();
  do {
    if (PipeFaulted(pPipe)) break;
    if (platform::LockMutex(pPipe->hLock, kWriteLockWaitMs)) {
      if (!platform::IsEventSet(pPipe->hMsgRdy)) {
        PipeTrace("WGWriteOutputPipe: Lock granted for pipe ", pPipe);
        memcpy(pPipe->pView, pRecord, uiLength);
        platform::SetEvent(pPipe->hMsgRdy);
        PipeTrace("WGWriteOutputPipe: Lock released for pipe ", pPipe);
        platform::UnlockMutex(pPipe->hLock);
        // A record written into memory that another process took from under the pipe has
        // reached nobody.
        if (PipeFaulted(pPipe)) break;
        return 0;
      }
      PipeTrace("WGWriteOutputPipe: Could not empty pipe for", pPipe);
      platform::UnlockMutex(pPipe->hLock);
      // The full pipe's pause is taken after letting go of the lock: the reader can empty the
      // pipe meanwhile instead of waiting for us, and the pause ends as soon as it has.
      platform::WaitForEventClear(pPipe->hMsgRdy, kPollSleepMs);
      platform::WaitForEventClear(pPipe->hMsgRdy, kPollSleepMs);
    } else if (platform::LockMutex(pPipe->hLock, kPollSleepMs)) {
      // The pause after a refused lock ends as soon as the lock is free; the next attempt
      // takes it again.
      platform::UnlockMutex(pPipe->hLock);
    }
  } while (!platform::TickBudgetSpent(start, kWriteBudgetMs));
  PipeTrace(PipeFaulted(pPipe) ? "WGWriteOutputPipe: Pipe damaged by another process for"
                               : "WGWriteOutputPipe: Could not lock pipe for",
            pPipe, TRACE_TYPE_CRITICAL);
  return PIPE_ERR_WRITE;
}

int16_t WGSendPipeMessage(PipeCntl* pPipe, const uint8_t* pMessage, uint32_t uiLength) {
  if (uiLength == 0) return 0;
  // Another sender of this pipe keeps the lock until the reader has taken its last chunk; a
  // sender gives up on it after the time it gives up on a pipe that stays full.
  if (!pPipe->hSendLock || !platform::LockMutex(pPipe->hSendLock, kWriteBudgetMs)) {
    PipeTrace("WGSendPipeMessage: Could not lock pipe for sending", pPipe, TRACE_TYPE_CRITICAL);
    return WG_FUNCTION_FAILED;
  }
  int16_t status = SendChunks(pPipe, pMessage, uiLength);
  platform::UnlockMutex(pPipe->hSendLock);
  return status;
}

uint8_t* WGReadPipe(PipeCntl* pPipe, uint32_t uiBudgetMs, uint32_t* puiLength) {
  if (!pPipe->pView) return nullptr;
  uint32_t start = platform::GetTickCount();
  uint8_t* message = nullptr;
  uint32_t total = 0;
  uint32_t gathered = 0;
  bool complete = false;
  // A pipe damaged by another process brings nothing more: the read gives up at once.
  while (!complete && !platform::TickBudgetSpent(start, uiBudgetMs) && !PipeFaulted(pPipe)) {
    if (!platform::LockMutex(pPipe->hLock, kLockWaitMs)) {
      platform::SleepMs(kPollSleepMs);
      continue;
    }
    PipeTrace("WGReadPipe: Lock granted for pipe ", pPipe);
    if (platform::IsEventSet(pPipe->hMsgRdy)) {
      RecordHeader h = LoadRecordHeader(pPipe->pView);
      uint64_t brings = static_cast<uint64_t>(h.chunkLength) + h.bytesToFollow;
      if (!IsMessageRecord(h)) {
        DropRecord(pPipe, "WGReadPipe: Dropped malformed record for pipe ");
      } else {
        PipeTrace("WGReadPipe: Message waiting for pipe ", pPipe);
        // A chunk continues the message only if it brings exactly what the first chunk
        // announced; any other record is taken as the start of a new message.
        if (message && gathered + brings != total) {
          PipeTrace("WGReadPipe: Dropped incomplete message for pipe ", pPipe, TRACE_TYPE_WARNING);
          free(message);
          message = nullptr;
        }
        if (!message && pPipe->uiToFollow != 0 && brings == pPipe->uiToFollow) {
          // The rest of a message whose start an earlier read gave up on: taken as a message of
          // its own it would be a piece. Its sender stops once it learns of the loss.
          pPipe->uiToFollow = 0;
          DropRecord(pPipe, "WGReadPipe: Dropped the rest of an abandoned message for pipe ");
        } else {
          bool starts = !message;
          if (starts) {
            total = static_cast<uint32_t>(brings);
            gathered = 0;
          }
          // Memory grows with the chunks that come: the total a first chunk announces bounds
          // them but reserves nothing, so that a record announcing much costs its reader little.
          uint8_t* grown = nullptr;
          if (!starts || brings <= kMaxMessageLength) {
            size_t need = static_cast<size_t>(gathered) + h.chunkLength;
            grown = static_cast<uint8_t*>(realloc(message, need ? need : 1));
            if (!grown) free(message);
          }
          message = grown;
          if (message) {
            memcpy(message + gathered, pPipe->pView + kPipeRecData, h.chunkLength);
            gathered += h.chunkLength;
            complete = h.bytesToFollow == 0;
            pPipe->uiToFollow = h.bytesToFollow;
            platform::ResetEvent(pPipe->hMsgRdy);
          } else {
            DropRecord(pPipe, "WGReadPipe: Dropped malformed record for pipe ");
          }
        }
      }
    }
    PipeTrace("WGReadPipe: Unlock for pipe ", pPipe);
    platform::UnlockMutex(pPipe->hLock);
    if (!complete) platform::WaitForEvent(pPipe->hMsgRdy, kReadChunkSleepMs);
  }
  if (!complete || PipeFaulted(pPipe)) {
    if (PipeFaulted(pPipe)) {
      PipeTrace("WGReadPipe: Pipe damaged by another process for pipe ", pPipe,
                TRACE_TYPE_CRITICAL);
    }
    free(message);
    return nullptr;
  }
  if (puiLength) *puiLength = total;
  return message;
}

bool WGFlushInputPipe(PipeCntl* pPipe) {
  if (!pPipe->pView || !platform::LockMutex(pPipe->hLock, kLockWaitMs)) return false;
  PipeTrace("WGFlushInputPipe: Lock granted for pipe ", pPipe);
  // The cleared size word tells the sender of a chunked message that it was discarded, and it
  // sends no more of it.
  StoreU32(pPipe->pView + kPipeRecSize, 0);
  pPipe->uiToFollow = 0;
  platform::ResetEvent(pPipe->hMsgRdy);
  platform::UnlockMutex(pPipe->hLock);
  return true;
}

uint32_t WGPipeMessageWaiting(PipeCntl* pPipe, uint16_t uiRecordType) {
  if (!pPipe->pView || !platform::IsEventSet(pPipe->hMsgRdy)) return 0;
  uint32_t size = LoadU32(pPipe->pView + kPipeRecSize);
  if (uiRecordType != 0 && LoadU16(pPipe->pView + kPipeRecType) != uiRecordType) return 0;
  return size;
}

bool WGMessageRecordWaiting(PipeCntl* pPipe) {
  if (!pPipe->pView || !platform::IsEventSet(pPipe->hMsgRdy)) return false;
  if (!platform::LockMutex(pPipe->hLock, kLockWaitMs)) return false;
  bool waiting = platform::IsEventSet(pPipe->hMsgRdy);
  if (waiting && !IsMessageRecord(LoadRecordHeader(pPipe->pView))) {
    DropRecord(pPipe, "WGMessageRecordWaiting: Dropped malformed record for pipe ");
    waiting = false;
  }
  platform::UnlockMutex(pPipe->hLock);
  return waiting;
}

int16_t WGAppendPipeRecord(PipeCntl* pPipe, const uint8_t* pData, uint32_t uiLength) {
  if (!pPipe->pView || (!pData && uiLength) ||
      uiLength > kPipeAreaSize - kPipeRecordHeaderSize - kQueueEndMarkSize) {
    return WG_FUNCTION_FAILED;
  }
  if (!platform::LockMutex(pPipe->hLock, kLockWaitMs)) return WG_FUNCTION_FAILED;
  uint8_t* view = pPipe->pView;
  // The event is set exactly while the queue holds a record: with the event clear the queue is
  // empty, whatever another writer left in its first word, and the new record starts it afresh.
  uint32_t pos = 0;
  bool intact =
      !platform::IsEventSet(pPipe->hMsgRdy) || FollowQueue(view, &pos) == QueueEnd::kEndMark;
  if (!intact || kPipeAreaSize - pos < uiLength + kPipeRecordHeaderSize + kQueueEndMarkSize) {
    platform::UnlockMutex(pPipe->hLock);
    return WG_FUNCTION_FAILED;
  }
  StoreRecordHeader(view + pos, pPipe->iPipeNumber, 0, uiLength);
  if (uiLength) memcpy(view + pos + kPipeRecData, pData, uiLength);
  StoreU32(view + pos + kPipeRecordHeaderSize + uiLength, 0);
  platform::SetEvent(pPipe->hMsgRdy);
  platform::UnlockMutex(pPipe->hLock);
  return 0;
}

uint8_t* WGTakePipeRecord(PipeCntl* pPipe, uint32_t* puiLength) {
  // The event is the unlocked hint that something waits; the record itself, type included, is
  // checked under the lock, so that a broken first record is found and cleared.
  if (!pPipe->pView || !platform::IsEventSet(pPipe->hMsgRdy)) return nullptr;
  if (!platform::LockMutex(pPipe->hLock, kLockWaitMs)) return nullptr;
  uint8_t* view = pPipe->pView;
  RecordHeader h = LoadRecordHeader(view);
  if (h.size == 0 || h.type != kPipeRecordType || !RecordFits(h, kPipeAreaSize)) {
    // Nothing after a broken record can be trusted; starting the queue afresh lets every
    // writer append again.
    StoreU32(view + kPipeRecSize, 0);
    platform::ResetEvent(pPipe->hMsgRdy);
    platform::UnlockMutex(pPipe->hLock);
    return nullptr;
  }
  auto* data = static_cast<uint8_t*>(malloc(h.chunkLength ? h.chunkLength : 1));
  if (!data) {
    platform::UnlockMutex(pPipe->hLock);
    return nullptr;
  }
  memcpy(data, view + kPipeRecData, h.chunkLength);
  // The records behind the taken one move forward, up to the size word where their chain
  // stops: no read of the queue goes past it, the end mark's or a broken one's. A record that
  // runs off the area's end may fit once it has moved, and then its bytes up to the end are
  // read, and the vacated end behind them: the whole area moves and the vacated end is
  // cleared, or a copy of the last record would stay behind and be taken again forever.
  uint32_t stop = 0;
  if (FollowQueue(view, &stop) == QueueEnd::kOffArea) {
    memmove(view, view + h.size, kPipeAreaSize - h.size);
    memset(view + kPipeAreaSize - h.size, 0, h.size);
  } else {
    memmove(view, view + h.size, stop + kQueueEndMarkSize - h.size);
  }
  if (LoadU32(view + kPipeRecSize) == 0) platform::ResetEvent(pPipe->hMsgRdy);
  platform::UnlockMutex(pPipe->hLock);
  if (puiLength) *puiLength = h.chunkLength;
  return data;
}
