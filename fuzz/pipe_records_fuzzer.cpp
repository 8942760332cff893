// Pipe records as another process may leave them in a pipe's shared area: the reassembly of a
// message from its chunks (WGReadPipe), and the walk of a record queue (WGTakePipeRecord,
// WGAppendPipeRecord).
//
// Input: one mode byte, then
//   chunks (mode bit 0 clear): [flags u8][length u16][length bytes] ...; flags bit 0 set: the
//     bytes are the whole record, header included; else the first 4 bytes are the bytes to
//     follow and the rest the chunk's data, with size, pipe number, type and chunk length
//     filled in as a writer of ours fills them. Mode bit 1 set: the reader polls as the
//     library's event dispatch does (WGMessageRecordWaiting before each read);
//   a queue (mode bit 0 set): the area's first bytes, the rest of the area zero. Mode bit 1
//     set: the event is left clear, so the queue counts as empty whatever the bytes say.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_clock.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/pipe_ends.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "shared/pipe.h"

namespace {

constexpr int32_t kPipeNumber = 0x5EED;
// How long a side waits for the other before the run counts as hung.
constexpr uint32_t kStallMs = 5000;

PipeCntl g_pipe;
// The other process, writing the fuzzer's records.
PipeFeeder g_writer;

// Queues the record the next `length` bytes of the input make (fewer at its end), read straight
// into the writer's queue: the whole record, or the bytes to follow (up to 4 bytes,
// little-endian) and the data. The writer puts no more of a record into the area than it holds.
void AddRecord(bool raw, FuzzInput& input, size_t length) {
  length = std::min(length, input.left());
  if (raw) {
    input.read(g_writer.addRoom(length), length);
    return;
  }
  size_t fieldLength = std::min<size_t>(length, 4);
  uint32_t bytesToFollow = 0;
  for (size_t i = 0; i < fieldLength; ++i) bytesToFollow |= uint32_t{input.u8()} << (8 * i);
  size_t dataLength = length - fieldLength;
  uint8_t* record = g_writer.addRoom(kPipeRecordHeaderSize + dataLength);
  FillChunkHeader(record, kPipeNumber, bytesToFollow, dataLength);
  input.read(record + kPipeRecData, dataLength);
}

// How long a polling reader sleeps on the event between looks, as the event dispatch does.
constexpr uint32_t kPollMs = 50;

// Waits until a record that can be part of a message waits; every other record is dropped on
// the way. A record left in the pipe would keep the event set, and the poller would never see
// the writer's next one.
void AwaitMessageRecord() {
  uint32_t start = platform::GetTickCount();
  while (!WGMessageRecordWaiting(&g_pipe)) {
    FuzzCheck(!platform::TickBudgetSpent(start, kStallMs), "records stopped coming");
    platform::WaitForEvent(g_pipe.hMsgRdy, kPollMs);
  }
}

// Reads every message the records make. The records go into the area one after another, each
// as soon as the reader has taken the one before (the clock's pump, whenever the reader
// waits), and end with an empty whole message, which finishes whatever the reader has gathered
// so far.
void Reassemble(FuzzInput& input, bool polled) {
  while (!input.empty()) {
    bool raw = (input.u8() & 1) != 0;
    uint16_t length = input.u16();
    AddRecord(raw, input, length);
  }
  FillChunkHeader(g_writer.addRoom(kPipeRecordHeaderSize), kPipeNumber, 0, 0);
  for (;;) {
    if (polled) AwaitMessageRecord();
    uint32_t length = 0;
    uint8_t* message = WGReadPipe(&g_pipe, kStallMs, &length);
    FuzzCheck(message != nullptr, "no message although records kept coming");
    // Every byte of the message must be the reader's own.
    ReadAll(message, length);
    free(message);
    if (g_writer.empty() && !platform::IsEventSet(g_pipe.hMsgRdy)) break;
  }
}

// Takes records until the queue is empty; afterwards the queue must work as one: an appended
// record comes back as it went in. With the event clear the queue is empty from the start: the
// probe appended first is the one record taken.
void WalkQueue(FuzzInput& input, bool eventSet) {
  size_t given = input.read(g_pipe.pView, kPipeAreaSize);
  memset(g_pipe.pView + given, 0, kPipeAreaSize - given);
  if (eventSet) platform::SetEvent(g_pipe.hMsgRdy);
  static const uint8_t kProbe[] = {'p', 'r', 'o', 'b', 'e'};
  int16_t appended = WGAppendPipeRecord(&g_pipe, kProbe, sizeof kProbe);
  FuzzCheck(eventSet || appended == 0, "append refused on a queue whose event is clear");
  // Every take removes at least a header's worth of the area.
  constexpr uint32_t kMostRecords = kPipeAreaSize / kPipeRecordHeaderSize + 1;
  uint32_t taken = 0;
  for (;;) {
    uint32_t length = 0;
    uint8_t* record = WGTakePipeRecord(&g_pipe, &length);
    if (!record) break;
    FuzzCheck(length <= kPipeMaxChunk, "record longer than the area holds");
    ReadAll(record, length);
    free(record);
    FuzzCheck(++taken <= kMostRecords, "the queue never runs empty");
  }
  FuzzCheck(eventSet || taken == 1, "a clear event's queue held more than the probe");
  FuzzCheck(WGAppendPipeRecord(&g_pipe, kProbe, sizeof kProbe) == 0,
            "append refused on an empty queue");
  uint32_t length = 0;
  uint8_t* record = WGTakePipeRecord(&g_pipe, &length);
  FuzzCheck(record && length == sizeof kProbe && memcmp(record, kProbe, length) == 0,
            "an appended record did not come back");
  free(record);
  FuzzCheck(WGTakePipeRecord(&g_pipe) == nullptr, "a record after the last one");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzScratch("pipe");
  new FuzzClock([] { return g_writer.feed(&g_pipe); });
  FuzzCheck(WGOpenInputMessagePipe(&g_pipe, kPipeNumber) == 0, "pipe not opened");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  uint8_t mode = input.u8();
  bool variant = (mode & 2) != 0;
  WGFlushInputPipe(&g_pipe);
  g_writer.clear();
  if (mode & 1) {
    WalkQueue(input, !variant);
  } else {
    Reassemble(input, variant);
  }
  return 0;
}
