/*
 * Checks the client side of the comm port calls against a scripted server. Each test starts the
 * server with canned replies, which the server hands out in order, one per request. The test then
 * makes library calls and inspects the requests the server recorded, the returned result, the
 * pending error and the trace text. CommReply builds those canned replies. The tests cover request
 * byte layouts, how a read reply is copied back, checks that refuse a call before anything is
 * sent, a request whose memory cannot be allocated, and the two-step restart exchange.
 */
#include <unistd.h>

#include <cstring>
#include <functional>

#include "api/comm_port_messages.h"
#include "tests/rpc/request_fields.h"
#include "tests/rpc/rpc_fixture.h"
#include "tests/rpc/service_script.h"
#include "tests/support/memory_shortage.h"
#include "whorlgate.h"

namespace {

// The reply body is the fixed comm message part plus the data. The count is set apart from the
// data length, so a test can claim more bytes than the reply carries, such as three data bytes
// with a count of 6.
std::string CommReply(uint16_t type, int16_t result, const Bytes& data = {}, uint16_t count = 0) {
  ReplyBuilder reply(kCommMsgFixedSize + static_cast<uint32_t>(data.size()));
  reply.i16(kCommMsgResult, result).u16(kCommMsgCount, count);
  if (!data.empty()) reply.bytes(kCommMsgData, data.data(), data.size());
  return reply.reply(type);
}

class CommPortTest : public RpcTest {};

TEST_F(CommPortTest, RequestLayouts) {
  // There is one reply per call below, queued in the order the cases run.
  startAndAttach({"--reply", CommReply(WG_API_GET_COMM_PORT, WG_OK),
                  "--reply", CommReply(WG_API_READ_COMM_PORT, WG_OK),
                  "--reply", CommReply(WG_API_WRITE_COMM_PORT, WG_OK),
                  "--reply", CommReply(WG_API_RELEASE_COMM_PORT, WG_OK)});
  const uint8_t config[] = {'c', 'f', 'g'};
  // The read sends the buffer's current bytes in its request, so they are given known values.
  uint8_t buffer[] = {'w', 'x', 'y', 'z'};
  uint16_t count = 0;
  const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* call;
    std::function<WGResult()> invoke;
    uint16_t type;
    // The expected request length is 21 bytes plus the data length, e.g. 21 + 3 = 24 for the three
    // config bytes and 21 for the empty write.
    uint32_t size;
    // These are offset and byte pairs. Offset 14 carries the read's last argument and is 0 for the
    // other calls; offset 18 carries the data length.
    std::vector<RequestField> fields;
  } cases[] = {
      {"WGGetCommPort", [&] { return WGGetCommPort(config, 3); }, WG_API_GET_COMM_PORT, 24,
       {{12, Le16(0)}, {14, Le32(0)}, {18, Le16(3)}, {20, {'c', 'f', 'g'}}}},
      {"WGReadCommPort", [&] { return WGReadCommPort(buffer, 4, &count, 0xCAFEF00D); }, WG_API_READ_COMM_PORT, 25,
       {{12, Le16(0)}, {14, Le32(0xCAFEF00D)}, {18, Le16(4)}, {20, {'w', 'x', 'y', 'z'}}}},
      {"WGWriteCommPort", [&] { return WGWriteCommPort(hello, 5); }, WG_API_WRITE_COMM_PORT, 26,
       {{12, Le16(0)}, {14, Le32(0)}, {18, Le16(5)}, {20, {'h', 'e', 'l', 'l', 'o'}}}},
      {"WGWriteCommPort, nothing to write", [&] { return WGWriteCommPort(nullptr, 0); }, WG_API_WRITE_COMM_PORT, 21,
       {{12, Le16(0)}, {14, Le32(0)}, {18, Le16(0)}}},
      {"WGReleaseCommPort", [&] { return WGReleaseCommPort(config, 1); }, WG_API_RELEASE_COMM_PORT, 22,
       {{12, Le16(0)}, {14, Le32(0)}, {18, Le16(1)}, {20, {'c'}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.invoke(), WG_OK);
    EXPECT_EQ(takeError(), 0);
    // WGWriteCommPort runs in two cases, so back() picks the request made by the current case.
    auto found = server_->requestsOfType(c.type);
    ASSERT_FALSE(found.empty());
    ExpectRequest(found.back().bytes, c.type, c.size, c.fields);
  }
  EXPECT_TRUE(contains(traceTexts(), "WGReleaseCommPort: retval ="));
}

TEST_F(CommPortTest, ReadResultHandling) {
  const Bytes abc = {'a', 'b', 'c'};
  struct Case {
    const char* what;
    std::string reply;
    WGResult result;
    uint16_t count;
    // The error field is what takeError reports afterwards. A failure the server reports is passed
    // through as the result and leaves it at 0.
    int16_t error;
  } cases[] = {
      {"three bytes read", CommReply(WG_API_READ_COMM_PORT, WG_OK, abc, 3), WG_OK, 3, 0},
      {"nothing read", CommReply(WG_API_READ_COMM_PORT, WG_OK, abc, 0), WG_OK, 0, 0},
      {"the server fails the read", CommReply(WG_API_READ_COMM_PORT, WG_USER_CANCELED, abc, 3), WG_USER_CANCELED, 0, 0},
      {"more than the buffer holds", CommReply(WG_API_READ_COMM_PORT, WG_OK, Bytes(9, 'm'), 9), WG_FUNCTION_FAILED, 0,
       WGERR_CLIENT_SERVER_COMM_ERROR},
      {"more than the reply holds", CommReply(WG_API_READ_COMM_PORT, WG_OK, abc, 6), WG_FUNCTION_FAILED, 0,
       WGERR_CLIENT_SERVER_COMM_ERROR},
      {"an answer of another type", "27:28:0:0000", WG_FUNCTION_FAILED, 0, WGERR_SERVER_NOT_RESPONDING},
  };
  std::vector<std::string> script;
  // Replies are queued in case order, so each loop pass below consumes its own.
  for (const Case& c : cases) script.insert(script.end(), {"--reply", c.reply});
  startAndAttach(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer(8, 0xEE);
    // The marker 0x5555 shows that the count is written on every outcome, including 0 after any
    // failure.
    uint16_t count = 0x5555;
    EXPECT_EQ(WGReadCommPort(buffer.data(), 8, &count, 0), c.result);
    EXPECT_EQ(count, c.count);
    Bytes expected(8, 0xEE);
    // Only a successful read with a nonzero count copies data. For example, count 3 puts
    // 'a','b','c' in bytes 0 to 2 and leaves bytes 3 to 7 at 0xEE. A failed read copies nothing
    // even when its reply carried data.
    if (c.count) std::copy(abc.begin(), abc.end(), expected.begin());
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(takeError(), c.error);
  }
  // The reply of another type is not taken as the answer, so the read waits out its time and
  // traces it.
  EXPECT_TRUE(contains(traceTexts(), "ERROR WGReadCommPort: timed out waiting for server reply, returning WG_FUNCTION_FAILED"));
}

TEST_F(CommPortTest, SizesThatWouldWrapAreRefused) {
  startAndAttach({"--reply", CommReply(WG_API_WRITE_COMM_PORT, WG_OK)});
  Bytes data(WG_COMM_PORT_MAX_DATA + 1, 0x5A);
  // At exactly the limit the write goes through.
  EXPECT_EQ(WGWriteCommPort(data.data(), WG_COMM_PORT_MAX_DATA), WG_OK);
  auto written = server_->requestsOfType(WG_API_WRITE_COMM_PORT);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].bytes.size(), 65535u) << "the longest message there is";

