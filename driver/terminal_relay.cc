#include "driver/terminal_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/raw_terminal.h"
#include "platform/window_change.h"

namespace quorlink {

namespace {

// Less than the line's input buffer: the bytes behind a session's header
// are put back into it.
constexpr size_t kReadBlock = 4096;
// Keys waiting for a slow far side; beyond this the keyboard is not read.
constexpr size_t kMaxPendingKeys = 65536;

// The far side's descriptor is non-blocking while the relay runs, so that
// a slow line never stops the other direction.
class NonBlockingWhileAlive {
 public:
  explicit NonBlockingWhileAlive(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL)) {
    if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlockingWhileAlive() {
    if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags_);
  }

 private:
  int fd_;
  int flags_;
};

}  // namespace

std::string EscapeKeyName(uint8_t key) {
  if (key < 0x20) return std::string("Ctrl-") + static_cast<char>(key + 0x40);
  if (key == 0x7F) return "Ctrl-?";
  return std::string(1, static_cast<char>(key));
}

TerminalRelay::TerminalRelay(int userIn, int userOut, int farSide, RelayOptions options)
    : userIn_(userIn),
      userOut_(userOut),
      farSide_(farSide),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : SystemClock()) {
  struct stat st {};
  farIsSocket_ = fstat(farSide_, &st) == 0 && S_ISSOCK(st.st_mode);
  InstallStopSignals();
  InstallWindowChangeSignal();
  // The window's keyboards (a transfer, its boxes) take the same escape key.
  WatchForLeave(options_.escapeKey);
}

TerminalRelay::~TerminalRelay() { WatchForLeave(-1); }

RelayResult TerminalRelay::Run() {
  RawTerminal raw(userIn_);
  NonBlockingWhileAlive nonBlocking(farSide_);
  RelayResult result;
  auto stop = [&](RelayStop why) {
    // Keys typed before an escape command still go out, as far as the far
    // side takes them now; into a session nothing more goes.
    if (why == RelayStop::kQuit || why == RelayStop::kSendRequest ||
        why == RelayStop::kReceiveRequest) {
      SendPending();
    }
    toFarSide_.clear();
    result.stop = why;
    return result;
  };
  uint8_t buffer[kReadBlock];
  if (dropTypedKeys_) {
    dropTypedKeys_ = false;
    DropTypedKeys(userIn_);  // raw now: a line not yet ended is read too
  }
  if (LeaveRequested()) return stop(RelayStop::kQuit);
  if (!notice_.empty()) Say(notice_);
  notice_.clear();

  for (;;) {
    if (StopSignalPending()) return stop(RelayStop::kStopSignal);
    enum { kUser, kFar, kWindow, kStopSignals };
    pollfd fds[4] = {
        {toFarSide_.size() < kMaxPendingKeys ? userIn_ : -1, POLLIN, 0},
        {farSide_, static_cast<short>(POLLIN | (toFarSide_.empty() ? 0 : POLLOUT)), 0},
        {WindowChangeFd(), POLLIN, 0},
        {StopSignalFd(), POLLIN, 0},
    };
    int ready = poll(fds, 4, detector_.holding() ? kSessionStartHoldMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return stop(RelayStop::kUserTerminalClosed);
    }
    if (ready == 0) {
      // The line went quiet with the start of a possible header held back.
      ShowFar(detector_.Flush());
      continue;
    }
    if (fds[kStopSignals].revents) return stop(RelayStop::kStopSignal);
    if (fds[kWindow].revents && TakeWindowChange()) PassOnWindowSize();
    if ((fds[kFar].revents & POLLOUT) && !SendPending()) {
      ShowFar(detector_.Flush());
      return stop(RelayStop::kFarSideClosed);
    }

    if (fds[kFar].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(farSide_, buffer, sizeof buffer);
      if (n > 0) {
        if (ShowFarOutput({buffer, static_cast<size_t>(n)}, result))
          return stop(RelayStop::kSessionStart);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file, or EIO from a pseudo-terminal whose command ended.
        ShowFar(detector_.Flush());
        return stop(RelayStop::kFarSideClosed);
      }
    }

    if (fds[kUser].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(userIn_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return stop(RelayStop::kUserTerminalClosed);
      }
      switch (HandleKeys(buffer, static_cast<size_t>(n))) {
        case KeyAction::kQuit:
          return stop(RelayStop::kQuit);
        case KeyAction::kSend:
          return stop(RelayStop::kSendRequest);
        case KeyAction::kReceive:
          return stop(RelayStop::kReceiveRequest);
        case KeyAction::kNone:
          break;
      }
      if (!SendPending()) {
        ShowFar(detector_.Flush());
        return stop(RelayStop::kFarSideClosed);
      }
    }
  }
}

bool TerminalRelay::ShowFarOutput(std::span<const uint8_t> block, RelayResult& result) {
  for (;;) {
    DetectorOutput out = detector_.Feed(block);
    ShowFar(out.show);
    if (out.start == SessionStartKind::kNone) return false;
    if (FarStartAllowed()) {
      result.session = out.start;
      result.sessionBytes.assign(out.session.begin(), out.session.end());
      return true;
    }
    block = out.session;  // the header is dropped; what follows is output again
  }
}

