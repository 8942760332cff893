// Any bit rate on a Linux serial line. The classic termios interface names a fixed set of
// rates (B9600 ...); the kernel's termios2 takes the number itself (BOTHER), and the driver
// reports back the rate it actually runs at. Its header cannot be used beside <termios.h>, so
// this stands apart from serial_port.cpp.
#pragma once

#include <cstdint>

namespace platform {

// Sets both directions of the line on `fd` to `bitsPerSecond` and reads back the output rate
// the driver took into `*actual`. False with errno set when the driver refuses.
bool SetLineSpeed(int fd, uint32_t bitsPerSecond, uint32_t* actual);

// The rates the line on `fd` runs at, as the driver reports them; false with errno set when
// `fd` is no serial line.
bool GetLineSpeed(int fd, uint32_t* input, uint32_t* output);

}  // namespace platform
