// The sensor-level calls: statuses, the template objects, and the asynchronous acquisition
// against the scripted server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "api/image_stream_messages.h"
#include "connect/event_dispatch.h"
#include "local/matcher_adapter.h"
#include "local/sensor_status.h"
#include "local/template_record.h"
#include "platform/sync.h"
#include "tests/local/extended_support.h"
#include "tests/rpc/rpc_fixture.h"

namespace {

// Fills a buffer with a repeatable pattern in which no two bytes 256 apart are equal. Stepping i
// by 256 adds 1792 (a multiple of 256), but i / 251 also rises by one or two, so a copy landing at
// the wrong offset shows up. For seed 3, byte 0 is 3, byte 1 is 10, and byte 251 is (3 + 1757 + 1)
// mod 256 = 225.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

TEST(SensorStatus, SuccessIsMarkedAndFailuresAreNegativeCodes) {
  EXPECT_EQ(OpenSensor(), 0x03FB0000u);
  EXPECT_EQ(AcquireDataFromSensor(), 0xFFFFFF8Cu);
  EXPECT_EQ(GetImageFormatSize(), 1064u);
  struct Case {
    WGResult code;
    WGSensorStatus status;
  } cases[] = {
      {WG_OK, 0x03FB0000u},
      {WG_BAD_POINTER, 0xFFFFFF8Eu},
      {WG_FUNCTION_FAILED, 0xFFFFFF81u},
      {WG_SENSOR_BUSY, 0xFFFFFF82u},
      {WG_NO_IMAGE, 0x83FB0005u},
  };
  // Streaming the code into the failure message names the failing row, since every row reports
  // from this same line.
  for (const Case& c : cases) EXPECT_EQ(SensorStatus(c.code), c.status) << c.code;
  // SetRecognitionLevel returns nothing; the test only requires that the call is accepted before
  // CloseSensor.
  SetRecognitionLevel(3);
  // Closing with nothing opened or pending still succeeds, so CloseSensor can be called
  // unconditionally, as the fixture's TearDown does.
  EXPECT_EQ(CloseSensor(), WG_SENSOR_STATUS_OK) << "nothing to close";
}

// Compress and Decompress move a whole object. Compressing, the size value says how much room
// the caller's side has; both calls hand back the object's size in it.
TEST(TemplateObjects, CompressAndDecompressMoveWholeObjects) {
  // Each row holds one template kind's compress and decompress entry points and its object size,
  // so both kinds run the same checks.
  struct Kind {
    const char* what;
    WGSensorStatus (*compress)(const uint8_t*, uint8_t*, uint32_t*);
    WGSensorStatus (*decompress)(uint8_t*, const uint8_t*, uint32_t*);
    uint32_t size;
  } kinds[] = {
      {"identifying", CompressIdentifyingTemplate, DecompressIdentifyingTemplate, 8209},
      {"authorized", CompressAuthorizedTemplate, DecompressAuthorizedTemplate, 2384},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    const Bytes object = Pattern(k.size, 3);
    // Eight guard bytes of 0xEE past the object show whether a call writes beyond the size it
    // reports.
    Bytes out(k.size + 8, 0xEE);
    // One byte short of the object: the call returns the function-failed status, writes nothing,
    // and puts the size it needs in the same variable.
    uint32_t size = k.size - 1;
    EXPECT_EQ(k.compress(object.data(), out.data(), &size), 0xFFFFFF81u);
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(out, Bytes(k.size + 8, 0xEE));
    size = 0;
    // A null output with size 0 is the size query: it still fails, but fills in the needed size.
    EXPECT_EQ(k.compress(object.data(), nullptr, &size), 0xFFFFFF81u) << "asks for the size";
    EXPECT_EQ(size, k.size);
    size = k.size;
    EXPECT_EQ(k.compress(object.data(), out.data(), &size), WG_SENSOR_STATUS_OK) << "exact size";
    // With more room than needed, the call succeeds, copies exactly k.size bytes and shrinks the
    // size to k.size, leaving the guard bytes as they were.
    size = k.size + 8;
    EXPECT_EQ(k.compress(object.data(), out.data(), &size), WG_SENSOR_STATUS_OK);
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + k.size), object);
    EXPECT_EQ(Bytes(out.begin() + k.size, out.end()), Bytes(8, 0xEE));
    // A null object or a null size pointer gives the bad-pointer status from the status table.
    EXPECT_EQ(k.compress(nullptr, out.data(), &size), 0xFFFFFF8Eu);
    EXPECT_EQ(k.compress(object.data(), out.data(), nullptr), 0xFFFFFF8Eu);

