#include "fuzz/pipe_ends.h"

#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "shared/little_endian.h"

std::vector<std::vector<uint8_t>> MessageRecords(const std::vector<uint8_t>& message,
                                                 int32_t pipeNumber) {
  std::vector<std::vector<uint8_t>> records;
  size_t sent = 0;
  do {
    size_t chunk = std::min<size_t>(message.size() - sent, kPipeMaxChunk);
    std::vector<uint8_t> record(kPipeRecordHeaderSize + chunk);
    StoreU32(record.data() + kPipeRecSize, static_cast<uint32_t>(record.size()));
    StoreI32(record.data() + kPipeRecPipeNumber, pipeNumber);
    StoreU16(record.data() + kPipeRecType, kPipeRecordType);
    StoreU32(record.data() + kPipeRecBytesToFollow,
             static_cast<uint32_t>(message.size() - sent - chunk));
    StoreU32(record.data() + kPipeRecChunkLength, static_cast<uint32_t>(chunk));
    if (chunk) memcpy(record.data() + kPipeRecData, message.data() + sent, chunk);
    records.push_back(std::move(record));
    sent += chunk;
  } while (sent < message.size());
  return records;
}

void PipeFeeder::add(const std::vector<uint8_t>& record) {
  uint8_t* room = addRoom(record.size());
  if (!record.empty()) memcpy(room, record.data(), record.size());
}

uint8_t* PipeFeeder::addRoom(size_t size) {
  size_t start = bytes_.size();
  bytes_.resize(start + size);
  ends_.push_back(bytes_.size());
  return bytes_.data() + start;
}

void PipeFeeder::addMessage(const std::vector<uint8_t>& message, int32_t pipeNumber) {
  for (const std::vector<uint8_t>& record : MessageRecords(message, pipeNumber)) add(record);
}

void PipeFeeder::clear() {
  bytes_.clear();
  ends_.clear();
  fed_ = 0;
}

bool PipeFeeder::feed(PipeCntl* pipe) {
  if (empty() || !pipe->pView || platform::IsEventSet(pipe->hMsgRdy)) return false;
  if (!platform::LockMutex(pipe->hLock, 0)) return false;
  bool fed = !platform::IsEventSet(pipe->hMsgRdy);
  if (fed) {
    size_t start = fed_ == 0 ? 0 : ends_[fed_ - 1];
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
    if (gathering_.empty()) total_ = uint64_t{chunk} + toFollow;
    FuzzCheck(gathering_.size() + chunk + toFollow == total_,
              "a chunk of the kit's does not continue its message");
    gathering_.insert(gathering_.end(), view + kPipeRecData, view + kPipeRecData + chunk);
    complete = toFollow == 0;
    platform::ResetEvent(pipe->hMsgRdy);
  }
  platform::UnlockMutex(pipe->hLock);
  if (complete) {
    std::vector<uint8_t> message;
    message.swap(gathering_);
    done(std::move(message));
  }
  return taken;
}
