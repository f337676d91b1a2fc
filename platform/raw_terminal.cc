#include "platform/raw_terminal.h"

#include <unistd.h>

#include "platform/terminal_restore.h"

namespace quorlink {

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  RememberTerminalMode(fd_, saved_);
  active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  if (!active_) ForgetTerminalMode();
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  ForgetTerminalMode();
  // Output already written is shown in raw mode before the settings change.
  tcsetattr(fd_, TCSADRAIN, &saved_);
}

}  // namespace quorlink
