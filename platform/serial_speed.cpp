/*
 * Sets and reads a line's bit rate through the kernel's termios2 ioctls; Open calls SetLineSpeed
 * for rates termios does not name.
 */
#include "platform/serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

bool SetLineSpeed(int fd, uint32_t bitsPerSecond, uint32_t* actual) {
  termios2 line{};
  if (ioctl(fd, TCGETS2, &line) != 0) return false;
  line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  line.c_ispeed = bitsPerSecond;
  line.c_ospeed = bitsPerSecond;
  // Read back because the driver may settle on a nearby rate; only the output rate is reported.
  if (ioctl(fd, TCSETS2, &line) != 0 || ioctl(fd, TCGETS2, &line) != 0) return false;
  *actual = line.c_ospeed;
  return true;
}

bool GetLineSpeed(int fd, uint32_t* input, uint32_t* output) {
  termios2 line{};
  if (ioctl(fd, TCGETS2, &line) != 0) return false;
  *input = line.c_ispeed;
  *output = line.c_ospeed;
  return true;
}

}  // namespace platform