    // Decompressing, the size is only told: callers pass whatever the variable held, often 0.
    for (uint32_t given : {0u, k.size - 1, k.size + 8}) {
      // Each round uses a fresh zeroed buffer, so a restored object can only come from this call.
      Bytes restored(k.size, 0);
      size = given;
      EXPECT_EQ(k.decompress(restored.data(), object.data(), &size), WG_SENSOR_STATUS_OK) << given;
      EXPECT_EQ(size, k.size);
      EXPECT_EQ(restored, object);
    }
    // The null checks cover each of the three pointers in turn; size still holds k.size from the
    // loop.
    Bytes restored(k.size, 0);
    EXPECT_EQ(k.decompress(nullptr, object.data(), &size), 0xFFFFFF8Eu);
    EXPECT_EQ(k.decompress(restored.data(), nullptr, &size), 0xFFFFFF8Eu);
    EXPECT_EQ(k.decompress(restored.data(), object.data(), nullptr), 0xFFFFFF8Eu);
  }
}

TEST(TemplateObjects, CreateResetAssignDestroy) {
  // Each row bundles the lifecycle functions of one kind; assign returns its destination pointer.
  struct Kind {
    const char* what;
    WGSensorStatus (*create)(uint8_t**);
    void (*reset)(uint8_t*);
    uint8_t* (*assign)(uint8_t*, const uint8_t*);
    void (*destroy)(uint8_t*);
    size_t size;
  } kinds[] = {
      {"identifying", CreateIdentifyingTemplate, ResetIdentifyingTemplate,
       AssignIdentifyingTemplate, DestroyIdentifyingTemplate, 8209},
      {"authorized", CreateAuthorizedTemplate, ResetAuthorizedTemplate, AssignAuthorizedTemplate,
       DestroyAuthorizedTemplate, 2384},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    uint8_t* object = nullptr;
    // A created object starts all zero over its full size.
    ASSERT_EQ(k.create(&object), WG_SENSOR_STATUS_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Bytes(object, object + k.size), Bytes(k.size, 0));
    const Bytes source = Pattern(k.size, 9);
    EXPECT_EQ(k.assign(object, source.data()), object);
    EXPECT_EQ(Bytes(object, object + k.size), source);
    // Reset zeroes the object in place without freeing it, so the pointer stays readable until
    // destroy.
    k.reset(object);
    EXPECT_EQ(Bytes(object, object + k.size), Bytes(k.size, 0));
    k.destroy(object);
    // Creating into a null holder fails with the bad-pointer status; reset and destroy accept null
    // and must simply return.
    EXPECT_EQ(k.create(nullptr), 0xFFFFFF8Eu);
    k.reset(nullptr);
    k.destroy(nullptr);
  }

  // The raw buffer has no reset: it is created, filled by assign and destroyed, and its destroy
  // also accepts null.
  uint8_t* raw = CreateRawBuffer();
  ASSERT_NE(raw, nullptr);
  const Bytes source = Pattern(WG_RAW_BUFFER_SIZE, 1);
  EXPECT_EQ(AssignRawBuffer(raw, source.data()), raw);
  EXPECT_EQ(Bytes(raw, raw + WG_RAW_BUFFER_SIZE), source);
  DestroyRawBuffer(raw);
  DestroyRawBuffer(nullptr);
}

