// One single-message pipe with two writers and a reader, as the server pipe has: every client
// writes into it, the server reads. The three run on threads of their own, one at a time, and
// the fuzzer's bytes say which goes on at each lock and each wait, so that every interleaving
// of their steps can be tried and any input replays its own.
//
// What must hold: every message the reader takes is whole, one message of one writer (the send
// lock keeps two writers' chunks apart); it takes no message twice and a writer's messages in
// the order they were sent; a message whose send succeeded reaches it (unless it emptied the
// pipe meanwhile, which may drop a message that lay in it); and nobody waits for ever.
//
// Input: [writer 1's count u8][writer 2's count u8], then for each message of writer 1, then
// of writer 2: [size class u8][size u16]; then [reader's way u8]; then the schedule, a byte a
// decision, at most 128 of them. The counts are taken modulo 4. Size classes (modulo 4): up to
// 255 bytes, up to 65,535, a chunk's whole data (65,518) give or take ten, up to three chunks.
// The reader's way: bit 0, it polls as the library's event thread does (WGMessageRecordWaiting,
// then a wait on the event); bits 1 to 3, when not 0, it empties the pipe (WGFlushInputPipe)
// after taking that many messages, as the library does before each request.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/scheduled_clock.h"
#include "platform/sync.h"
#include "shared/little_endian.h"
#include "shared/pipe.h"

