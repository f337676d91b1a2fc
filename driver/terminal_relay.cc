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
    : userIn_(userIn), userOut_(userOut), farSide_(farSide), options_(std::move(options)) {
  struct stat st {};
  farIsSocket_ = fstat(farSide_, &st) == 0 && S_ISSOCK(st.st_mode);
  InstallStopSignals();
  InstallWindowChangeSignal();
}

void TerminalRelay::DiscardTypedKeys() { tcflush(userIn_, TCIFLUSH); }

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
    escapePending_ = false;
    result.stop = why;
    return result;
  };
  uint8_t buffer[kReadBlock];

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
      Show(detector_.Flush());
      continue;
    }
    if (fds[kStopSignals].revents) return stop(RelayStop::kStopSignal);
    if (fds[kWindow].revents && TakeWindowChange()) PassOnWindowSize();
    if ((fds[kFar].revents & POLLOUT) && !SendPending()) {
      Show(detector_.Flush());
      return stop(RelayStop::kFarSideClosed);
    }

    if (fds[kFar].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(farSide_, buffer, sizeof buffer);
      if (n > 0) {
        DetectorOutput out = detector_.Feed({buffer, static_cast<size_t>(n)});
        Show(out.show);
        if (out.start != SessionStartKind::kNone) {
          result.session = out.start;
          result.sessionBytes.assign(out.session.begin(), out.session.end());
          return stop(RelayStop::kSessionStart);
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file, or EIO from a pseudo-terminal whose command ended.
        Show(detector_.Flush());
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
        Show(detector_.Flush());
        return stop(RelayStop::kFarSideClosed);
      }
    }
  }
}

// Keys go to the far side as typed, except the escape key and the letter
// after it, which may come in the next block.
TerminalRelay::KeyAction TerminalRelay::HandleKeys(const uint8_t* keys, size_t length) {
  const uint8_t escape = options_.escapeKey;
  size_t i = 0;
  while (i < length) {
    if (!escapePending_) {
      const void* found = std::memchr(keys + i, escape, length - i);
      size_t end = found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - keys) : length;
      toFarSide_.insert(toFarSide_.end(), keys + i, keys + end);
      i = end;
      if (i == length) break;
      escapePending_ = true;
      ++i;
      continue;
    }
    escapePending_ = false;
    uint8_t command = keys[i++];
    if (command == escape) {
      toFarSide_.push_back(escape);
      continue;
    }
    switch (command | 0x20) {  // either case
      case 'q':
        return KeyAction::kQuit;
      case 's':
        return KeyAction::kSend;
      case 'r':
        return KeyAction::kReceive;
      default:
        if (command == '?') ShowHelp();
        break;  // any other key after the escape key does nothing
    }
  }
  return KeyAction::kNone;
}

void TerminalRelay::ShowHelp() {
  const std::string key = EscapeKeyName(options_.escapeKey);
  const std::string help = "\r\n[quorlink] " + key +
                           " then: q quit, s send files, r receive files, " + key + " sends " +
                           key + "\r\n";
  Show({reinterpret_cast<const uint8_t*>(help.data()), help.size()});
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
