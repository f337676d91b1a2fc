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

#include "driver/newline_map.h"
#include "platform/clock.h"
#include "zmodem/session_start_detector.h"

namespace quorlink {

constexpr uint8_t kDefaultEscapeKey = 0x1D;  // Ctrl-]

// After the user refused or cancelled a session that the far side started,
// the far side starts no other for this long; after this many in a row,
// not at all until the escape key's a turns auto-start on again.
constexpr int64_t kFarStartPauseMs = 10'000;
constexpr int kDeclinesBeforeAutoStartOff = 3;

// "Ctrl-]" for 0x1D, and so on; a printable key as itself.
std::string EscapeKeyName(uint8_t key);

struct RelayOptions {
  uint8_t escapeKey = kDefaultEscapeKey;
  // Called with the user's window size after it changed (a command's
  // pseudo-terminal takes it over; a serial line has no use for it).
  std::function<void(const winsize&)> onWindowSize;
  Clock* clock = nullptr;  // the system clock unless a test gives one
  // How the far side's line ends are shown ("--imap="); only its output,
  // never the keys or a session's bytes.
  NewlineMap farNewlines = NewlineMap::kAsSent;
};

enum class RelayStop {
  kQuit,            // escape key, then q (also typed while the caller had the terminal)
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
  ~TerminalRelay();
  TerminalRelay(const TerminalRelay&) = delete;
  TerminalRelay& operator=(const TerminalRelay&) = delete;

  // Relays until one of the stops. The user's terminal is in raw mode for
  // the call and exactly as it was when it returns. Keys typed before an
  // escape command are sent as far as the far side takes them at once; at a
  // session start, keys not yet sent are dropped.
  RelayResult Run();

  // Drops keys typed while the caller had the terminal (during a transfer),
  // so that they never reach the far side; the next Run drops them once
  // the terminal is raw, and quits at once if the escape key then q was
  // among them.
  void DiscardTypedKeys() { dropTypedKeys_ = true; }

  // How a session that the far side started ended: declined (refused at
  // the question or cancelled while it ran) or not. Declines pause the
  // far side's starts and, three in a row, turn auto-start off.
  void FarSessionEnded(bool declined);
  bool autoStart() const { return autoStart_; }

 private:
  enum class KeyAction { kNone, kQuit, kSend, kReceive };
  KeyAction HandleKeys(const uint8_t* keys, size_t length);
  // Shows what the far side sent and tells whether it starts a session
  // (filling result) or, with auto-start paused or off, the start was
  // dropped and the bytes behind it shown.
  bool ShowFarOutput(std::span<const uint8_t> block, RelayResult& result);
  bool FarStartAllowed();
  void ToggleAutoStart();
  void Say(const std::string& text);
  void Show(std::span<const uint8_t> bytes);
  void ShowFar(std::span<const uint8_t> bytes);  // through the newline map
  void ShowHelp();
  bool SendPending();  // false when the far side is gone
  void PassOnWindowSize();

  int userIn_, userOut_, farSide_;
  bool farIsSocket_ = false;
  RelayOptions options_;
  Clock& clock_;
  SessionStartDetector detector_;
  bool farLastWasCr_ = false;
  std::vector<uint8_t> mapped_;
  bool dropTypedKeys_ = false;
  std::vector<uint8_t> toFarSide_;
  bool autoStart_ = true;
  int declinesInARow_ = 0;
  int64_t farStartsPausedUntilMs_ = 0;
  bool ignoredStartSaid_ = false;  // once per pause, or while auto-start is off
  std::string notice_;             // said when the terminal is the relay's again
};

}  // namespace quorlink
