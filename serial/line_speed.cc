/*
 * Sets and reads a tty's speed as a plain number of bits per second. Setting fetches the current
 * terminal settings, changes the speed fields alone, writes them back and then asks ReadExactSpeed
 * what the device really kept.
 */
#include "serial/line_speed.h"

#include <asm/termbits.h>
#include <errno.h>
#include <sys/ioctl.h>

namespace quorlink {

namespace {

struct RateCode {
  int32_t baud;
  tcflag_t code;
};

constexpr RateCode kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t CodeFor(int32_t baud) {
  for (const RateCode& r : kRates)
    if (r.baud == baud) return r.code;
  return BOTHER;
}

}  // namespace

int SetExactSpeed(int fd, int32_t baud) {
  if (baud <= 0) return EINVAL;
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  // The input speed follows the output speed when its field is zero.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  // 9600 is in the table and gets B9600; 31250 is not, so BOTHER tells the kernel to take the
  // number in c_ospeed.
  t.c_cflag |= CodeFor(baud);
  t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  // A driver that cannot do the rate keeps or clamps it without an error.
  if (ReadExactSpeed(fd) != baud) return EINVAL;
  return 0;
}

int32_t ReadExactSpeed(int fd) {
  termios2 t;
  // The 0 never equals a speed being set, so a failed read back makes SetExactSpeed return EINVAL.
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return static_cast<int32_t>(t.c_ospeed);
}

}  // namespace quorlink
