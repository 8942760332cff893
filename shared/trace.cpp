/*
 * Builds fixed-size trace records and appends them, without waiting, to the trace pipe of the
 * process-wide trace control, and reads them back out of that pipe for a viewer. TraceInit only
 * builds the control and opens its pipes; the caller must store the result in g_pTraceControl.
 * Until then, every emitter finds the pointer null and returns silently. Emit assembles each
 * record from the prefix, the text and an optional hex value, and TraceEnter/TraceExit add two
 * spaces of indentation per nesting level. TraceShutdown swaps the pointer to null before freeing
 * the pipes.
 */
#include "shared/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/time.h"

// Indexed by bit number; the unnamed bits stay empty.
const char g_TraceWhereNames[kTraceNameCount][kTraceNameLength] = {
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "Chip I/O",        // 21
    "Gain Control",    // 22
    "Auto-Cal",        // 23
    "Srvr Interface",  // 24
    "OS Pipe",         // 25
    "RPC DLL",         // 26
    "Extract",         // 27
    "Display",         // 28
    "Sensor",          // 29
    "Control",         // 30
    "FrameWork",       // 31
};

// Indexed by bit number, like the where names: index 0 is TRACE_TYPE_INFO (0x1) and index 31 is
// TRACE_TYPE_FATAL (0x80000000).
const char g_TraceTypeNames[kTraceNameCount][kTraceNameLength] = {
    "Info",         // 0
    "Enter",        // 1
    "Exit",         // 2
    "API Result",   // 3
    "", "", "", "", "", "", "", "", "", "", "", "",
    "OldStyleMsg",  // 16
    "", "", "", "", "", "", "", "", "", "", "",
    "StateInfo",    // 28
    "Warning",      // 29
    "Critical",     // 30
    "Fatal",        // 31
};

std::atomic<TraceControl*> g_pTraceControl{nullptr};

namespace {

// On any failure it returns null and leaves nothing allocated.
PipeCntl* OpenTracePipe(int32_t number) {
  auto* pipe = static_cast<PipeCntl*>(calloc(1, sizeof(PipeCntl)));
  if (!pipe) return nullptr;
  if (WGOpenInputMessagePipe(pipe, number) != 0) {
    free(pipe);
    return nullptr;
  }
  return pipe;
}

// Taking the pointer by reference lets it be nulled after closing, and a null pipe is skipped.
void CloseTracePipe(PipeCntl*& pipe) {
  if (!pipe) return;
  WGCloseMessagePipe(pipe);
  free(pipe);
  pipe = nullptr;
}

// Works on a partly built control because new TraceControl{} zeroes every pipe pointer and
// CloseTracePipe skips the nulls.
void FreeControl(TraceControl* control) {
  CloseTracePipe(control->pTracePipe);
  for (PipeCntl*& pipe : control->pExtraPipes) CloseTracePipe(pipe);
  CloseTracePipe(control->pReservedPipe);
  free(control->pszPrefix);
  delete control;
}

// Appends `piece` to the text of `used` characters if the result stays within the field.
void AppendIfItFits(char* text, size_t& used, const char* piece) {
  size_t n = strlen(piece);
  // Strictly less leaves room for the terminating zero; with used at 250, a 6-character piece
  // (256) is dropped whole rather than cut.
  if (used + n < kTraceTextLength) {
    memcpy(text + used, piece, n + 1);
    used += n;
  }
}

// The record is zero-initialised, so text bytes past the message stay zero. Pieces are added in
// the order prefix, text, value, so a long prefix can crowd out the text.
void Emit(uint32_t where, uint32_t type, const char* text, bool hasValue, uint32_t value) {
  TraceControl* control = g_pTraceControl.load(std::memory_order_acquire);
  if (!control || !control->pTracePipe) return;
  TraceRecord record{};
  record.uiSize = kTraceRecordSize;
  record.uiTickCount = platform::GetTickCount();
  record.uiWhere = where;
  record.uiType = type;
  size_t used = 0;
  if (control->pszPrefix) AppendIfItFits(record.szText, used, control->pszPrefix);
  if (text) AppendIfItFits(record.szText, used, text);
  if (hasValue) {
    char number[16];
    // Printed as unsigned hex: -1 gives " 0xffffffff" from TraceMsg but " 0xffff" from TraceMsg16,
    // which casts through uint16_t first.
    snprintf(number, sizeof number, " 0x%x", value);
    AppendIfItFits(record.szText, used, number);
  }
  // A full pipe drops the record: tracing never waits for the viewer.
  WGAppendPipeRecord(control->pTracePipe, reinterpret_cast<const uint8_t*>(&record),
                     sizeof record);
}

void EmitIndented(uint32_t where, uint32_t type, int16_t level, const char* text) {
  char indented[kTraceTextLength] = {};
  size_t used = 0;
  // Stops when fewer than three bytes remain. A zero or negative level, as after more exits than
  // enters, adds no spaces.
  for (int i = 0; i < level && used + 2 < kTraceTextLength; ++i) {
    indented[used++] = ' ';
    indented[used++] = ' ';
  }
  indented[used] = '\0';
  if (text) AppendIfItFits(indented, used, text);
  Emit(where, type, indented, false, 0);
}

}  // namespace