// BuildTransientImage fills the image with a copy of the raw buffer, so the comparison below holds
// only if WG_TRANSIENT_IMAGE_SIZE equals WG_RAW_BUFFER_SIZE. It fills the picture with the first
// WG_RAW_IMAGE_SIZE raw bytes in reverse order.
TEST(TemplateObjects, TransientImageAndItsTurnedPicture) {
  uint8_t* image = CreateTransientImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Bytes(image, image + WG_TRANSIENT_IMAGE_SIZE), Bytes(WG_TRANSIENT_IMAGE_SIZE, 0));
  const Bytes raw = Pattern(WG_RAW_BUFFER_SIZE, 5);
  Bytes picture(WG_RAW_IMAGE_SIZE, 0);
  // The three values start at zero, so the numbers checked below can only come from the call.
  uint32_t values[3] = {};
  EXPECT_EQ(
      BuildTransientImage(image, raw.data(), &values[0], &values[1], &values[2], picture.data()),
      WG_SENSOR_STATUS_OK);
  EXPECT_EQ(Bytes(image, image + WG_TRANSIENT_IMAGE_SIZE), raw);
  // The range rend() - N to rend() walks raw[N-1] down to raw[0], so picture[0] must equal
  // raw[N-1] and the last picture byte raw[0].
  EXPECT_EQ(picture, Bytes(raw.rend() - WG_RAW_IMAGE_SIZE, raw.rend())) << "the raw image reversed";
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[1], 1u);
  EXPECT_EQ(values[2], 4u);
  // The three value outputs are optional: passing null for all of them still succeeds.
  EXPECT_EQ(BuildTransientImage(image, raw.data(), nullptr, nullptr, nullptr, picture.data()),
            WG_SENSOR_STATUS_OK);
  // Each tuple nulls one of the three required pointers, and any one of them makes the call fail
  // with the bad-pointer status.
  for (auto [i, r, p] : {std::tuple{static_cast<uint8_t*>(nullptr), raw.data(), picture.data()},
                         std::tuple{image, static_cast<const uint8_t*>(nullptr), picture.data()},
                         std::tuple{image, raw.data(), static_cast<uint8_t*>(nullptr)}}) {
    EXPECT_EQ(BuildTransientImage(i, r, nullptr, nullptr, nullptr, p), 0xFFFFFF8Eu);
  }
  // Reset clears the image in place and, like the template resets, tolerates null.
  ResetTransientImage(image);
  EXPECT_EQ(Bytes(image, image + WG_TRANSIENT_IMAGE_SIZE), Bytes(WG_TRANSIENT_IMAGE_SIZE, 0));
  ResetTransientImage(nullptr);
  DestroyTransientImage(image);
}

// Fixture for the calls that reach the scripted server through RpcTest.
class SensorTest : public RpcTest {
 protected:
  void TearDown() override {
    // Closing first aborts any acquisition still pending, which sends an abort request to the
    // server, so it must run while RpcTest's server is still up.
    CloseSensor();
    RpcTest::TearDown();
  }
};

TEST_F(SensorTest, ImageFormatIsTheDisplayHeaderWithRowsBottomUp) {
  Bytes display(WG_BITMAP_HEADER_SIZE, 0);
  // The display header is built by the client call, and the image format is expected to be that
  // same header with the height made positive.
  ASSERT_EQ(WGBuildOSBmpHeader(0, display.data()), WG_OK);
  Bytes format(WG_BITMAP_HEADER_SIZE, 0xEE);
  // An arbitrary first argument is passed; the format must still match the header built with 0.
  EXPECT_EQ(GetImageFormat(0xDEADBEEF, format.data()), WG_SENSOR_STATUS_OK);
  // In a BMP info header the 32-bit height sits at byte 8, and a negative height means rows run
  // top-down while a positive one means bottom-up.
  EXPECT_EQ(LoadI32(&display[8]), -128);
  EXPECT_EQ(LoadI32(&format[8]), 128);
  // Once the height is flipped, the two headers must match byte for byte, so the height is their
  // only difference.
  StoreI32(&display[8], 128);
  EXPECT_EQ(format, display);
  EXPECT_EQ(GetImageFormat(0, nullptr), 0xFFFFFF8Eu);
  // The null-output failure gives a sensor status but leaves no client error behind.
  EXPECT_EQ(takeError(), 0) << "no client error of its own";
}

