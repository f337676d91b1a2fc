#include "driver/terminal_mode.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "display/status_log.h"
#include "driver/line_opening.h"
#include "driver/terminal_relay.h"
#include "platform/pty_child.h"
#include "platform/stop_signals.h"
#include "serial/descriptor_line.h"

namespace quorlink {

namespace {

void Say(const std::string& text) {
  const std::string line = "\r\n[quorlink] " + text + "\r\n";
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
}

// The far side: a serial device that the program opens, or a command on a
// new pseudo-terminal.
class FarSide {
 public:
  // Opens it; on failure says why and gives the exit code in *exitCode.
  bool Open(const RunSettings& s, int* exitCode) {
    if (s.mode->words == ModeWords::kCommand) {
      PtyChild::Started started = PtyChild::Start(s.command, ShapeOfTerminal(STDIN_FILENO));
      if (!started.child) {
        std::fprintf(stderr, "quorlink: %s\n", started.error.c_str());
        *exitCode = started.exitCode;
        return false;
      }
      child_ = std::move(started.child);
      return true;
    }
    if (s.line.kind == LineKind::kStandardIo) {
      std::fprintf(stderr,
                   "quorlink: term needs a line of its own: standard input is your keyboard\n");
      *exitCode = 2;
      return false;
    }
    LineOpeningWait wait;
    wait.stopFds.push_back(StopSignalFd());
    wait.stopRequested = [] { return StopSignalPending(); };
    wait.showMessage = [](const std::string& text) {
      std::fprintf(stderr, "quorlink: %s\n", text.c_str());
    };
    opened_ = OpenLine(s, wait);
    if (opened_.status != OpenedLine::kOpen) {
      if (opened_.status == OpenedLine::kFailed)
        std::fprintf(stderr, "quorlink: %s\n", opened_.error.c_str());
      *exitCode = 1;
      return false;
    }
    return true;
  }

  int fd() const { return child_ ? child_->master() : opened_.line->ReadFd(); }
  PtyChild* child() { return child_.get(); }
  // As the messages name it: the device's whole path, or the peer.
  std::string name(const RunSettings& s) const {
    return s.line.kind == LineKind::kDevice ? s.device : opened_.panelName;
  }

  // The line for one session: the port itself, or the pseudo-terminal's
  // master used as it is (no terminal settings; the speed is unknown).
  Line& SessionLine() {
    if (!child_) return *opened_.line;
    ptyLine_ = std::make_unique<DescriptorLine>(child_->master(), child_->master());
    return *ptyLine_;
  }
  void EndSession() { ptyLine_.reset(); }

  // The user's window may have changed while the status window had it.
  void PassOnWindowSize() {
    winsize size{};
    if (child_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) child_->Resize(size);
  }

 private:
  OpenedLine opened_;
  std::unique_ptr<PtyChild> child_;
  std::unique_ptr<DescriptorLine> ptyLine_;
};

// One transfer in the window; the terminal goes on afterwards. What the
// far side printed behind the session (its prompt) is shown.
TerminalTransferResult RunSession(FarSide& far, TerminalTransfers& transfers, Direction direction,
                                  bool farStarted, const std::vector<uint8_t>& sessionBytes) {
  Line& line = far.SessionLine();
  line.PutBack(sessionBytes);  // the relay reads less than the buffer holds
  TerminalTransferResult result =
      direction == Direction::kReceive ? transfers.Receive(line, farStarted) : transfers.Send(line);
  std::span<const uint8_t> after = line.Buffered();
  std::string shown(after.begin(), after.end());
  line.Consume(after.size());
  far.EndSession();
  std::string text = "\r\n";
  for (const std::string& summaryLine : result.summary) text += LogText(summaryLine) + "\r\n";
  if (result.summary.empty()) {
    text += "quorlink: " + std::string(TransferTitle(direction)) +
            (result.ok ? " complete." : " failed or cancelled.");
    text += "\r\n";
  }
  text += shown;
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
  far.PassOnWindowSize();
  return result;
}

}  // namespace

int RunTerminalMode(const RunSettings& s, TerminalTransfers& transfers) {
  InstallStopSignals();
  FarSide far;
  int exitCode = 0;
  if (!far.Open(s, &exitCode)) return exitCode;

  RelayOptions options;
  options.escapeKey = s.escapeKey;
  options.farNewlines = s.farNewlines;
  if (PtyChild* child = far.child()) {
    options.onWindowSize = [child](const winsize& size) { child->Resize(size); };
  } else {
    Say("Connected to " + far.name(s) + ". " + EscapeKeyName(s.escapeKey) + " then ? for help.");
  }
  TerminalRelay relay(STDIN_FILENO, STDOUT_FILENO, far.fd(), options);

  for (;;) {
    RelayResult result = relay.Run();
    Direction direction = Direction::kReceive;
    const bool farStarted = result.stop == RelayStop::kSessionStart;
    switch (result.stop) {
      case RelayStop::kQuit:
        return 0;
      case RelayStop::kFarSideClosed:
        if (PtyChild* child = far.child()) return child->Wait();
        Say("The line closed.");
        return 1;
      case RelayStop::kUserTerminalClosed:
      case RelayStop::kStopSignal:
        return 1;
      case RelayStop::kSendRequest:
        direction = Direction::kSend;
        break;
      case RelayStop::kReceiveRequest:
        break;
      case RelayStop::kSessionStart:
        if (result.session == SessionStartKind::kFarReceives) direction = Direction::kSend;
        break;
    }
    const TerminalTransferEnd end =
        RunSession(far, transfers, direction, farStarted, result.sessionBytes).end;
    // Ctrl-C in the window cancels the transfer, not the terminal; the
    // other stop signals end the program.
    if (PendingStopSignal() == SIGINT) ClearStopSignal();
    if (StopSignalPending()) return 1;
    if (end == TerminalTransferEnd::kLeave || LeaveRequested()) return 0;
    if (farStarted) {
      relay.FarSessionEnded(end == TerminalTransferEnd::kRefused ||
                            end == TerminalTransferEnd::kCancelled);
    }
    relay.DiscardTypedKeys();
  }
}

}  // namespace quorlink
