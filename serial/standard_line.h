// The pieces for a line on standard input and output ("-P-"), as a serial
// terminal program or an ssh session hands it over: the terminal mode,
// where the window may go, where log lines may go, and the line's speed.
#pragma once

#include <termios.h>

#include <cstdint>

#include "serial/unique_fd.h"

namespace quorlink {

// Raw 8-bit mode on a terminal for as long as the object lives: no echo,
// no line editing, no signal keys, no translation, no software flow
// control; hardware flow control, CLOCAL and the speed stay as the parent
// program set them unless a speed is given. While the program is stopped
// (Ctrl-Z) the terminal has its own settings back.
class RawTerminalMode {
 public:
  RawTerminalMode() = default;
  RawTerminalMode(const RawTerminalMode&) = delete;
  RawTerminalMode& operator=(const RawTerminalMode&) = delete;
  ~RawTerminalMode() { Restore(); }

  // Returns 0, or an errno value (ENOTTY for a pipe or a socket, EINVAL
  // for a speed the device cannot take) with the terminal left as it was.
  // baud 0 keeps the speed.
  int Enter(int fd, int32_t baud = 0);
  // Puts back exactly what Enter found, the exact speed included.
  void Restore();
  bool active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  termios saved_{};
  int32_t savedSpeed_ = 0;
};

// Whether two descriptors lead to the same device, pipe, socket or file.
// A terminal reached through /dev/tty counts as the terminal it stands for.
bool SameDevice(int a, int b);

// The controlling terminal (/dev/tty), opened for the window and the keys,
// when the process has one and it is neither the line's input nor its
// output; an invalid descriptor otherwise (the program then runs headless).
UniqueFd OpenSeparateTerminal(int lineIn = 0, int lineOut = 1);

// True when log lines must not be written to errorFd: it is the line's
// device (the ssh case, where the terminal is the line), or it is closed.
bool StandardErrorIsLine(int lineIn = 0, int lineOut = 1, int errorFd = 2);

struct LineSpeed {
  int32_t bitsPerSecond = 0;  // 0: unknown (not a terminal)
  // A pseudo-terminal's speed is only a number that its master program
  // set (ssh passes the client's); no wire runs at it.
  bool pseudoTerminal = false;
};

// The speed of a terminal line; unknown for pipes and sockets.
LineSpeed LineSpeedOf(int fd);

}  // namespace quorlink