TEST_F(SensorTest, AuthorizedTemplateSaysWhetherThePrintWasClear) {
  uint8_t* authorized = nullptr;
  ASSERT_EQ(CreateAuthorizedTemplate(&authorized), WG_SENSOR_STATUS_OK);
  Bytes noise(WG_RAW_IMAGE_SIZE);
  uint32_t state = 12345;
  // Noise comes from a linear congruential generator with a fixed seed, keeping bits 16 to 23 of
  // each state, so the buffer is the same every run.
  for (auto& v : noise) v = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  struct Case {
    const char* what;
    Bytes raw;
    uint32_t good;
  } cases[] = {
      {"a clear print", FingerImageBuffer(7, 0), 1},
      {"a blank sensor", UniformImageBuffer(230), 0},
      {"noise only", ImageBufferOf(noise.data()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs start at 7, so a written 0 or 1 is visible.
    uint32_t done = 7, good = 7;
    EXPECT_EQ(BuildAuthorizedTemplate(authorized, c.raw.data(), &done, &good), WG_SENSOR_STATUS_OK);
    // Building always reports done; only good varies, and it is 1 just for the clear print.
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(good, c.good);
    int16_t type = 0;
    // Even an unclear print yields a sealed record of the reference type that the check accepts.
    EXPECT_TRUE(WGCheckIOTemplateRec(authorized, &type, nullptr)) << "sealed";
    EXPECT_EQ(type, WG_REFERENCE_TEMPLATE_TYPE);
  }
  const Bytes raw = FingerImageBuffer(7, 0);
  // Both flags are optional outputs, while the template and the raw image are required.
  EXPECT_EQ(BuildAuthorizedTemplate(authorized, raw.data(), nullptr, nullptr), WG_SENSOR_STATUS_OK);
  EXPECT_EQ(BuildAuthorizedTemplate(nullptr, raw.data(), nullptr, nullptr), 0xFFFFFF8Eu);
  EXPECT_EQ(BuildAuthorizedTemplate(authorized, nullptr, nullptr, nullptr), 0xFFFFFF8Eu);
  DestroyAuthorizedTemplate(authorized);
}

TEST_F(SensorTest, ComparePrintsAgainstTheSearchPrint) {
  startAndAttach({"--reply", MinimumScoreReply(kDefaultMinimumScore)});
  const Bytes raw = FingerImageBuffer(8, 1);
  Bytes identifying(WG_IDENTIFYING_TEMPLATE_SIZE), authorized(WG_AUTHORIZED_TEMPLATE_SIZE),
      other(WG_AUTHORIZED_TEMPLATE_SIZE);
  // An identifying template built from the raw image must equal the match template the client
  // builds from the same image.
  ASSERT_EQ(BuildIdentifyingTemplate(identifying.data(), raw.data()), WG_SENSOR_STATUS_OK);
  Bytes built(WG_MATCH_TEMPLATE_SIZE);
  ASSERT_EQ(WGBuildMatchTemplate(raw.data(), built.data()), WG_OK);
  EXPECT_EQ(identifying, built) << "an identifying template is a match template";
  ASSERT_EQ(BuildAuthorizedTemplate(authorized.data(), raw.data(), nullptr, nullptr),
            WG_SENSOR_STATUS_OK);
  // A template from a different finger image supplies the non-matching case.
  const Bytes otherRaw = FingerImageBuffer(9, 1);
  ASSERT_EQ(BuildAuthorizedTemplate(other.data(), otherRaw.data(), nullptr, nullptr),
            WG_SENSOR_STATUS_OK);
  // The identifying template becomes the search print that every ComparePrints call below is
  // matched against.
  ASSERT_EQ(LoadSearchPrint(identifying.data()), WG_SENSOR_STATUS_OK);

  // Starting at 7 shows that ComparePrints writes the flag.
  uint32_t matched = 7;
  EXPECT_EQ(ComparePrints(authorized.data(), &matched), WG_SENSOR_STATUS_OK);
  EXPECT_EQ(matched, 1u);
  EXPECT_EQ(ComparePrints(other.data(), &matched), WG_SENSOR_STATUS_OK);
  EXPECT_EQ(matched, 0u);
  // Flipping one bit breaks the record's seal, so the match call rejects the template.
  authorized[500] ^= 0x40;
  matched = 7;
  // The sensor status stays OK; the failure shows only as no match and as the client error.
  EXPECT_EQ(ComparePrints(authorized.data(), &matched), WG_SENSOR_STATUS_OK)
      << "a bad template is no match";
  EXPECT_EQ(matched, 0u);
  EXPECT_EQ(takeError(), WGERR_PARAMETER_INVALID) << "reported by the match call";

  // Each of these pointers is required by its call.
  EXPECT_EQ(ComparePrints(nullptr, &matched), 0xFFFFFF8Eu);
  EXPECT_EQ(ComparePrints(other.data(), nullptr), 0xFFFFFF8Eu);
  EXPECT_EQ(LoadSearchPrint(nullptr), 0xFFFFFF8Eu);
  EXPECT_EQ(BuildIdentifyingTemplate(nullptr, raw.data()), 0xFFFFFF8Eu);
  EXPECT_EQ(BuildIdentifyingTemplate(identifying.data(), nullptr), 0xFFFFFF8Eu);
}

// What the sensor callback was told, and on which thread.
struct SensorReport {
  WGSensorStatus status;
  // The first argument given to AsyncAcquireDataFromSensor, handed back unchanged.
  uint32_t tag;
  uint8_t* buffer;
  // 1 when an image was copied into the caller's buffer, and 0 when none was, in every test below.
  uint32_t delivered;
  // The last argument given to AsyncAcquireDataFromSensor, handed back unchanged.
  uint32_t user;
  // Tells a callback made inside the call apart from one made on the event thread.
  std::thread::id thread;
};
// Guards g_reports, which the callback may write from the event thread while the test thread reads
// it.
std::mutex g_reportLock;
std::condition_variable g_reportArrived;
// Every report in arrival order; AwaitReports returns the whole list, so indices count from the
// first report gathered.
std::vector<SensorReport> g_reports;

// Records the report under the lock, then wakes waiters after releasing it, so a woken thread does
// not block on the lock straight away.
void OnSensor(WGSensorStatus status, uint32_t tag, uint8_t* buffer, uint32_t delivered,
              uint32_t user) {
  {
    std::lock_guard<std::mutex> guard(g_reportLock);
    g_reports.push_back({status, tag, buffer, delivered, user, std::this_thread::get_id()});
  }
  g_reportArrived.notify_all();
}

// Blocks until at least count reports exist or the wait runs out, then returns a copy of all of
// them. With a zero wait it only checks what has already arrived, which is how the tests assert
// that a callback came before the call returned, or has not come at all.
std::vector<SensorReport> AwaitReports(size_t count,
                                       std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  std::unique_lock<std::mutex> guard(g_reportLock);
  g_reportArrived.wait_for(guard, wait, [&] { return g_reports.size() >= count; });
  return g_reports;
}

// Builds the server's reply to the image-state request, with its result and state fields set.
std::string ImageStateReply(int16_t result, int16_t state) {
  return ReplyBuilder(kImageStateMsgSize)
      .i16(kImageStateMsgResult, result)
      .i16(kImageStateMsgState, state)
      .reply(WG_API_GET_IMAGE_STATE);
}

// With this state in the reply, the acquisition goes on to send a begin-acquire request; with the
// other states used here, it does not.
constexpr int16_t kFingerOn = WG_IMAGE_STATE_FINGER_PRESENT;

TEST_F(SensorTest, WithoutAFingerTheCallbackComesAtOnce) {
  startAndAttach({"--reply", ImageStateReply(WG_OK, 0x0011)});
  Bytes raw(WG_RAW_BUFFER_SIZE, 0xEE);
  EXPECT_EQ(AsyncAcquireDataFromSensor(5, raw.data(), OnSensor, 9), WG_SENSOR_STATUS_OK);
  // A zero wait: the report must already be there when the call returns.
  const auto reports = AwaitReports(1, std::chrono::milliseconds(0));
  ASSERT_EQ(reports.size(), 1u) << "before the call returned";
  EXPECT_EQ(reports[0].status, WG_SENSOR_STATUS_OK);
  EXPECT_EQ(reports[0].tag, 5u);
  EXPECT_EQ(reports[0].buffer, raw.data());
  EXPECT_EQ(reports[0].delivered, 0u);
  EXPECT_EQ(reports[0].user, 9u);
  // The callback ran on the calling thread, inside AsyncAcquireDataFromSensor.
  EXPECT_EQ(reports[0].thread, std::this_thread::get_id());
  EXPECT_EQ(raw, Bytes(WG_RAW_BUFFER_SIZE, 0xEE));
  const auto state = server_->requestsOfType(WG_API_GET_IMAGE_STATE);
  ASSERT_EQ(state.size(), 1u);
  // The image-state request carries context 0.
  EXPECT_EQ(LoadU32(&state[0].bytes[kImageStateMsgContext]), 0u);
  // Without a finger, the acquisition stops after the state request and never begins acquiring.
  EXPECT_TRUE(server_->requestsOfType(WG_API_BEGIN_ACQUIRE_IMAGE).empty());
  EXPECT_EQ(AsyncAcquireDataFromSensor(6, raw.data(), OnSensor, 9), WG_SENSOR_STATUS_OK)
      << "nothing left pending";
}

TEST_F(SensorTest, TheImageArrivesThroughTheCallbackWithTheEndsResult) {
  const Bytes first = FingerImageBuffer(10, 0), second = FingerImageBuffer(10, 1);
  // The script gives finger present, the acquisition begun, a completion event 30 ms later, then
  // two end replies that the two acquisitions take in order.
  startAndAttach({"--reply", ImageStateReply(WG_OK, kFingerOn), "--reply", BeginAcquireReply(),
                  "--event-after", AcquireCompleteAfter(30), "--reply",
                  EndAcquireReply(WG_OK, first), "--reply", EndAcquireReply(WG_NO_IMAGE, second)});
  Bytes raw(WG_RAW_BUFFER_SIZE, 0);
  EXPECT_EQ(AsyncAcquireDataFromSensor(41, raw.data(), OnSensor, 0xCAFE), WG_SENSOR_STATUS_OK);
  // Waits up to five seconds, because the callback now comes from the event thread after the
  // completion event.
  auto reports = AwaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, WG_SENSOR_STATUS_OK);
  EXPECT_EQ(reports[0].tag, 41u);
  EXPECT_EQ(reports[0].delivered, 1u);
  EXPECT_EQ(reports[0].user, 0xCAFEu);
  EXPECT_NE(reports[0].thread, std::this_thread::get_id()) << "on the event thread";
  EXPECT_EQ(raw, first);
  const auto begin = server_->requestsOfType(WG_API_BEGIN_ACQUIRE_IMAGE);
  ASSERT_EQ(begin.size(), 1u);
  // A 19-byte begin request with 0 at byte 10 is option 0 with no template, per the message.
  EXPECT_EQ(begin[0].bytes.size(), 19u) << "option 0, no template";
  EXPECT_EQ(LoadU16(&begin[0].bytes[10]), 0);

  // The second end reply carries WG_NO_IMAGE together with an image: the status maps as in the
  // status table, yet the image is still copied and counted.
  EXPECT_EQ(AsyncAcquireDataFromSensor(42, raw.data(), OnSensor, 1), WG_SENSOR_STATUS_OK);
  reports = AwaitReports(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].status, 0x83FB0005u) << "the server's WG_NO_IMAGE";
  EXPECT_EQ(reports[1].delivered, 1u);
  EXPECT_EQ(raw, second);
  // After the callback the transaction is over, not left active.
  EXPECT_FALSE(IsTransactionActive());
}

