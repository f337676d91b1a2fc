// The keyboard: polled without waiting, or read with a wait. Ctrl-C and
// the stop signals arrive as the ESC key.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/stop_signals.h"

namespace quorlink {

constexpr int kKeyEsc = 27;

// Editing keys, above the byte values. Only a keyboard asked for them with
// ReportEditingKeys gives them; otherwise their sequences are dropped whole
// like those of every other cursor or function key.
constexpr int kKeyLeft = 0x101, kKeyRight = 0x102, kKeyHome = 0x103, kKeyEnd = 0x104,
              kKeyDelete = 0x105;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool Present() const = 0;  // false without a terminal: nobody can answer a prompt
  virtual bool KeyWaiting() = 0;     // never blocks
  virtual int ReadKey() = 0;         // waits for a key
  // Descriptors that become readable when a key (or a stop signal) is waiting,
  // for the line's wait primitive. Returns how many were stored (at most 2).
  virtual int PollFds(int fds[2]) const = 0;
  // For a text field: Left, Right, Home, End and Delete as the codes above.
  virtual void ReportEditingKeys(bool) {}
};

// How long a lone ESC waits for the rest of a key sequence.
constexpr int kEscSequenceWaitMs = 25;

// The keyboard of the terminal fd: non-canonical mode without echo until it
// is destroyed. When fd is not a terminal, a keyboard that is not Present
// and only reports stop signals. A test may give a longer sequence wait.
std::unique_ptr<Keyboard> MakeTerminalKeyboard(int fd, int sequenceWaitMs = kEscSequenceWaitMs);

// Keys given in advance, for tests. An empty script has no key waiting;
// ReadKey on an empty script returns ESC so that a test can never hang.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(bool present = true) : present_(present) {}
  void Press(int key) { keys_.push_back(key); }
  bool Present() const override { return present_; }
  bool KeyWaiting() override { return !keys_.empty(); }
  int ReadKey() override;
  int PollFds(int[2]) const override { return 0; }
  int keysRead() const { return keysRead_; }

 private:
  bool present_;
  std::deque<int> keys_;
  int keysRead_ = 0;
};

}  // namespace quorlink