TraceControl* TraceInit(const char* pszPrefix) {
  // TraceInit does not store the control itself, so a second call before the owner stores the
  // first result still builds a second control.
  if (g_pTraceControl.load(std::memory_order_acquire)) return nullptr;
  auto* control = new TraceControl{};
  memcpy(control->szWhereNames, g_TraceWhereNames, sizeof control->szWhereNames);
  memcpy(control->szTypeNames, g_TraceTypeNames, sizeof control->szTypeNames);
  // A prefix of 255 characters or more is silently left out.
  if (pszPrefix && strlen(pszPrefix) < kTraceTextLength - 1) control->pszPrefix = strdup(pszPrefix);
  // Without the trace pipe the facility exists but stays silent.
  control->pTracePipe = OpenTracePipe(kTracePipeNumber);
  // Pipes -15 to -10 and the reserved pipe must all open; otherwise the whole control is freed and
  // null returned.
  for (int i = 0; i < kTraceExtraPipeCount; ++i) {
    control->pExtraPipes[i] = OpenTracePipe(kTraceFirstExtraPipe + i);
    if (!control->pExtraPipes[i]) {
      FreeControl(control);
      return nullptr;
    }
  }
  control->pReservedPipe = OpenTracePipe(kTraceReservedPipe);
  if (!control->pReservedPipe) {
    FreeControl(control);
    return nullptr;
  }
  return control;
}

void TraceMsg(uint32_t uiWhere, uint32_t uiType, const char* pszText, const int32_t* piValue) {
  Emit(uiWhere, uiType, pszText, piValue != nullptr,
       piValue ? static_cast<uint32_t>(*piValue) : 0);
}

void TraceMsg16(uint32_t uiWhere, uint32_t uiType, const char* pszText, const int16_t* piValue) {
  Emit(uiWhere, uiType, pszText, piValue != nullptr,
       piValue ? static_cast<uint16_t>(*piValue) : 0);
}

void TraceEnter(uint32_t uiWhere, const char* pszText) {
  TraceControl* control = g_pTraceControl.load(std::memory_order_acquire);
  if (!control) return;
  // fetch_add returns the old value, so a first enter is at level 0, and its exit (old value minus
  // one) lands back at 0, aligning the pair.
  int16_t level = control->iNestLevel.fetch_add(1, std::memory_order_relaxed);
  EmitIndented(uiWhere, TRACE_TYPE_ENTER, level, pszText);
}

void TraceExit(uint32_t uiWhere, const char* pszText) {
  TraceControl* control = g_pTraceControl.load(std::memory_order_acquire);
  if (!control) return;
  int16_t level = static_cast<int16_t>(control->iNestLevel.fetch_sub(1, std::memory_order_relaxed) - 1);
  EmitIndented(uiWhere, TRACE_TYPE_EXIT, level, pszText);
}

bool TraceTakeRecord(void* pBuffer, uint32_t uiLength) {
  TraceControl* control = g_pTraceControl.load(std::memory_order_acquire);
  if (!control || !control->pTracePipe) return false;
  uint32_t taken = 0;
  uint8_t* record = WGTakePipeRecord(control->pTracePipe, &taken);
  if (!record) return false;
  // Never read past what the pipe delivered, whatever length the caller asked for.
  memcpy(pBuffer, record, uiLength < taken ? uiLength : taken);
  // A caller buffer longer than the record gets its tail zeroed.
  if (uiLength > taken) memset(static_cast<uint8_t*>(pBuffer) + taken, 0, uiLength - taken);
  free(record);
  return true;
}

void TraceShutdown() {
  // exchange hands the pointer to only one caller, so two shutdowns cannot free it twice.
  TraceControl* control = g_pTraceControl.exchange(nullptr, std::memory_order_acq_rel);
  if (control) FreeControl(control);
}

bool PassesFilters(const TraceRecord& record, const TraceFilters& filters) {
  // Passes only when the record shares at least one bit with each mask; a zero mask passes
  // nothing.
  return (record.uiWhere & filters.uiWhere) != 0 && (record.uiType & filters.uiType) != 0;
}

std::string FormatTraceLine(const TraceRecord& record) {
  char stamp[16];
  // The tick is shown signed, so counts above 2^31 print negative; "-2147483648 -" still fits in
  // 16 bytes.
  snprintf(stamp, sizeof stamp, "%d -", static_cast<int32_t>(record.uiTickCount));
  // A producer may fill the whole text field without a terminating zero.
  std::string line(stamp);
  line.append(record.szText, strnlen(record.szText, kTraceTextLength));
  return line;
}

TraceText::TraceText(std::initializer_list<const char*> parts) {
  size_t used = 0;
  text_[0] = '\0';
  for (const char* part : parts) {
    // Bounded by the room left, so the text is cut at 255 characters and stays terminated; parts
    // after that add nothing.
    size_t n = strnlen(part, sizeof text_ - 1 - used);
    memcpy(text_ + used, part, n);
    used += n;
    text_[used] = '\0';
  }
}