TEST_F(SensorTest, OnePendingAtATimeUntilKilled) {
  const Bytes image = FingerImageBuffer(11, 0);
  // The completion comes 200 ms after the begin, long enough for the refused call and the kill to
  // happen while the first acquisition is pending.
  startAndAttach({"--reply", ImageStateReply(WG_OK, kFingerOn), "--reply", BeginAcquireReply(),
                  "--event-after", AcquireCompleteAfter(200), "--reply",
                  EndAcquireReply(WG_OK, image)});
  Bytes first(WG_RAW_BUFFER_SIZE, 0), second(WG_RAW_BUFFER_SIZE, 0), third(WG_RAW_BUFFER_SIZE, 0);
  ASSERT_EQ(AsyncAcquireDataFromSensor(1, first.data(), OnSensor, 0), WG_SENSOR_STATUS_OK);
  // The id of the pending acquisition's transaction, compared again after the refused call.
  const uint32_t pending = CurrentTransactionId();
  // A second acquisition while one is pending gets the busy status and sends no request.
  EXPECT_EQ(AsyncAcquireDataFromSensor(2, second.data(), OnSensor, 0), 0xFFFFFF82u);
  EXPECT_EQ(CurrentTransactionId(), pending) << "the first is untouched";
  EXPECT_EQ(server_->requestsOfType(WG_API_BEGIN_ACQUIRE_IMAGE).size(), 1u);

  // Killing aborts the transaction on the server and clears it on the client.
  EXPECT_EQ(KillAsyncSensorIO(), WG_SENSOR_STATUS_OK);
  EXPECT_FALSE(IsTransactionActive());
  EXPECT_EQ(server_->requestsOfType(WG_API_ABORT_TRANSACTION).size(), 1u);
  // The killed acquisition's completion still arrives and must not pass for the next one's.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // The third acquisition runs its own transaction; only its end request is sent, and only it gets
  // a callback.
  ASSERT_EQ(AsyncAcquireDataFromSensor(3, third.data(), OnSensor, 0), WG_SENSOR_STATUS_OK);
  const auto reports = AwaitReports(1);
  ASSERT_EQ(reports.size(), 1u) << "neither the killed nor the refused one is called back";
  EXPECT_EQ(reports[0].tag, 3u);
  EXPECT_EQ(reports[0].delivered, 1u);
  EXPECT_EQ(third, image);
  // The killed acquisition's buffer stays untouched, even though its completion arrived during the
  // sleep.
  EXPECT_EQ(first, Bytes(WG_RAW_BUFFER_SIZE, 0));
  EXPECT_EQ(server_->requestsOfType(WG_API_END_ACQUIRE_IMAGE).size(), 1u);
  // Killing with nothing pending still succeeds.
  EXPECT_EQ(KillAsyncSensorIO(), WG_SENSOR_STATUS_OK) << "nothing pending";
}

