// Exact line speeds through the kernel's termios2 interface, kept apart
// because its definitions clash with <termios.h>.
#pragma once

#include <cstdint>

namespace quorlink {

// Sets input and output speed of a tty to exactly baud bits per second, as
// a standard rate code when there is one and as an arbitrary rate
// otherwise. Returns 0 or an errno value; EINVAL also when the device kept
// another speed.
int SetExactSpeed(int fd, int32_t baud);

// The output speed of a tty in bits per second; 0 when it cannot be read.
int32_t ReadExactSpeed(int fd);

}  // namespace quorlink
