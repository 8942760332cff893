/*
 * Stands in for another process at a pipe. PipeFeeder queues records in one buffer and copies the
 * next one into the shared area whenever the event is clear. PipeCollector takes each record the
 * kit leaves while the event is set, checks it, and gathers its chunks into whole messages. Both
 * only try the lock and never wait, so a clock can run them as its pump.
 */
#include "fuzz/pipe_ends.h"

#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "shared/little_endian.h"

void FillChunkHeader(uint8_t* record, int32_t pipeNumber, uint32_t bytesToFollow,
                     size_t dataLength) {
  StoreU32(record + kPipeRecSize, static_cast<uint32_t>(kPipeRecordHeaderSize + dataLength));
  StoreI32(record + kPipeRecPipeNumber, pipeNumber);
  StoreU16(record + kPipeRecType, kPipeRecordType);
  StoreU32(record + kPipeRecBytesToFollow, bytesToFollow);
  StoreU32(record + kPipeRecChunkLength, static_cast<uint32_t>(dataLength));
}

// The pointer returned lasts only until the next addRoom, since resize may move bytes_.
uint8_t* PipeFeeder::addRoom(size_t size) {
  size_t start = bytes_.size();
  bytes_.resize(start + size);
  ends_.push_back(bytes_.size());
  return bytes_.data() + start;
}

void PipeFeeder::addMessage(const std::vector<uint8_t>& message, int32_t pipeNumber) {
  size_t sent = 0;
  // A do-while, so an empty message still gives one record with no data and 0 to follow;
  // kPipeMaxChunk + 5 bytes give a full chunk with 5 to follow, then 5 with 0.
  do {
    size_t chunk = std::min<size_t>(message.size() - sent, kPipeMaxChunk);
    uint8_t* record = addRoom(kPipeRecordHeaderSize + chunk);
    uint32_t toFollow = static_cast<uint32_t>(message.size() - sent - chunk);
    FillChunkHeader(record, pipeNumber, toFollow, chunk);
    if (chunk) memcpy(record + kPipeRecData, message.data() + sent, chunk);
    sent += chunk;
  } while (sent < message.size());
}

void PipeFeeder::clear() {
  bytes_.clear();
  ends_.clear();
  fed_ = 0;
}

bool PipeFeeder::feed(PipeCntl* pipe) {
  // The event is checked again under the lock; a set event means the reader still holds the last
  // record.
  if (empty() || !pipe->pView || platform::IsEventSet(pipe->hMsgRdy)) return false;
  if (!platform::LockMutex(pipe->hLock, 0)) return false;
  bool fed = !platform::IsEventSet(pipe->hMsgRdy);
  if (fed) {
    size_t start = fed_ == 0 ? 0 : ends_[fed_ - 1];
    // A raw record longer than the area is cut to kPipeAreaSize.
    size_t size = std::min<size_t>(ends_[fed_] - start, kPipeAreaSize);
    if (size) memcpy(pipe->pView, bytes_.data() + start, size);
    platform::SetEvent(pipe->hMsgRdy);
    if (++fed_ == ends_.size()) clear();
  }
  platform::UnlockMutex(pipe->hLock);
  return fed;
}

bool PipeCollector::take(PipeCntl* pipe, const Done& done) {
  if (!pipe->pView || !platform::IsEventSet(pipe->hMsgRdy)) return false;
  if (!platform::LockMutex(pipe->hLock, 0)) return false;
  bool taken = platform::IsEventSet(pipe->hMsgRdy);
  bool complete = false;
  if (taken) {
    const uint8_t* view = pipe->pView;
    uint32_t size = LoadU32(view + kPipeRecSize);
    uint32_t chunk = LoadU32(view + kPipeRecChunkLength);
    uint32_t toFollow = LoadU32(view + kPipeRecBytesToFollow);
    FuzzCheck(LoadU16(view + kPipeRecType) == kPipeRecordType && size >= kPipeRecordHeaderSize &&
                  size <= kPipeAreaSize && chunk == size - kPipeRecordHeaderSize,
              "the kit wrote a malformed pipe record");
    // E.g. a first chunk of 65518 with 4482 to follow sets total_ 70000; the next, 4482 with 0,
    // sums 65518 + 4482 + 0.
    if (gathering_.empty()) total_ = uint64_t{chunk} + toFollow;
    FuzzCheck(gathering_.size() + chunk + toFollow == total_,
              "a chunk of the kit's does not continue its message");
    gathering_.insert(gathering_.end(), view + kPipeRecData, view + kPipeRecData + chunk);
    complete = toFollow == 0;
    platform::ResetEvent(pipe->hMsgRdy);
  }
  platform::UnlockMutex(pipe->hLock);
  // done runs after the unlock, never with the pipe's lock held.
  if (complete) {
    std::vector<uint8_t> message;
    message.swap(gathering_);
    done(std::move(message));
  }
  return taken;
}
