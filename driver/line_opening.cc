/*
 * Turns the settings of a command line into an open line, or into an OpenedLine that tells why
 * there is none. OpenLine picks a way by the kind of line, and each way fills the same structure:
 * the line, its speed and pacing, the names to show, and the open status last. A device is locked
 * before its settings are touched, a terminal on standard input is made raw before its speed is
 * read, and both TCP kinds end in OnConnection. On a failure the half-filled OpenedLine is
 * dropped, and the lock or terminal mode it already owns goes with it.
 */
#include "driver/line_opening.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "driver/run_settings.h"
#include "serial/descriptor_line.h"
#include "serial/port_hints.h"
#include "serial/serial_port.h"
#include "serial/tcp_line.h"

namespace quorlink {

namespace {

OpenedLine Failed(std::string error) {
  OpenedLine opened;
  opened.status = OpenedLine::kFailed;
  opened.error = std::move(error);
  return opened;
}

TcpWait TcpWaitOf(const LineOpeningWait& wait) {
  TcpWait tcp;
  tcp.clock = wait.clock;
  tcp.stopFds = wait.stopFds;
  tcp.stopRequested = wait.stopRequested;
  return tcp;
}

// The lock comes first, on a descriptor of its own, so that a device that
// another program holds is not touched: its settings stay as they are.
OpenedLine OpenDevice(const RunSettings& s) {
  const std::string& device = s.device;
  const std::string lockDirectory = LockDirectory();
  auto refuse = [&](const std::string& reason) {
    return Failed("Unable to open " + device + ": " + reason + PortOpenHint(device, reason));
  };
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming the controlling terminal.
  UniqueFd probe(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!probe.valid()) {
    // Copied at once, because the calls that follow may change errno.
    const int code = errno;
    // Held with TIOCEXCL by a program that also wrote a lock file.
    if (code == EBUSY) {
      if (long owner = LockFileOwner(device, lockDirectory); owner > 0)
        return refuse("in use by process " + std::to_string(owner));
    }
    return refuse(std::strerror(code));
  }
  OpenedLine opened;
  opened.lock = std::make_unique<PortLock>();
  std::string error;
  if (!opened.lock->Acquire(device, probe.get(), lockDirectory, &error)) return refuse(error);
  // The lock now lives in opened.lock, so the probe is no longer needed; SerialPort opens the
  // device again by its name.
  probe.Reset();

  PortSettings port;
  port.device = device;
  // Without -S the present speed is asked for before Open applies the settings, and speedGiven
  // tells Open which of the two it got.
  port.baud = s.speedGiven ? s.baud : ProbeCurrentBaud(device);
  port.speedGiven = s.speedGiven;
  port.hardwareFlow = s.hardwareFlow;
  port.carrierCheck = s.carrierCheck;
  auto serial = std::make_unique<SerialPort>();
  if (!serial->Open(port, &error)) return refuse(error);
  opened.speed = serial->Speed();
  opened.paced = serial->Paced();
  opened.line = std::move(serial);
  opened.panelName = s.portName;
  opened.description = device;
  opened.status = OpenedLine::kOpen;
  return opened;
}

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

OpenedLine OpenStandardIo(const RunSettings& s) {
  if (std::string closed = StandardIoClosed(); !closed.empty()) return Failed(closed);
  OpenedLine opened;
  const int32_t given = s.speedGiven ? s.baud : 0;
  if (isatty(STDIN_FILENO)) {
    opened.terminalMode = std::make_unique<RawTerminalMode>();
    if (int code = opened.terminalMode->Enter(STDIN_FILENO, given); code != 0) {
      // EINVAL is blamed on the speed only when -S gave one; otherwise the system's own text is
      // shown.
      if (code == EINVAL && given > 0)
        return Failed("-P-: speed " + std::to_string(given) + " not supported");
      return Failed(std::string("-P-: ") + std::strerror(code));
    }
  }
  const LineSpeed own = LineSpeedOf(STDIN_FILENO);
  // -S wins over what the terminal reports. With -S9600 the speed is 9600 and output is paced; a
  // pseudo-terminal reporting 38400 without -S gives 0, so its output is not paced.
  opened.speed = given > 0 ? given : own.pseudoTerminal ? 0 : own.bitsPerSecond;
  opened.paced = opened.speed > 0;
  opened.line = std::make_unique<DescriptorLine>(STDIN_FILENO, STDOUT_FILENO,
                                                 DescriptorLineOptions{opened.speed, opened.paced});
  opened.panelName = s.portName;
  opened.description = "stdin/stdout";
  opened.status = OpenedLine::kOpen;
  return opened;
}

OpenedLine OnConnection(TcpConnection connection, const RunSettings& s) {
  // A stop is kept apart from a failure: it has its own status and carries no error text.
  if (connection.status == TcpStatus::kStopped) {
    OpenedLine stopped;
    stopped.status = OpenedLine::kStopped;
    return stopped;
  }
  if (connection.status != TcpStatus::kConnected) return Failed(connection.error);
  OpenedLine opened;
  opened.speed = s.speedGiven ? s.baud : 0;
  opened.paced = opened.speed > 0;
  opened.line = std::make_unique<DescriptorLine>(std::move(connection.fd),
                                                 DescriptorLineOptions{opened.speed, opened.paced});
  opened.panelName = connection.peer;
  opened.description = s.portText;
  if (s.line.kind == LineKind::kTcpListen) opened.description += " from " + connection.peer;
  opened.status = OpenedLine::kOpen;
  return opened;
}

OpenedLine OpenTcp(const RunSettings& s, const LineOpeningWait& wait) {
  const LineAddress& address = s.line;
  if (address.kind == LineKind::kTcpConnect) {
    if (wait.showMessage) wait.showMessage("Connecting...");
    return OnConnection(ConnectTcp(address.host, address.port, TcpWaitOf(wait)), s);
  }
  TcpListener listener;
  std::string error;
  if (!listener.Open(address.host, address.port, &error)) return Failed(error);
  // Shown only after the port is open, so a busy port is reported without a promise to wait.
  if (wait.showMessage) wait.showMessage("Waiting for a connection...");
  return OnConnection(listener.Accept(TcpWaitOf(wait)), s);
}

}  // namespace

std::string StandardIoClosed() {
  if (!DescriptorOpen(STDIN_FILENO)) return "-P-: standard input is closed";
  if (!DescriptorOpen(STDOUT_FILENO)) return "-P-: standard output is closed";
  return std::string();
}

std::string LineInUseText(const OpenedLine& opened) {
  if (opened.speed <= 0) return opened.description + " (speed unknown)";
  return opened.description + " at " + std::to_string(opened.speed) + " bps";
}

std::string LockDirectory() {
  // A variable that is set but empty switches lock files off, while a path in it becomes the only
  // candidate.
  if (const char* directory = getenv("QUORLINK_LOCK_DIR"))
    return *directory ? ChooseLockDirectory({directory}) : std::string();
  return ChooseLockDirectory();
}

OpenedLine OpenLine(const RunSettings& settings, const LineOpeningWait& wait) {
  switch (settings.line.kind) {
    case LineKind::kDevice:
      return OpenDevice(settings);
    case LineKind::kStandardIo:
      return OpenStandardIo(settings);
    case LineKind::kTcpConnect:
    case LineKind::kTcpListen:
      return OpenTcp(settings, wait);
  }
  // Reached only with a value outside the enumerators above.
  return Failed("Unable to open " + settings.portText + ": unknown kind of line");
}

}  // namespace quorlink
