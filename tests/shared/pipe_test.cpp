/*
 * Tests the shared-memory message pipe from both ends: object names, opening order, closing,
 * chunked messages between processes, dropped or malformed chunks, damaged backing files, and a
 * record queue kept in one pipe's area. The PipeTest fixture opens pipes through helpers that
 * record each control so TearDown closes it. Child PeerProcess instances act as the far end,
 * running "read", "send" or "record" and reporting one line per action, which tests compare
 * against gotLine summaries. Several tests read the area directly at the kPipeRec* offsets to
 * check the record layout.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <deque>
#include <thread>
#include <vector>

#include "platform/time.h"
#include "shared/little_endian.h"
#include "shared/pipe.h"
#include "tests/support/isolation.h"
#include "tests/support/message_pattern.h"
#include "tests/support/peer_process.h"

namespace {

// Fixture whose openInput and openOutput hand out controls that stay valid for the whole test and
// are all closed in TearDown.
class PipeTest : public IsolatedTest {
 protected:
  void TearDown() override {
    // Closes even pipes a test already closed itself; CloseReportsAMappingThatWouldNotClose shows
    // a second close returns 0.
    for (PipeCntl* pipe : opened_) WGCloseMessagePipe(pipe);
    IsolatedTest::TearDown();
  }
  PipeCntl* openInput(int32_t number) {
    // A deque keeps earlier elements at their addresses when a new one is added, so pointers
    // handed out before stay usable.
    auto* pipe = &controls_.emplace_back();
    // EXPECT rather than ASSERT, so the control is still recorded and closed when opening fails.
    EXPECT_EQ(WGOpenInputMessagePipe(pipe, number), 0);
    opened_.push_back(pipe);
    return pipe;
  }
  PipeCntl* openOutput(int32_t number) {
    auto* pipe = &controls_.emplace_back();
    EXPECT_EQ(WGOpenOutputMessagePipe(pipe, number), 0);
    opened_.push_back(pipe);
    return pipe;
  }
  // Summarises a message as its length and FNV-1a hash, so one line can be compared with what a
  // peer process prints for the message it received.
  static std::string gotLine(const std::vector<uint8_t>& message) {
    char line[64];
    snprintf(line, sizeof line, "got %zu %08x", message.size(),
             Fnv1a(message.data(), static_cast<uint32_t>(message.size())));
    return line;
  }

 private:
  std::deque<PipeCntl> controls_;
  std::vector<PipeCntl*> opened_;
};

// Each case spells the number's hex digits in reverse: 18 is 0x12, giving "21"; 419 is 0x1A3,
// giving "3A1"; 4660 is 0x1234, giving "4321"; -2 is 0xFFFFFFFE as an unsigned value, giving
// "EFFFFFFF"; and 0 gives no suffix at all.
TEST(PipeNames, SuffixIsTheHexNumberLeastSignificantDigitFirst) {
  struct Case {
    int32_t number;
    const char* suffix;
  } cases[] = {{0, ""}, {18, "21"}, {419, "3A1"}, {4660, "4321"}, {-2, "EFFFFFFF"}};
  for (const Case& c : cases) {
    char mapping[kPipeNameLength], event[kPipeNameLength], mutex[kPipeNameLength];
    WGMakePipeObjectNames(mapping, event, mutex, c.number);
    EXPECT_EQ(std::string(mapping), std::string("WGServerMemoryObject") + c.suffix);
    EXPECT_EQ(std::string(event), std::string("WGServerPipeMsgRdy") + c.suffix);
    EXPECT_EQ(std::string(mutex), std::string("WGServerPipeLockMutex") + c.suffix);
  }
}

// An output end cannot be opened until an input end exists; the failed attempt must leave every
// handle null. 77 is 0x4D, hence the "D4" suffix once the input end is open.
TEST_F(PipeTest, OutputPipeNeedsItsOwner) {
  PipeCntl pipe{};
  EXPECT_EQ(WGOpenOutputMessagePipe(&pipe, 77), PIPE_ERR_OPEN);
  EXPECT_EQ(pipe.hMapping, nullptr);
  EXPECT_EQ(pipe.pView, nullptr);
  EXPECT_EQ(pipe.hMsgRdy, nullptr);
  EXPECT_EQ(pipe.hLock, nullptr);
  EXPECT_FALSE(std::filesystem::exists(scratch() + "/objects")) << "not even the namespace";

  PipeCntl* input = openInput(77);
  EXPECT_STREQ(input->szMappingName, "WGServerMemoryObjectD4");
  EXPECT_EQ(input->iPipeNumber, 77);
  openOutput(77);
}

TEST_F(PipeTest, CloseReportsAMappingThatWouldNotClose) {
  PipeCntl* pipe = openInput(78);
  EXPECT_EQ(WGCloseMessagePipe(pipe), 0);
  EXPECT_EQ(WGCloseMessagePipe(pipe), 0) << "closing a closed pipe is no failure";

  pipe = openInput(79);
  pipe->hMapping->mappedLength = 0;  // a length the system refuses to unmap
  // The failed unmap is reported, but every handle is still cleared, so the control ends up closed
  // either way.
  EXPECT_EQ(WGCloseMessagePipe(pipe), PIPE_ERR_OPEN);
  EXPECT_EQ(pipe->hMapping, nullptr);
  EXPECT_EQ(pipe->pView, nullptr);
  EXPECT_EQ(pipe->hMsgRdy, nullptr);
  EXPECT_EQ(pipe->hLock, nullptr);
}

// Lengths cover a single byte, exactly one chunk, one byte more than a chunk (which forces a
// second chunk), and multi-chunk messages up to 3 MiB (3 << 20 bytes).
TEST_F(PipeTest, MessagesOfAnyLengthArriveWholeAcrossProcesses) {
  const std::vector<uint32_t> lengths = {1, 64, kPipeMaxChunk, kPipeMaxChunk + 1, 200000,
                                         3u << 20};
  PeerProcess reader;
  ASSERT_TRUE(reader.start({"read", "4100", "10000", std::to_string(lengths.size())}));
  // The output end is opened only after the reader prints "ready", because an output end needs its
  // input end to exist first.
  ASSERT_TRUE(reader.expectLine("ready"));
  PipeCntl* pipe = openOutput(4100);
  for (uint32_t length : lengths) {
    SCOPED_TRACE(length);
    auto message = PatternMessage(length, length);
    ASSERT_EQ(WGSendPipeMessage(pipe, message.data(), length), 0);
    EXPECT_EQ(reader.readLine(), gotLine(message));
  }
  EXPECT_EQ(reader.wait(), 0);
}

// Two peers send twelve 150000-byte messages each into one input end. Every message read must
// match one sender's whole pattern, never a mixture of the two.
TEST_F(PipeTest, LongMessagesOfTwoSendersArriveWholeOrTheirSenderIsTold) {
  // Each message takes three chunks; the two senders start at the same moment.
  constexpr uint32_t kLength = 150000;
  constexpr int kEach = 12;
  PipeCntl* input = openInput(4200);
  PeerProcess first, second;
  ASSERT_TRUE(first.start({"send", "4200", std::to_string(kLength), "1", std::to_string(kEach)}));
  ASSERT_TRUE(second.start({"send", "4200", std::to_string(kLength), "2", std::to_string(kEach)}));
  const std::map<std::string, int> senders = {{gotLine(PatternMessage(kLength, 1)), 1},
                                              {gotLine(PatternMessage(kLength, 2)), 2}};
  std::map<int, int> arrived;
  // Reads until a 2 s read returns nothing, which means both senders have finished or given up.
  for (;;) {
    uint32_t length = 0;
    uint8_t* message = WGReadPipe(input, 2000, &length);
    if (!message) break;
    std::string line = gotLine({message, message + length});
    free(message);
    auto sender = senders.find(line);
    ASSERT_NE(sender, senders.end()) << "a message made of pieces: " << line;
    ++arrived[sender->second];
  }
  std::map<int, int> told;
  for (auto [peer, id] : {std::pair<PeerProcess*, int>{&first, 1}, {&second, 2}}) {
    // Only "sent 0" counts as delivered, so other statuses must correspond exactly to messages
    // that never arrived.
    for (int i = 0; i < kEach; ++i) told[id] += peer->readLine() == "sent 0";
    EXPECT_EQ(peer->wait(), 0);
  }
  EXPECT_EQ(arrived, told) << "each sender is told which of its messages arrived";
  EXPECT_EQ(arrived[1] + arrived[2], 2 * kEach) << "nothing is lost while the reader keeps up";
}

TEST_F(PipeTest, AReaderThatDropsAChunkTellsItsSenderAndTakesNoPieceOfTheMessage) {
  constexpr uint32_t kLength = 150000;  // three chunks
  // Waits up to 10 s for the first chunk to be signalled, then stops the sender while it waits for
  // the reader to take that chunk.
  auto awaitFirstChunk = [](PipeCntl* input, PeerProcess& sender) {
    uint32_t start = platform::GetTickCount();
    while (!platform::IsEventSet(input->hMsgRdy)) {
      ASSERT_FALSE(platform::TickBudgetSpent(start, 10000));
      platform::SleepMs(1);
    }
    // Let the sender get to its wait for the reader before it is stopped there.
    platform::SleepMs(200);
    sender.kill(SIGSTOP);
  };
  {
    SCOPED_TRACE("a read that gives up in the middle of a message");
    PipeCntl* input = openInput(4300);
    PeerProcess sender;
    ASSERT_TRUE(sender.start({"send", "4300", std::to_string(kLength), "3", "2"}));
    ASSERT_NO_FATAL_FAILURE(awaitFirstChunk(input, sender));
    // With the sender stopped, the 300 ms read takes the first chunk, waits in vain for the rest,
    // and returns nothing.
    EXPECT_EQ(WGReadPipe(input, 300), nullptr);
    EXPECT_FALSE(platform::IsEventSet(input->hMsgRdy)) << "the first chunk was taken";
    sender.kill(SIGCONT);
    // The rest of the first message is not a message; the second arrives whole.
    uint32_t length = 0;
    uint8_t* message = WGReadPipe(input, 10000, &length);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(gotLine({message, message + length}), gotLine(PatternMessage(kLength, 3)));
    free(message);
    // The sender's first message ("send ... 3 2" sends two) reports -127 because part of it was
    // dropped; the second reports success.
    EXPECT_EQ(sender.readLine(), "sent -127");
    EXPECT_EQ(sender.readLine(), "sent 0");
  }
  {
    SCOPED_TRACE("a flush in the middle of a message");
    PipeCntl* input = openInput(4301);
    PeerProcess sender;
    ASSERT_TRUE(sender.start({"send", "4301", std::to_string(kLength), "4", "1"}));
    ASSERT_NO_FATAL_FAILURE(awaitFirstChunk(input, sender));
    // Flushing discards the first chunk, so once the sender resumes it is told of the loss, just
    // as after a read that gave up.
    EXPECT_TRUE(WGFlushInputPipe(input));
    sender.kill(SIGCONT);
    EXPECT_EQ(sender.readLine(), "sent -127");
    EXPECT_EQ(WGReadPipe(input, 300), nullptr) << "nothing more of that message comes";
  }
}

// Each case damages one backing file after a successful round trip. Four cases truncate a file to
// zero length, one unlinks the mapping file, and one replaces the event file with a copy under the
// same name.
TEST_F(PipeTest, APipeWhoseFilesAnotherProcessDamagesFailsLikeABrokenOneAndIsMadeAnew) {
  enum Damage { kShrink, kRemove, kReplace };
  struct Case {
    const char* base;
    Damage damage;
  } cases[] = {
      {"WGServerMemoryObject", kShrink},  {"WGServerPipeMsgRdy", kShrink},
      {"WGServerPipeLockMutex", kShrink}, {"WGServerPipeSendMutex", kShrink},
      {"WGServerMemoryObject", kRemove},  {"WGServerPipeMsgRdy", kReplace},
  };
  int32_t number = 4400;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + std::to_string(c.damage));
    // Numbers run from 4401, so each case gets fresh objects; 4401 is 0x1131, which gives the
    // suffix "1311".
    ++number;
    PipeCntl* input = openInput(number);
    PipeCntl* output = openOutput(number);
    auto message = PatternMessage(100, 5);
    ASSERT_EQ(WGSendPipeMessage(output, message.data(), 100), 0);
    free(WGReadPipe(input, 1000));
    char mapping[kPipeNameLength], event[kPipeNameLength], mutex[kPipeNameLength];
    WGMakePipeObjectNames(mapping, event, mutex, number);
    // The suffix is cut from the mapping name and attached to the damaged object's base name,
    // giving that object's file in the scratch objects directory.
    std::string path = scratch() + "/objects/" + c.base +
                       std::string(mapping).substr(strlen("WGServerMemoryObject"));
    if (c.damage == kShrink) {
      ASSERT_EQ(truncate(path.c_str(), 0), 0);
      // Every look into the memory now ends in a bus error, taken and answered here.
      EXPECT_EQ(WGSendPipeMessage(output, message.data(), 100), WG_FUNCTION_FAILED);
      EXPECT_EQ(WGReadPipe(input, 100), nullptr);
      EXPECT_TRUE(WGMessagePipeLost(output, false));
    } else {
      if (c.damage == kRemove) {
        ASSERT_EQ(unlink(path.c_str()), 0);
      } else {
        std::filesystem::copy_file(path, path + "-other");
        ASSERT_EQ(rename((path + "-other").c_str(), path.c_str()), 0);
      }
      EXPECT_FALSE(WGMessagePipeLost(output, false)) << "both ends still share the objects";
      // The existing mappings still work, so only the check that is passed true reports the pipe
      // as lost.
      EXPECT_TRUE(WGMessagePipeLost(output, true)) << "but nobody else can find them";
      EXPECT_TRUE(WGMessagePipeLost(input, true));
    }
    // The reader makes the pipe anew, the writer opens it; the views stay where they were.
    uint8_t* view = input->pView;
    EXPECT_EQ(WGRenewMessagePipe(input), 0);
    EXPECT_EQ(WGRenewMessagePipe(output), 0);
    // Renewing keeps the same view address, so pointers into the area held elsewhere remain valid.
    EXPECT_EQ(input->pView, view);
    EXPECT_FALSE(WGMessagePipeLost(input, true));
    EXPECT_FALSE(WGMessagePipeLost(output, true));
    ASSERT_EQ(WGSendPipeMessage(output, message.data(), 100), 0);
    uint32_t length = 0;
    uint8_t* got = WGReadPipe(input, 1000, &length);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(got, got + length), message);
    free(got);
  }
}

// Pipe numbers equal the lengths, so each case gets its own pipe. Without a reader, the first
// record stays in the area for inspection.
TEST_F(PipeTest, ChunksAreCutAtTheAreaSize) {
  // With nobody reading, the first chunk stays in the area for inspection; a longer message
  // then gives up waiting for the reader.
  struct Case {
    uint32_t length;
    int16_t status;
    uint32_t firstChunk;
    uint32_t toFollow;
  } cases[] = {{kPipeMaxChunk, 0, kPipeMaxChunk, 0}, {kPipeMaxChunk + 1, WG_FUNCTION_FAILED, kPipeMaxChunk, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    PipeCntl* input = openInput(static_cast<int32_t>(c.length));
    PipeCntl* output = openOutput(static_cast<int32_t>(c.length));
    auto message = PatternMessage(c.length, 3);
    EXPECT_EQ(WGSendPipeMessage(output, message.data(), c.length), c.status);
    const uint8_t* area = input->pView;
    // The record-size field counts the header as well: a chunk of kPipeMaxChunk bytes gives
    // kPipeMaxChunk plus kPipeRecordHeaderSize.
    EXPECT_EQ(LoadU32(area + kPipeRecSize), c.firstChunk + kPipeRecordHeaderSize);
    EXPECT_EQ(LoadI32(area + kPipeRecPipeNumber), static_cast<int32_t>(c.length));
    EXPECT_EQ(LoadU16(area + kPipeRecType), kPipeRecordType);
    EXPECT_EQ(LoadU32(area + kPipeRecBytesToFollow), c.toFollow);
    EXPECT_EQ(LoadU32(area + kPipeRecChunkLength), c.firstChunk);
    EXPECT_EQ(memcmp(area + kPipeRecData, message.data(), c.firstChunk), 0);
    // Reports the waiting record's size only when asked for its own record type; type 24 reports
    // nothing waiting.
    EXPECT_EQ(WGPipeMessageWaiting(input, kPipeRecordType), c.firstChunk + kPipeRecordHeaderSize);
    EXPECT_EQ(WGPipeMessageWaiting(input, 24), 0u);
  }
}

TEST_F(PipeTest, ZeroLengthMessageSendsNothing) {
  PipeCntl* input = openInput(5);
  PipeCntl* output = openOutput(5);
  EXPECT_EQ(WGSendPipeMessage(output, nullptr, 0), 0);
  EXPECT_EQ(WGPipeMessageWaiting(input, 0), 0u);
}

// Allows from the 100 ms budget up to 2 s of scheduling slack.
TEST_F(PipeTest, ReadGivesUpAfterItsBudget) {
  PipeCntl* input = openInput(6);
  uint32_t start = platform::GetTickCount();
  EXPECT_EQ(WGReadPipe(input, 100), nullptr);
  uint32_t spent = platform::GetTickCount() - start;
  EXPECT_GE(spent, 100u);
  EXPECT_LT(spent, 2000u);
}

TEST_F(PipeTest, FlushDiscardsTheWaitingMessage) {
  PipeCntl* input = openInput(7);
  PipeCntl* output = openOutput(7);
  auto message = PatternMessage(100, 1);
  ASSERT_EQ(WGSendPipeMessage(output, message.data(), 100), 0);
  EXPECT_TRUE(WGFlushInputPipe(input));
  EXPECT_FALSE(platform::IsEventSet(input->hMsgRdy));
  EXPECT_EQ(WGReadPipe(input, 100), nullptr);
}

// The first message is never read, so the second send finds the pipe full, keeps retrying for
// about 2 s, and then fails without disturbing the first message.
TEST_F(PipeTest, WriterGivesUpOnAPipeThatStaysFull) {
  PipeCntl* input = openInput(8);
  PipeCntl* output = openOutput(8);
  auto message = PatternMessage(10, 1);
  ASSERT_EQ(WGSendPipeMessage(output, message.data(), 10), 0);
  uint32_t start = platform::GetTickCount();
  EXPECT_EQ(WGSendPipeMessage(output, message.data(), 10), WG_FUNCTION_FAILED);
  uint32_t spent = platform::GetTickCount() - start;
  EXPECT_GE(spent, 1500u) << "about 2 s of attempts";
  EXPECT_LT(spent, 10000u);
  uint32_t length = 0;
  uint8_t* got = WGReadPipe(input, 100, &length);
  ASSERT_NE(got, nullptr) << "the first message is still there";
  EXPECT_EQ(length, 10u);
  free(got);
}

// A second thread simulates quick writers that keep refilling the pipe, flipping the ready event
// under the pipe lock for 300 ms. The writer under test must keep trying past those moments and
// succeed only once the pipe stays empty.
TEST_F(PipeTest, AWriterKeepsTryingWhileQuickerWritersRefillThePipe) {
  PipeCntl* input = openInput(12);
  PipeCntl* output = openOutput(12);
  // For 300 ms the pipe empties every few milliseconds and is full again before this writer can
  // take it, as when another client's requests follow each other back to back.
  std::atomic<bool> refilling{true};
  // Marks the pipe as full before the writer starts, so its first attempt has to wait.
  platform::SetEvent(input->hMsgRdy);
  std::thread quicker([&] {
    uint32_t start = platform::GetTickCount();
    while (!platform::TickBudgetSpent(start, 300)) {
      platform::LockMutex(input->hLock, platform::kWaitForever);
      platform::ResetEvent(input->hMsgRdy);
      platform::SleepMs(1);
      platform::SetEvent(input->hMsgRdy);
      platform::UnlockMutex(input->hLock);
      platform::SleepMs(1);
    }
    // Final empty state; refilling is cleared under the lock so the writer cannot get in before
    // the flag is false.
    platform::LockMutex(input->hLock, platform::kWaitForever);
    platform::ResetEvent(input->hMsgRdy);
    refilling = false;
    platform::UnlockMutex(input->hLock);
  });
  auto message = PatternMessage(10, 12);
  EXPECT_EQ(WGSendPipeMessage(output, message.data(), 10), 0);
  EXPECT_FALSE(refilling) << "it got in only once the pipe stayed empty";
  quicker.join();
  uint32_t length = 0;
  uint8_t* got = WGReadPipe(input, 100, &length);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(gotLine({got, got + length}), gotLine(message));
  free(got);
}

TEST_F(PipeTest, IllegalWritesAreRefused) {
  // Opened as an input end but written to directly. A null buffer, a zero length and a zeroed
  // control are each refused with PIPE_ERR_WRITE.
  PipeCntl* output = openInput(9);
  uint8_t record[20] = {};
  EXPECT_EQ(WGWriteOutputPipe(output, nullptr, 20), PIPE_ERR_WRITE);
  EXPECT_EQ(WGWriteOutputPipe(output, record, 0), PIPE_ERR_WRITE);
  PipeCntl closed{};
  EXPECT_EQ(WGWriteOutputPipe(&closed, record, 20), PIPE_ERR_WRITE);
}

TEST_F(PipeTest, SecondChunkThatNeverComesYieldsNothing) {
  PipeCntl* input = openInput(10);
  PeerProcess writer;
  // A first chunk of 100 bytes announcing 5000 more.
  ASSERT_TRUE(writer.start({"record", "10", "118", "25", "5000", "100"}));
  ASSERT_TRUE(writer.expectLine("wrote 0"));
  EXPECT_EQ(WGReadPipe(input, 300), nullptr);
  EXPECT_FALSE(platform::IsEventSet(input->hMsgRdy)) << "the chunk was taken and discarded";
}

// Each malformed record is written raw by a peer process. The reader must drop it, clear the ready
// event, and then still receive a normal 300-byte message on the same pipe.
TEST_F(PipeTest, MalformedRecordsAreDroppedAndTheNextMessageArrives) {
  struct Case {
    const char* what;
    std::vector<std::string> record;  // size field, type, bytes to follow, chunk length
  } cases[] = {
      {"chunk longer than its record", {"118", "25", "0", "60000"}},
      {"record size past the area", {"2147483647", "25", "0", "100"}},
      {"record size below the header", {"10", "25", "0", "0"}},
      {"foreign record type", {"118", "24", "0", "100"}},
      {"announces more than any message", {"118", "25", "4294967000", "100"}},
  };
  int32_t number = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PipeCntl* input = openInput(++number);
    PeerProcess writer;
    std::vector<std::string> args = {"record", std::to_string(number)};
    args.insert(args.end(), c.record.begin(), c.record.end());
    ASSERT_TRUE(writer.start(args));
    ASSERT_TRUE(writer.expectLine("wrote 0"));
    EXPECT_EQ(WGReadPipe(input, 100), nullptr);
    EXPECT_FALSE(platform::IsEventSet(input->hMsgRdy)) << "dropped, so writers can go on";

    PeerProcess sender;
    ASSERT_TRUE(sender.start({"send", std::to_string(number), "300", "9"}));
    uint32_t length = 0;
    uint8_t* message = WGReadPipe(input, 10000, &length);
    ASSERT_NE(message, nullptr);
    auto expected = PatternMessage(300, 9);
    EXPECT_EQ(std::vector<uint8_t>(message, message + length), expected);
    free(message);
    EXPECT_TRUE(sender.expectLine("sent 0"));
  }
}

// The second record (50018 = 50000 + 18 header) announces nothing to follow. The reader takes it
// as a new complete message instead of the 10 bytes owed by the first.
TEST_F(PipeTest, ChunkThatDoesNotContinueTheMessageStartsANewOne) {
  PipeCntl* input = openInput(30);
  PeerProcess first, second;
  // The first chunk announces 10 bytes; the next record brings 50,000 and ends its message.
  ASSERT_TRUE(first.start({"record", "30", "118", "25", "10", "100"}));
  ASSERT_TRUE(first.expectLine("wrote 0"));
  std::thread reader;
  uint8_t* message = nullptr;
  uint32_t length = 0;
  // The reader starts before the second writer, so it already holds the incomplete first message
  // when the second record arrives.
  reader = std::thread([&] { message = WGReadPipe(input, 10000, &length); });
  ASSERT_TRUE(second.start({"record", "30", "50018", "25", "0", "50000"}));
  reader.join();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(length, 50000u);
  EXPECT_EQ(second.readLine(), "wrote 0");
  free(message);
}

// Uses the input area on pipe -5 as a queue of complete records. area() copies the whole area so a
// test can compare it before and after an operation.
class RecordQueueTest : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    queue_ = openInput(-5);
  }
  std::vector<uint8_t> area() const { return {queue_->pView, queue_->pView + kPipeAreaSize}; }
  PipeCntl* queue_ = nullptr;
};

TEST_F(RecordQueueTest, AppendNeedsRoomForRecordAndEndMark) {
  auto data = PatternMessage(kPipeAreaSize, 5);
  ASSERT_EQ(WGAppendPipeRecord(queue_, data.data(), 100), 0);
  // A 100-byte record occupies offsets 0 to 118. The largest second record leaves room for its
  // 18-byte header and a 4-byte zero end mark: the area size minus 118 minus 22.
  const uint32_t exact = kPipeAreaSize - 118 - 22;
  auto before = area();
  EXPECT_EQ(WGAppendPipeRecord(queue_, data.data(), exact + 1), WG_FUNCTION_FAILED);
  EXPECT_EQ(area(), before) << "a refused append leaves the queue unchanged";
  ASSERT_EQ(WGAppendPipeRecord(queue_, data.data(), exact), 0);
  EXPECT_EQ(LoadU32(queue_->pView + 118), exact + kPipeRecordHeaderSize);
  EXPECT_EQ(118 + exact + kPipeRecordHeaderSize + 4, kPipeAreaSize) << "end mark ends the area";
  EXPECT_EQ(LoadU32(queue_->pView + kPipeAreaSize - 4), 0u);
  EXPECT_EQ(WGAppendPipeRecord(queue_, data.data(), 0), WG_FUNCTION_FAILED);
}

TEST_F(RecordQueueTest, TakeReturnsRecordsInOrderAndClearsTheEventWhenEmpty) {
  auto first = PatternMessage(272, 1);
  auto second = PatternMessage(40, 2);
  ASSERT_EQ(WGAppendPipeRecord(queue_, first.data(), 272), 0);
  ASSERT_EQ(WGAppendPipeRecord(queue_, second.data(), 40), 0);
  // Appended records carry 0 bytes to follow and the queue's own pipe number, -5.
  EXPECT_EQ(LoadU32(queue_->pView + kPipeRecBytesToFollow), 0u);
  EXPECT_EQ(LoadI32(queue_->pView + kPipeRecPipeNumber), -5);

  uint32_t length = 0;
  uint8_t* taken = WGTakePipeRecord(queue_, &length);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(taken, taken + length), first);
  free(taken);
  EXPECT_TRUE(platform::IsEventSet(queue_->hMsgRdy)) << "one record left";

  taken = WGTakePipeRecord(queue_, &length);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(taken, taken + length), second);
  free(taken);
  EXPECT_FALSE(platform::IsEventSet(queue_->hMsgRdy));
  // An empty queue starts with a zero size field, which acts as the end mark.
  EXPECT_EQ(LoadU32(queue_->pView), 0u);
  EXPECT_EQ(WGTakePipeRecord(queue_), nullptr);
}

// After a corrupted size, the intact records before it are still delivered. The broken record is
// discarded, the event is cleared, and later appends start a fresh queue.
TEST_F(RecordQueueTest, BrokenChainIsNeverFollowedOutOfTheArea) {
  auto data = PatternMessage(100, 1);
  ASSERT_EQ(WGAppendPipeRecord(queue_, data.data(), 100), 0);
  // A hostile writer makes the second record's size run past the area.
  StoreU32(queue_->pView + 118, kPipeAreaSize);
  EXPECT_EQ(WGAppendPipeRecord(queue_, data.data(), 100), WG_FUNCTION_FAILED);

  uint8_t* taken = WGTakePipeRecord(queue_);
  ASSERT_NE(taken, nullptr) << "the intact first record is still delivered";
  free(taken);
  EXPECT_EQ(WGTakePipeRecord(queue_), nullptr) << "the broken one is not";
  EXPECT_FALSE(platform::IsEventSet(queue_->hMsgRdy));
  EXPECT_EQ(WGAppendPipeRecord(queue_, data.data(), 100), 0) << "the queue starts afresh";

  StoreU32(queue_->pView, 65530);  // chunk would end past the area
  StoreU32(queue_->pView + kPipeRecChunkLength, 65530);
  EXPECT_EQ(WGTakePipeRecord(queue_), nullptr);
  EXPECT_EQ(WGAppendPipeRecord(queue_, data.data(), 100), 0);
}

// The second record starts at 118 with size area minus 18, so it ends 100 bytes past the area.
// Once the first record is taken, the second moves forward 118 bytes to offset 0. Its data then
// holds the old bytes from 136 to the end of the area, followed by 100 bytes read from the cleared
// tail the move vacated.
TEST_F(RecordQueueTest, ARecordRunningOffTheEndIsTakenWithTheVacatedEndBehindIt) {
  auto data = PatternMessage(100, 1);
  ASSERT_EQ(WGAppendPipeRecord(queue_, data.data(), 100), 0);
  // A writer left a second record that runs 100 bytes past the area's end, over old bytes.
  auto old = PatternMessage(kPipeAreaSize - 136, 7);
  memcpy(queue_->pView + 136, old.data(), old.size());
  const uint32_t size = kPipeAreaSize - 18;
  StoreU32(queue_->pView + 118 + kPipeRecSize, size);
  StoreU16(queue_->pView + 118 + kPipeRecType, kPipeRecordType);
  StoreU32(queue_->pView + 118 + kPipeRecChunkLength, size - kPipeRecordHeaderSize);

  uint8_t* taken = WGTakePipeRecord(queue_);
  ASSERT_NE(taken, nullptr);
  free(taken);
  uint32_t length = 0;
  taken = WGTakePipeRecord(queue_, &length);
  ASSERT_NE(taken, nullptr) << "moved forward, the second record fits";
  std::vector<uint8_t> expected = old;
  // The old bytes number area minus 136; padding them with zeros to area minus 36 adds the 100
  // cleared bytes.
  expected.resize(size - kPipeRecordHeaderSize, 0);
  EXPECT_EQ(std::vector<uint8_t>(taken, taken + length), expected)
      << "the area's old bytes, then the cleared end";
  free(taken);
  EXPECT_EQ(WGTakePipeRecord(queue_), nullptr) << "the cleared end holds no copy of a record";
  EXPECT_FALSE(platform::IsEventSet(queue_->hMsgRdy));
}

}  // namespace