// Without an image the acquisition gives up after a quiet spell, and ends its transaction so
// that the next one can start.
TEST_F(SensorTest, GivingUpEndsTheAcquisition) {
  // No completion event is scripted, so the acquisition waits until it gives up.
  startAndAttach({"--reply", ImageStateReply(WG_OK, kFingerOn), "--reply", BeginAcquireReply()});
  Bytes raw(WG_RAW_BUFFER_SIZE, 0x77);
  ASSERT_EQ(AsyncAcquireDataFromSensor(12, raw.data(), OnSensor, 3), WG_SENSOR_STATUS_OK);
  // The five-second wait must cover the quiet spell before the acquisition gives up.
  const auto reports = AwaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, WG_SENSOR_STATUS_OK);
  // Giving up reports OK with no image delivered and the buffer unchanged.
  EXPECT_EQ(reports[0].delivered, 0u);
  EXPECT_EQ(reports[0].tag, 12u);
  EXPECT_EQ(raw, Bytes(WG_RAW_BUFFER_SIZE, 0x77));
  // The abort is awaited rather than read at once, so it may reach the server after the callback.
  EXPECT_EQ(server_->awaitRequests(WG_API_ABORT_TRANSACTION, 1).size(), 1u);
  EXPECT_FALSE(IsTransactionActive());
  EXPECT_EQ(AsyncAcquireDataFromSensor(13, raw.data(), OnSensor, 3), WG_SENSOR_STATUS_OK);
  // Two begin requests show that the second acquisition started afresh.
  EXPECT_EQ(server_->requestsOfType(WG_API_BEGIN_ACQUIRE_IMAGE).size(), 2u);
}