// A start that is not allowed is said once per pause (or while auto-start
// is off), however often the far side repeats it.
bool TerminalRelay::FarStartAllowed() {
  const int64_t pausedMs = farStartsPausedUntilMs_ - clock_.NowMs();
  if (autoStart_ && pausedMs <= 0) return true;
  if (!ignoredStartSaid_) {
    ignoredStartSaid_ = true;
    const std::string key = EscapeKeyName(options_.escapeKey);
    Say(autoStart_
            ? "The far side's transfer is ignored for " + std::to_string((pausedMs + 999) / 1000) +
                  " s (" + key + " then r or s starts one)."
            : "The far side's transfer is ignored: auto-start is off (" + key +
                  " then a turns it on).");
  }
  return false;
}

void TerminalRelay::FarSessionEnded(bool declined) {
  if (!declined) {
    declinesInARow_ = 0;
    return;
  }
  farStartsPausedUntilMs_ = clock_.NowMs() + kFarStartPauseMs;
  ignoredStartSaid_ = false;
  if (++declinesInARow_ >= kDeclinesBeforeAutoStartOff && autoStart_) {
    autoStart_ = false;
    notice_ = "Auto-start is off after " + std::to_string(declinesInARow_) +
              " refused or cancelled transfers: " + EscapeKeyName(options_.escapeKey) +
              " then a turns it on.";
  }
}

void TerminalRelay::ToggleAutoStart() {
  autoStart_ = !autoStart_;
  ignoredStartSaid_ = false;
  if (autoStart_) {
    declinesInARow_ = 0;
    farStartsPausedUntilMs_ = 0;
    Say("Auto-start is on: the far side can start transfers.");
  } else {
    Say("Auto-start is off: " + EscapeKeyName(options_.escapeKey) + " then a turns it on.");
  }
}

// Keys go to the far side as typed, except the escape key and the letter
// after it, which may come in the next block (or have been read by the
// window's keyboard during a transfer).
TerminalRelay::KeyAction TerminalRelay::HandleKeys(const uint8_t* keys, size_t length) {
  const uint8_t escape = options_.escapeKey;
  size_t i = 0;
  while (i < length) {
    if (!EscapeKeyTyped()) {
      const void* found = std::memchr(keys + i, escape, length - i);
      size_t end = found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - keys) : length;
      toFarSide_.insert(toFarSide_.end(), keys + i, keys + end);
      i = end;
      if (i == length) break;
      SetEscapeKeyTyped(true);
      ++i;
      continue;
    }
    SetEscapeKeyTyped(false);
    uint8_t command = keys[i++];
    if (command == escape) {
      toFarSide_.push_back(escape);
      continue;
    }
    switch (command | 0x20) {  // either case
      case 'q':
        return KeyAction::kQuit;
      case 's':
      case 'r':
        // The user asks: any pause of the far side's starts is over.
        declinesInARow_ = 0;
        farStartsPausedUntilMs_ = 0;
        return (command | 0x20) == 's' ? KeyAction::kSend : KeyAction::kReceive;
      case 'a':
        ToggleAutoStart();
        break;
      default:
        if (command == '?') ShowHelp();
        break;  // any other key after the escape key does nothing
    }
  }
  return KeyAction::kNone;
}

void TerminalRelay::ShowHelp() {
  const std::string key = EscapeKeyName(options_.escapeKey);
  Say(key + " then: q quit, s send files, r receive files, a auto-start on/off, " + key +
      " sends " + key);
}

void TerminalRelay::Say(const std::string& text) {
  const std::string line = "\r\n[quorlink] " + text + "\r\n";
  Show({reinterpret_cast<const uint8_t*>(line.data()), line.size()});
}

void TerminalRelay::ShowFar(std::span<const uint8_t> bytes) {
  Show(MapNewlines(options_.farNewlines, bytes, farLastWasCr_, mapped_));
}

// The user's terminal is normally blocking; one left non-blocking by
// another program still gets every byte.
void TerminalRelay::Show(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(userOut_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{userOut_, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the terminal is gone; its read side will say so
    }
  }
}

bool TerminalRelay::SendPending() {
  while (!toFarSide_.empty()) {
    ssize_t n = farIsSocket_ ? send(farSide_, toFarSide_.data(), toFarSide_.size(), MSG_NOSIGNAL)
                             : write(farSide_, toFarSide_.data(), toFarSide_.size());
    if (n > 0) {
      toFarSide_.erase(toFarSide_.begin(), toFarSide_.begin() + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;  // the rest goes when the far side can take it
    }
  }
  return true;
}

void TerminalRelay::PassOnWindowSize() {
  winsize size{};
  if (!options_.onWindowSize) return;
  if (ioctl(userOut_, TIOCGWINSZ, &size) != 0 && ioctl(userIn_, TIOCGWINSZ, &size) != 0) return;
  options_.onWindowSize(size);
}

}  // namespace quorlink
