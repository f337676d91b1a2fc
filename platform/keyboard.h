// The keyboard: polled without waiting, or read with a wait. Ctrl-C and
// the stop signals arrive as the ESC key.
#pragma once

#include <cstdint>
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

// term and wrap's escape key: while it is watched, the escape key then q
// or Q, read by any keyboard, sets the leave request of
// platform/stop_signals.h. -1 (the start state) watches nothing.
void WatchForLeave(int escapeKey);
void ClearLeaveRequest();  // also forgets an escape key waiting for its letter
// The escape key came and its letter has not: shared by the keyboards and
// term's relay, so that the two keys may reach different readers.
bool EscapeKeyTyped();
void SetEscapeKeyTyped(bool typed);
// One typed byte through the watch: the byte as a key, or -1 for the q
// that asks to leave. Every other key stays a key, the escape key too (a
// box ignores it); the escape key twice is no command, as in the relay.
int WatchTypedByte(uint8_t byte);
// Drops the keys waiting on the terminal fd at the call, without waiting,
// still watching for the escape key then q among them.
void DropTypedKeys(int fd);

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