TEST_F(SensorTest, TheServersTimeOutIsReported) {
  // The event scripted after the begin reply ends the acquisition on the server side without an
  // image.
  startAndAttach({"--reply", ImageStateReply(WG_OK, kFingerOn), "--reply", BeginAcquireReply(),
                  "--event-after", "33:13:0:30"});
  Bytes raw(WG_RAW_BUFFER_SIZE, 0);
  ASSERT_EQ(AsyncAcquireDataFromSensor(14, raw.data(), OnSensor, 0), WG_SENSOR_STATUS_OK);
  const auto reports = AwaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  // A server time-out is reported like giving up: status OK, no image.
  EXPECT_EQ(reports[0].status, WG_SENSOR_STATUS_OK);
  EXPECT_EQ(reports[0].delivered, 0u);
  EXPECT_EQ(AsyncAcquireDataFromSensor(15, raw.data(), OnSensor, 0), WG_SENSOR_STATUS_OK)
      << "nothing left pending";
  EXPECT_TRUE(server_->requestsOfType(WG_API_ABORT_TRANSACTION).empty())
      << "the transaction was over already";
}

TEST_F(SensorTest, RefusalsAreBusy) {
  // The first attempt takes the failing image-state reply. The second takes the good state and
  // then the begin reply built with 1, which refuses the start. The last begin reply serves the
  // final attempt.
  startAndAttach({"--reply", ImageStateReply(WG_NO_IMAGE, kFingerOn), "--reply",
                  ImageStateReply(WG_OK, kFingerOn), "--reply", BeginAcquireReply(1), "--reply",
                  BeginAcquireReply()});
  Bytes raw(WG_RAW_BUFFER_SIZE, 0);
  EXPECT_EQ(AsyncAcquireDataFromSensor(1, raw.data(), OnSensor, 0), 0xFFFFFF82u)
      << "no image state";
  EXPECT_EQ(AsyncAcquireDataFromSensor(2, raw.data(), OnSensor, 0), 0xFFFFFF82u)
      << "the server did not start";
  // Discards the client error left by the refusals, so the next check sees only its own.
  takeError();

  // Another transaction of the application runs: the acquisition cannot start beside it.
  const uint32_t running = WGBeginAcquireImage(nullptr, 0, 0, nullptr);
  ASSERT_NE(running, 0u);
  EXPECT_EQ(AsyncAcquireDataFromSensor(3, raw.data(), OnSensor, 0), 0xFFFFFF82u);
  EXPECT_EQ(takeError(), WGERR_CLIENT_PREV_TRNSACTN_IN_PROG);
  // The refused acquisition does not replace the application's current transaction.
  EXPECT_EQ(CurrentTransactionId(), running);
  // Ending that transaction frees the client for the last acquisition.
  WGAbortTransaction(running);

  EXPECT_EQ(AsyncAcquireDataFromSensor(4, raw.data(), OnSensor, 0), WG_SENSOR_STATUS_OK)
      << "nothing was left pending";
  // The last acquisition is pending, not done, so no report has arrived yet, and none of the
  // refused attempts called back.
  EXPECT_TRUE(AwaitReports(1, std::chrono::milliseconds(0)).empty());
}

