// Choosing and opening the line that -P names: a serial device (locked
// against other programs), standard input and output, a TCP connection
// made or awaited. The driver and the terminal commands share it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial/line.h"
#include "serial/port_lock.h"
#include "serial/standard_line.h"

namespace quorlink {

struct RunSettings;

// What may end a wait for a TCP connection, and what the screen is told
// while it lasts.
struct LineOpeningWait {
  Clock* clock = &SystemClock();
  std::vector<int> stopFds;             // the keyboard's descriptors, the stop-signal pipe
  std::function<bool()> stopRequested;  // ESC or a stop signal; asked often while waiting
  std::function<void(const std::string&)> showMessage;  // "Waiting for a connection..."
};

struct OpenedLine {
  enum Status { kOpen, kFailed, kStopped };
  Status status = kFailed;
  // Members go in reverse order: the line is drained and closed first,
  // then the terminal mode comes back, then the lock goes.
  std::unique_ptr<PortLock> lock;                 // a device line
  std::unique_ptr<RawTerminalMode> terminalMode;  // standard input when it is a terminal
  std::unique_ptr<Line> line;
  std::string panelName;  // for the port panel: "ttyUSB0", "stdio", "127.0.0.1:5000"
  // What the line is, for the log: "/dev/ttyUSB0", "stdin/stdout",
  // "tcp:host:5000", "listen:5000 from 192.0.2.7:40112".
  std::string description;
  std::string error;  // kFailed: the whole line to show, "Unable to open ...: ..."
  // Bits per second for pacing, rates and efficiency; 0 when unknown.
  int32_t speed = 0;
  bool paced = false;  // output held to the speed
};

// Opens the line of the settings. A device's speed is -S or its current
// one; standard input's is -S, else a real serial terminal's own (a
// pseudo-terminal's speed is a number nobody keeps to, so it is unknown);
// a TCP connection's is -S or unknown. Only a line with a known speed is
// paced, and standard input only when it is a serial terminal or -S was
// given.
OpenedLine OpenLine(const RunSettings& settings, const LineOpeningWait& wait);

// The line and its speed, as the log and the window say them once it is
// open: "/dev/ttyS0 at 115200 bps", "tcp:host:5000 (speed unknown)".
std::string LineInUseText(const OpenedLine& opened);

// Empty when standard input and output are open; otherwise the error to
// show ("-P-: standard input is closed"). For -P- it must be asked before
// the program opens anything, which would take the closed descriptor's
// number.
std::string StandardIoClosed();

// Where the lock files go: $QUORLINK_LOCK_DIR when it is set (empty: no
// lock file), otherwise /run/lock or /var/lock.
std::string LockDirectory();

}  // namespace quorlink