namespace {

constexpr int32_t kPipeNumber = 0xC0C0;
constexpr size_t kWriters = 2;
constexpr size_t kMostMessages = 4;
// How long the reader waits for a message before it looks whether the writers are done, and
// how long it polls for a record, as the event thread polls.
constexpr uint32_t kReadBudgetMs = 1000;
constexpr uint32_t kPollMs = 50;
// The decisions an input may take: more than the waits of the longest exchange of these
// messages, and few enough that the switches between threads stay cheap.
constexpr size_t kMostDecisions = 128;
// The mark at the start of each message: writer, number in its sequence, length.
constexpr size_t kMarkSize = 7;

ScheduledClock* g_clock = nullptr;
PipeCntl g_reader;
PipeCntl g_writers[kWriters];

// A message's bytes follow from its writer, number and length alone, so that the reader can
// tell a whole message from any mixture: its mark, then a pattern of its own over and over (of
// a length that no chunk's is a multiple of). Made into `message`, whose memory is kept from one
// input to the next: a fresh buffer of up to three chunks is mapped and cleared anew each time.
void MakeMessage(uint8_t writer, uint16_t number, uint32_t length, std::vector<uint8_t>* message) {
  constexpr size_t kPattern = 251;
  uint8_t pattern[kPattern];
  for (size_t i = 0; i < kPattern; ++i) {
    pattern[i] = static_cast<uint8_t>(i * 31 + writer * 7 + number * 13);
  }
  message->resize(std::max<uint32_t>(length, kMarkSize));
  uint8_t* bytes = message->data();
  bytes[0] = writer;
  StoreU16(bytes + 1, number);
  StoreU32(bytes + 3, static_cast<uint32_t>(message->size()));
  for (size_t at = kMarkSize; at < message->size(); at += kPattern) {
    memcpy(bytes + at, pattern, std::min(kPattern, message->size() - at));
  }
}

uint32_t LengthOf(uint8_t sizeClass, uint16_t size) {
  switch (sizeClass % 4) {
    case 0:
      return size & 0xFF;
    case 1:
      return size;
    case 2:
      return kPipeMaxChunk - 10 + (size & 0xFF) % 21;
    default:
      return kPipeMaxChunk + size * 2u;
  }
}

struct Writer {
  size_t count = 0;
  std::vector<uint8_t> messages[kMostMessages];  // the first `count` are sent
  std::vector<bool> sent;                        // WGSendPipeMessage succeeded
};

struct FreeMessage {
  void operator()(uint8_t* message) const { free(message); }
};

// A message as WGReadPipe handed it out.
struct Taken {
  std::unique_ptr<uint8_t, FreeMessage> bytes;
  uint32_t length;
};

struct Reader {
  bool polled = false;
  size_t flushAfter = 0;  // 0: never
  bool flushed = false;
  std::vector<Taken> taken;
};

Writer g_writerWork[kWriters];
Reader g_readerWork;
bool g_writerDone[kWriters];

void Write(size_t index) {
  Writer& writer = g_writerWork[index];
  for (size_t number = 0; number < writer.count; ++number) {
    const std::vector<uint8_t>& message = writer.messages[number];
    writer.sent.push_back(WGSendPipeMessage(&g_writers[index], message.data(),
                                            static_cast<uint32_t>(message.size())) == 0);
  }
  g_writerDone[index] = true;
}

void Read() {
  Reader& reader = g_readerWork;
  for (;;) {
    bool writersDone = g_writerDone[0] && g_writerDone[1];
    if (writersDone && !platform::IsEventSet(g_reader.hMsgRdy)) break;
    if (reader.polled && !WGMessageRecordWaiting(&g_reader)) {
      platform::WaitForEvent(g_reader.hMsgRdy, kPollMs);
      continue;
    }
    uint32_t length = 0;
    uint8_t* message = WGReadPipe(&g_reader, kReadBudgetMs, &length);
    if (message) {
      reader.taken.push_back({std::unique_ptr<uint8_t, FreeMessage>(message), length});
      if (reader.taken.size() == reader.flushAfter) {
        WGFlushInputPipe(&g_reader);
        reader.flushed = true;
      }
    }
  }
}

void Check() {
  const Reader& reader = g_readerWork;
  std::set<std::pair<uint8_t, uint16_t>> seen;
  int lastOf[kWriters] = {-1, -1};
  for (const Taken& taken : reader.taken) {
    FuzzCheck(taken.length >= kMarkSize, "the reader took a piece of a message");
    const uint8_t* message = taken.bytes.get();
    uint8_t writer = message[0];
    uint16_t number = LoadU16(message + 1);
    FuzzCheck(writer < kWriters && number < g_writerWork[writer].count &&
                  std::equal(message, message + taken.length,
                             g_writerWork[writer].messages[number].begin(),
                             g_writerWork[writer].messages[number].end()),
              "the reader took a message no writer sent (chunks of two mixed, or a piece)");
    FuzzCheck(seen.insert({writer, number}).second, "the reader took a message twice");
    FuzzCheck(number > lastOf[writer], "a writer's messages came out of their order");
    lastOf[writer] = number;
  }
  if (reader.flushed) return;
  for (uint8_t writer = 0; writer < kWriters; ++writer) {
    const Writer& work = g_writerWork[writer];
    for (uint16_t number = 0; number < work.count; ++number) {
      FuzzCheck(!work.sent[number] || seen.count({writer, number}),
                "a message whose send succeeded never reached the reader");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzScratch("pipes");
  g_clock = new ScheduledClock(kWriters + 1);
  FuzzCheck(WGOpenInputMessagePipe(&g_reader, kPipeNumber) == 0, "pipe not made");
  for (PipeCntl& writer : g_writers) {
    FuzzCheck(WGOpenOutputMessagePipe(&writer, kPipeNumber) == 0, "pipe not opened");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  size_t counts[kWriters];
  for (size_t& count : counts) count = input.u8() % kMostMessages;
  for (uint8_t writer = 0; writer < kWriters; ++writer) {
    Writer& work = g_writerWork[writer];
    work.count = counts[writer];
    work.sent.clear();
    g_writerDone[writer] = false;
    for (uint16_t number = 0; number < work.count; ++number) {
      uint8_t sizeClass = input.u8();
      uint16_t size16 = input.u16();
      MakeMessage(writer, number, LengthOf(sizeClass, size16), &work.messages[number]);
    }
  }
  uint8_t way = input.u8();
  g_readerWork = {};
  g_readerWork.polled = (way & 1) != 0;
  g_readerWork.flushAfter = (way >> 1) & 7;
  std::vector<uint8_t> schedule = input.bytes(kMostDecisions);

  WGFlushInputPipe(&g_reader);
  g_clock->run({[] { Read(); }, [] { Write(0); }, [] { Write(1); }}, schedule.data(),
               schedule.size());
  Check();
  return 0;
}
