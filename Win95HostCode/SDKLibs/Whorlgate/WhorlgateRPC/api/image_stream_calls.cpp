// The image stream calls, and the traced wrappers that let applications show the images.
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/api_call.h"
#include "api/image_stream_messages.h"
#include "connect/client_error.h"
#include "local/image_ops.h"
#include "shared/trace.h"
#include "whorlgate/wg_stream.h"

namespace {

constexpr ApiCallSpec kOpenStream{"WhorlgateOpenStream", WG_API_OPEN_STREAM, kApiTimeoutMs, false};
constexpr ApiCallSpec kCloseStream{"WhorlgateCloseStream", WG_API_CLOSE_STREAM, kApiTimeoutMs,
                                   false};
constexpr ApiCallSpec kCurrentImage{"WhorlgateGetCurrentImage", WG_API_GET_CURRENT_IMAGE,
                                    kApiTimeoutMs, false};
constexpr ApiCallSpec kImageState{"WhorlgateGetImageState", WG_API_GET_IMAGE_STATE, kApiTimeoutMs,
                                  false};

// The side of the image as the server sends it.
constexpr uint16_t kRawSide = WG_IMAGE_SIDE;

// What each format hands out: the server always delivers the raw image.
struct StreamFormat {
  int16_t iFormat;
  uint32_t uiSide;
  // Writes the enlarged image of a square source with the given side into the destination.
  WGResult (*pfnUpsample)(const uint8_t*, uint16_t, uint8_t*);  // none: a plain copy
};
// Example: for a raw side of 200, format 150 gives a side of 300 and a 90000-byte image, while
// format 200 gives 400 and 160000 bytes.
constexpr StreamFormat kFormats[] = {
    {WG_STREAM_FORMAT_150, kRawSide * 3 / 2, Upsample150},
    {WG_STREAM_FORMAT_200, kRawSide * 2, Upsample200},
};
constexpr StreamFormat kRawFormat{WG_STREAM_FORMAT_RAW, kRawSide, nullptr};

// Any format not in the table, the raw one included, is handed out at the raw side as a plain
// copy.
const StreamFormat& FindFormat(int16_t iFormat) {
  for (const StreamFormat& format : kFormats) {
    if (format.iFormat == iFormat) return format;
  }
  return kRawFormat;
}

// The image last handed out, until it comes back. One per process: an application shows one
// stream at a time, and holding a second image would only hide a missing release.
uint8_t* g_pOutstandingImage = nullptr;

// The wrappers over the image operations trace their own name around the one operation.
class TracedOperation {
 public:
  // The name must outlive the object, because only the pointer is kept.
  explicit TracedOperation(const char* pszName) : name_(pszName) {
    TraceEnter(TRACE_WHERE_RPC_DLL, TraceText{"ENTERING ", name_}.c_str());
  }
  ~TracedOperation() { TraceExit(TRACE_WHERE_RPC_DLL, TraceText{"EXITING ", name_}.c_str()); }
  TracedOperation(const TracedOperation&) = delete;
  TracedOperation& operator=(const TracedOperation&) = delete;

 private:
  const char* name_;
};

}  // namespace

// The context is sent as given, with no local check.
WG_API WGResult WhorlgateOpenStream(WGContextHandle hContext, uint32_t ulStreamOption) {
  const ApiCallSpec& spec = kOpenStream;
  ApiEnter(spec);
  ApiRequest request(spec, kOpenStreamMsgSize);
  request.setU32(kOpenStreamMsgContext, hContext);
  request.setU32(kOpenStreamMsgOption, ulStreamOption);
  ApiReply reply;
  if (!ApiExchange(spec, request, kOpenStreamMsgSize, &reply)) return WG_FUNCTION_FAILED;
  return ApiFinish(spec, reply.i16(kOpenStreamMsgResult), "return = ");
}

WG_API WGResult WhorlgateCloseStream(WGContextHandle hContext) {
  const ApiCallSpec& spec = kCloseStream;
  ApiEnter(spec);
  ApiRequest request(spec, kCloseStreamMsgSize);
  request.setU32(kCloseStreamMsgContext, hContext);
  ApiReply reply;
  if (!ApiExchange(spec, request, kCloseStreamMsgSize, &reply)) return WG_FUNCTION_FAILED;
  return ApiFinish(spec, reply.i16(kCloseStreamMsgResult), "return =");
}

