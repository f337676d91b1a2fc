// The terminal of `quorlink term` and `quorlink wrap`: the user's terminal
// and the far side (a line, or a command's pseudo-terminal) joined both
// ways, with an escape key for the program's own commands. What the far
// side sends passes through the session-start detector on its way to the
// screen; a session start hands control back to the caller, which runs the
// transfer and then calls Run again.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zmodem/session_start_detector.h"

namespace quorlink {

constexpr uint8_t kDefaultEscapeKey = 0x1D;  // Ctrl-]

// "Ctrl-]" for 0x1D, and so on; a printable key as itself.
std::string EscapeKeyName(uint8_t key);

struct RelayOptions {
  uint8_t escapeKey = kDefaultEscapeKey;
  // Called with the user's window size after it changed (a command's
  // pseudo-terminal takes it over; a serial line has no use for it).
  std::function<void(const winsize&)> onWindowSize;
};

enum class RelayStop {
  kQuit,            // escape key, then q
  kSendRequest,     // escape key, then s: ask for paths and send them
  kReceiveRequest,  // escape key, then r: start a receiver
  kSessionStart,    // the far side started a session; see RelayResult
  kFarSideClosed,   // the line or the command's terminal went away
  kUserTerminalClosed,
  kStopSignal,  // SIGINT, SIGTERM or SIGHUP; still pending
};

struct RelayResult {
  RelayStop stop = RelayStop::kQuit;
  SessionStartKind session = SessionStartKind::kNone;
  // With a session start: bytes that came behind the header, which the
  // session must read first.
  std::vector<uint8_t> sessionBytes;
};

class TerminalRelay {
 public:
  // userIn and userOut: the user's terminal; farSide: a descriptor for
  // both directions. None of them is closed here.
  TerminalRelay(int userIn, int userOut, int farSide, RelayOptions options = {});

  // Relays until one of the stops. The user's terminal is in raw mode for
  // the call and exactly as it was when it returns. Keys typed before an
  // escape command are sent as far as the far side takes them at once; at a
  // session start, keys not yet sent are dropped.
  RelayResult Run();

  // Drops keys typed while the caller had the terminal (during a transfer),
  // so that they never reach the far side.
  void DiscardTypedKeys();

 private:
  enum class KeyAction { kNone, kQuit, kSend, kReceive };
  KeyAction HandleKeys(const uint8_t* keys, size_t length);
  void Show(std::span<const uint8_t> bytes);
  void ShowHelp();
  bool SendPending();  // false when the far side is gone
  void PassOnWindowSize();

  int userIn_, userOut_, farSide_;
  bool farIsSocket_ = false;
  RelayOptions options_;
  SessionStartDetector detector_;
  bool escapePending_ = false;
  std::vector<uint8_t> toFarSide_;
};

}  // namespace quorlink