// The lock is shared by name: one that another process made first counts as busy, once.
TEST_F(SensorTest, ALockMadeElsewhereIsBusyOnce) {
  startAndAttach({"--reply", ImageStateReply(WG_OK, 0)});
  // Creating the named lock first makes the acquisition treat it as held elsewhere.
  platform::Mutex* elsewhere = platform::CreateNamedMutex("DoTambixAsyncCallBackMutex", nullptr);
  ASSERT_NE(elsewhere, nullptr);
  Bytes raw(WG_RAW_BUFFER_SIZE, 0);
  // The refusal comes before any request reaches the server.
  EXPECT_EQ(AsyncAcquireDataFromSensor(1, raw.data(), OnSensor, 0), 0xFFFFFF82u);
  EXPECT_TRUE(server_->requests().empty());
  // The second attempt succeeds even though the other handle is still open.
  EXPECT_EQ(AsyncAcquireDataFromSensor(2, raw.data(), OnSensor, 0), WG_SENSOR_STATUS_OK);
  EXPECT_EQ(AwaitReports(1).size(), 1u);
  // Releases the handle so the lock does not outlive the test.
  platform::CloseNamedMutex(elsewhere);
}

TEST_F(SensorTest, CloseSensorEndsAPendingAcquisition) {
  // The first image-state reply has a finger present for the pending acquisition; the second,
  // state 0, lets the later acquisition end at once.
  startAndAttach({"--reply", ImageStateReply(WG_OK, kFingerOn), "--reply",
                  ImageStateReply(WG_OK, 0), "--reply", BeginAcquireReply()});
  Bytes raw(WG_RAW_BUFFER_SIZE, 0);
  ASSERT_EQ(AsyncAcquireDataFromSensor(1, raw.data(), OnSensor, 0), WG_SENSOR_STATUS_OK);
  // Closing aborts the pending acquisition's transaction on the server.
  EXPECT_EQ(CloseSensor(), WG_SENSOR_STATUS_OK);
  EXPECT_FALSE(IsTransactionActive());
  EXPECT_EQ(server_->requestsOfType(WG_API_ABORT_TRANSACTION).size(), 1u);
  EXPECT_EQ(AsyncAcquireDataFromSensor(2, raw.data(), OnSensor, 0), WG_SENSOR_STATUS_OK);
  // Only the second acquisition calls back; the closed one never does.
  const auto reports = AwaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].tag, 2u);
}

}  // namespace