WG_API uint8_t* WhorlgateGetCurrentImage(WGContextHandle hContext, int16_t iFormat,
                                         uint32_t uiInvert) {
  const ApiCallSpec& spec = kCurrentImage;
  ApiEnter(spec);
  // Refused before anything is sent, while an earlier image is still held.
  if (g_pOutstandingImage) {
    ReportClientError(WGERR_IMAGE_REQUEST_REFUSED, "The previous image has not been released.");
    ApiExit(spec, ": previous image not released");
    return nullptr;
  }
  if (hContext == 0) {
    ReportClientError(WGERR_PARAMETER_INVALID, nullptr);
    ApiExit(spec, ": context handle invalid");
    return nullptr;
  }
  ApiRequest request(spec, kCurrentImageMsgSize);
  request.setU32(kCurrentImageMsgContext, hContext);
  ApiReply reply;
  // A reply must reach the start of the image, so a no-image reply is accepted without carrying
  // one.
  ApiOutcome outcome = ApiTransact(spec, request, kCurrentImageMsgImage, &reply);
  if (outcome == ApiOutcome::kNotSent) {
    ApiStep(spec, "returning NULL", TRACE_TYPE_API_RESULT);
    ApiExit(spec);
    return nullptr;
  }
  // A no-image field of 0 means an image follows.
  bool bImage = outcome == ApiOutcome::kReply && reply.u32(kCurrentImageMsgNoImage) == 0;
  // An image reply too short for its image is as good as none; nothing is read past its end.
  if (outcome == ApiOutcome::kNoReply || (bImage && reply.size() < kCurrentImageReplySize)) {
    ReportClientError(WGERR_SERVER_NOT_RESPONDING, nullptr);
    ApiExit(spec, ": ERROR failed to read response from server");
    return nullptr;
  }
  if (!bImage) {
    TraceExit(TRACE_WHERE_RPC_DLL, "EXITING: WhorlgateGetCurrentImage: normal exit, no image");
    return nullptr;
  }
  const StreamFormat& format = FindFormat(iFormat);
  // The image buffer holds side × side bytes for the chosen format. It stays held until
  // WhorlgateReleaseImage.
  g_pOutstandingImage = static_cast<uint8_t*>(malloc(format.uiSide * format.uiSide));
  if (!g_pOutstandingImage) {
    ApiExit(spec, ": memory alloc failed");
    ReportClientError(WGERR_NOT_ENOUGH_MEMORY, nullptr);
    return nullptr;
  }
  uint8_t* pRaw = reply.data() + kCurrentImageMsgImage;
  // Inverted as the sensor saw it, so that enlarging brightens the inverted picture.
  if (uiInvert != 0) InvertImage(pRaw, kRawSide);
  if (format.pfnUpsample) {
    // The enlarged image is written straight into the buffer that is handed out.
    format.pfnUpsample(pRaw, kRawSide, g_pOutstandingImage);
  } else {
    memcpy(g_pOutstandingImage, pRaw, WG_RAW_IMAGE_SIZE);
  }
  ApiExit(spec, ": normal exit, returning image");
  // The caller must pass this pointer back to WhorlgateReleaseImage before asking for another
  // image.
  return g_pOutstandingImage;
}

WG_API WGResult WhorlgateReleaseImage([[maybe_unused]] WGContextHandle hContext, uint8_t* pImage) {
  // Nothing goes to the server: the image is the library's own copy.
  TraceEnter(TRACE_WHERE_RPC_DLL, "ENTERING WhorlgateReleaseImage");
  // Only the pointer last handed out is accepted. A null pointer while no image is outstanding
  // also matches and returns WG_OK.
  if (pImage != g_pOutstandingImage) {
    ReportClientError(WGERR_PARAMETER_INVALID, nullptr);
    TraceExit(TRACE_WHERE_RPC_DLL,
              "EXITING WhorlgateReleaseImage: ERROR image pointer passed in is not current image");
    return WG_FUNCTION_FAILED;
  }
  free(g_pOutstandingImage);
  g_pOutstandingImage = nullptr;
  TraceExit(TRACE_WHERE_RPC_DLL, "EXITING WhorlgateReleaseImage");
  return WG_OK;
}

WG_API WGResult WhorlgateGetImageState(WGContextHandle hContext, WGImageState* pState) {
  const ApiCallSpec& spec = kImageState;
  ApiEnter(spec);
  if (!pState) return ApiBadArgument(spec, "bad input pointer (NULL)");
  ApiRequest request(spec, kImageStateMsgSize);
  request.setU32(kImageStateMsgContext, hContext);
  // The caller fills iRequest, and it is sent to the server as given.
  request.setI16(kImageStateMsgRequest, pState->iRequest);
  ApiReply reply;
  ApiOutcome outcome = ApiTransact(spec, request, kImageStateMsgSize, &reply);
  // Once the server has been asked, a state word left over from an earlier call is never shown.
  if (outcome != ApiOutcome::kNotSent) pState->iState = 0;
  if (outcome != ApiOutcome::kReply) {
    ApiStep(spec, "returning WG_FUNCTION_FAILED", TRACE_TYPE_API_RESULT);
    ApiExit(spec);
    return WG_FUNCTION_FAILED;
  }
  int16_t result = reply.i16(kImageStateMsgResult);
  // The state is read from the reply only on WG_OK. On any other result it stays 0.
  if (result == WG_OK) pState->iState = reply.i16(kImageStateMsgState);
  return ApiFinish(spec, result, "retval =");
}

WG_API uint8_t* WhorlgateAllocOSBitmap(uint16_t uiSide) {
  // The wrappers below add only the enter and exit traces around the image operation.
  TracedOperation traced("WhorlgateAllocOSBitmap");
  return AllocOSBitmap(uiSide);
}

WG_API void WhorlgateDeleteOSBitmap(uint8_t* pBitmap) {
  TracedOperation traced("WhorlgateDeleteOSBitmap");
  FreeOSBitmap(pBitmap);
}

WG_API void WhorlgateConvertRawImageToOSBmp(uint8_t* pBitmap, const uint8_t* pRawImage,
                                            uint16_t uiSide) {
  TracedOperation traced("WhorlgateConvertRawImageToOSBmp");
  // The same side is passed as both width and height.
  PlaceRawImage(pBitmap, pRawImage, uiSide, uiSide);
}

WG_API WGResult WhorlgateResample150(const uint8_t* pSource, uint16_t uiSide, uint8_t* pDest) {
  TracedOperation traced("WhorlgateResample150");
  return Upsample150(pSource, uiSide, pDest);
}

WG_API WGResult WhorlgateResample200(const uint8_t* pSource, uint16_t uiSide, uint8_t* pDest) {
  TracedOperation traced("WhorlgateResample200");
  return Upsample200(pSource, uiSide, pDest);
}