  uint16_t count = 7;
  struct Case {
    const char* what;
    // Each refused case breaks one rule checked before sending: a length over the limit (also
    // 0xFFFF for get), a null data pointer with a nonzero length, or a null count.
    std::function<WGResult()> invoke;
  } refused[] = {
      {"write one byte more", [&] { return WGWriteCommPort(data.data(), WG_COMM_PORT_MAX_DATA + 1); }},
      {"get with the longest length", [&] { return WGGetCommPort(data.data(), 0xFFFF); }},
      {"read into a buffer too large", [&] { return WGReadCommPort(data.data(), WG_COMM_PORT_MAX_DATA + 1, &count, 0); }},
      {"data missing", [&] { return WGReleaseCommPort(nullptr, 2); }},
      {"count missing", [&] { return WGReadCommPort(data.data(), 4, nullptr, 0); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.invoke(), WG_FUNCTION_FAILED);
    EXPECT_EQ(takeError(), WGERR_PARAMETER_INVALID);
  }
  // The oversized read still sets count from 7 to 0 before it is refused.
  EXPECT_EQ(count, 0) << "a refused read reads nothing";
  // Refused calls send nothing, which leaves only the connect request and the one accepted write.
  EXPECT_EQ(server_->requests().size(), 2u) << "the connect and the one write";
}

// The request is built in memory of its caller's size; when that cannot be had, the call fails
// with the memory error first and nothing goes to the server.
TEST_F(CommPortTest, ARequestWithoutMemoryIsNotSent) {
  // When the allocator never returns null, the shortage cannot be produced.
  if (!kAllocatorReturnsNull) GTEST_SKIP() << "this allocator never returns no memory";
  startAndAttach({"--reply", CommReply(WG_API_WRITE_COMM_PORT, WG_OK)});
  Bytes data(WG_COMM_PORT_MAX_DATA, 0x5A);
  traceTexts();
  WGResult result = WG_OK;
  enum { kBehaved, kCallSucceeded, kWrongError, kTraceMissing };
  // RunShortOfMemory runs the first lambda while memory is short and the second to classify the
  // outcome. The second lambda's codes match the message below.
  int outcome = RunShortOfMemory(
      [&] { result = WGWriteCommPort(data.data(), WG_COMM_PORT_MAX_DATA); },
      [&] {
        // The call must fail with the memory error and trace both the allocation failure and the
        // wait that followed.
        if (result != WG_FUNCTION_FAILED) return kCallSucceeded;
        if (takeError() != WGERR_NOT_ENOUGH_MEMORY) return kWrongError;
        auto texts = traceTexts();
        bool traced =
            contains(texts, "ERROR StartCommPortIO: failed to allocate pipe data.") &&
            contains(texts, "ERROR WGWriteCommPort: timed out waiting for server reply");
        return traced ? kBehaved : kTraceMissing;
      });
  EXPECT_EQ(outcome, kBehaved) << "-1: no clean end, 1: the call succeeded, 2: another error, "
                                  "3: a trace missing";
  EXPECT_TRUE(server_->requestsOfType(WG_API_WRITE_COMM_PORT).empty());
}

TEST_F(CommPortTest, RestartMakesTwoExchangesOrOne) {
  const ServiceBytes answer = MarkedAnswer();
  // Five replies serve three restarts: OK and OK for the first, NO_MATCH for the second, and OK
  // then UNKNOWN for the third.
  startAndAttach({"--reply", ServiceReply(answer, WG_OK), "--reply", ServiceReply(answer, WG_OK),
                  "--reply", ServiceReply(answer, WG_NO_MATCH),
                  "--reply", ServiceReply(answer, WG_OK), "--reply", ServiceReply(answer, WG_UNKNOWN)});
  EXPECT_EQ(WGRestartCommPort(), WG_OK);
  auto requests = server_->requestsOfType(WG_API_SERVICE_REQUEST);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(PlainServiceBlock(requests[0]), PreparatoryBlock());
  // The second exchange sends back the server's answer with byte 0 set to 12 and byte 159 cleared.
  ServiceBytes restart = answer;
  restart[0] = 12;
  restart[159] = 0;
  EXPECT_EQ(PlainServiceBlock(requests[1]), restart) << "the answer comes back as command 12";

  EXPECT_EQ(WGRestartCommPort(), WG_FUNCTION_FAILED) << "preparatory request refused";
  // A refused preparatory request stops the restart after one exchange: 2 + 1 = 3 requests.
  EXPECT_EQ(server_->requestsOfType(WG_API_SERVICE_REQUEST).size(), 3u);
  EXPECT_EQ(WGRestartCommPort(), WG_FUNCTION_FAILED) << "restart refused";
  // An accepted preparatory request followed by a refused restart sends both: 3 + 2 = 5.
  EXPECT_EQ(server_->requestsOfType(WG_API_SERVICE_REQUEST).size(), 5u);
  // Neither refusal leaves a pending error; only the result reports it.
  EXPECT_EQ(takeError(), 0);
}

}  // namespace
