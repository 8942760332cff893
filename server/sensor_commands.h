// Service commands of the sensor, the kit's own: `wgsensor` tells the server what the simulated
// user presents (or which real reader gives the frames) and how quickly things happen. They travel
// in the service block like the settings commands, enciphered, each after a preparatory request
// whose token they bring back at kServiceBlockArgument.
#pragma once

#include <cstdint>

#include "connect/service_block.h"

enum SensorCommand : uint8_t {
  // Payload: what to present, a NUL-terminated text: "auto", "nothing", "finger NAME",
  // "image PATH" (an absolute path), "images PATHS" (absolute paths, one a line), "device" or
  // "device NAME" (a reader's driver id or name).
  kSensorPresent = 0x40,
  // Payload: the pace, three u32 (below).
  kSensorPace = 0x41,
  // Payload: kSensorBlockFrom. The answer carries the pace and the presentation's text from
  // that byte on.
  kSensorQuery = 0x42,
  // Payload: a NUL-terminated piece of a presentation text too long for one block. The pieces
  // come in order, each in the session's next service request, and kSensorPresent brings the
  // last; any other request in between drops them.
  kSensorPresentPiece = 0x43,
  // Payload: kSensorBlockFrom. The answer carries the list of readers instead of the
  // presentation: one a line, driver id, tab, name, tab, "images" or "no images".
  kSensorReaders = 0x44,
  // Payload: kSensorBlockReaderDpi, the resolution of a reader that gives none.
  kSensorReaderDpi = 0x45,
};

inline constexpr uint32_t kSensorBlockText = 5;  // kSensorPresent and its pieces: the text
inline constexpr uint32_t kSensorBlockTextRoom = kServiceBlockCheck - kSensorBlockText;
inline constexpr uint32_t kSensorBlockFrom = 5;  // kSensorQuery: u32, where its text begins
inline constexpr uint32_t kSensorBlockFrameMs = 5;
inline constexpr uint32_t kSensorBlockDelayMs = 9;
inline constexpr uint32_t kSensorBlockTimeoutMs = 13;
inline constexpr uint32_t kSensorBlockReaderDpi = 17;
// The resolutions a reader's pictures may be taken to have: real readers lie between these.
inline constexpr uint32_t kMinReaderDpi = 125;
inline constexpr uint32_t kMaxReaderDpi = 2000;
// Every answer: the pace and the reader's resolution as above, then the presentation's text as
// a person reads it (a reader's with its name and driver), from the byte the query asked for
// (else the first), as much as the room takes less the closing NUL. A piece that fills it has
// more after it.
inline constexpr uint32_t kSensorBlockAnswerText = 21;
inline constexpr uint32_t kSensorBlockAnswerRoom = kServiceBlockCheck - kSensorBlockAnswerText;
// The longest presentation text, all its pieces together.
inline constexpr uint32_t kSensorTextLimit = 16384;
