/*
 * Turns library results into message boxes. A negative code shows the library's own explanation of
 * its last failure. A non-negative code shows its name from the table, or a fixed text when it
 * lies past the table's end.
 */
#include "demos/basic/result_boxes.h"

#include <cstring>
#include <iterator>

#include "platform/desktop/modal.h"

namespace {

constexpr char kProgramName[] = "WhorlgateAPIDemo";

// Indexed by the result's value.
constexpr const char* kResultNames[] = {
    "WG_OK",                         // 0
    "WG_UNKNOWN",                    // 1
    "WG_MATCH",                      // 2
    "WG_NO_MATCH",                   // 3
    "WG_USER_ALREADY_ENROLLED",      // 4
    "WG_NO_IMAGE",                   // 5
    "WG_USER_CANCELED",              // 6
    "WG_MAX_USER_FINGERS_ENROLLED",  // 7
};

// The library writes at most 256 bytes; the rest is room to spare.
constexpr size_t kDetailsBufferSize = 1024;

}  // namespace

void ShowBox(QWidget* parent, const std::string& text) {
  desktop::ShowMessage(
      parent, {text, kProgramName, desktop::MessageButtons::kOk, desktop::MessageIcon::kNone});
}

const char* ResultName(WGResult result) {
  // For example, 5 gives WG_NO_IMAGE, while 8 or more, like any negative value, gives the fallback
  // text.
  if (result >= 0 && static_cast<size_t>(result) < std::size(kResultNames)) {
    return kResultNames[result];
  }
  return "(unknown result code)";
}

void ShowDetailsBox(QWidget* parent) {
  // The zeroed buffer and strnlen's bound keep the read inside the array even if no terminating
  // zero is written.
  char text[kDetailsBufferSize] = {};
  WhorlgateGetResultDetails(text, nullptr);
  ShowBox(parent, std::string(text, strnlen(text, sizeof text)));
}

// For example, WG_NO_MATCH where WG_MATCH was hoped for shows "Whorlgate returned WG_NO_MATCH".
void ReportResult(QWidget* parent, WGResult result) {
  if (result < 0) {
    ShowDetailsBox(parent);
  } else {
    ShowBox(parent, std::string("Whorlgate returned ") + ResultName(result));
  }
}
