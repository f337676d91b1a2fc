// A terminal in raw mode for as long as the object lives: every byte typed
// reaches the program as it is (Ctrl-C and Ctrl-Z included, no echo, no
// line editing) and every byte written reaches the screen as it is. The
// settings found are put back exactly at the end, and by the crash handler.
#pragma once

#include <termios.h>

namespace quorlink {

class RawTerminal {
 public:
  // Leaves fd alone when it is not a terminal.
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
};

}  // namespace quorlink
