#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/terminal_restore.h"

namespace quorlink {

namespace {

// The stop request: a flag and a self-pipe that stays readable while the
// request is pending, so that every wait on the line wakes up.
volatile sig_atomic_t g_stopPending = 0;
volatile sig_atomic_t g_stopSignal = 0;
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int signo) {
  int savedErrno = errno;
  if (!g_stopPending) {
    g_stopSignal = signo;
    g_stopPending = 1;
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_stopPipe[1], &byte, 1);
  }
  errno = savedErrno;
}

// term and wrap's escape key and the leave request (set from the thread
// that reads the keys, looked at from any).
std::atomic<int> g_leaveKey{-1};
std::atomic<bool> g_escapeKeyTyped{false};
std::atomic<bool> g_leaveRequested{false};

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR && !g_stopPending);
  return ready > 0;
}

// The editing key that a complete sequence (ESC first) stands for, or -1:
// CSI or SS3 with D, C, H or F (modifiers ignored), and CSI 1~ 7~ (Home),
// 4~ 8~ (End), 3~ (Delete).
int EditingKeyOf(const std::string& sequence) {
  if (sequence.size() < 3 || (sequence[1] != '[' && sequence[1] != 'O') || sequence[2] == '[')
    return -1;
  switch (sequence.back()) {
    case 'D':
      return kKeyLeft;
    case 'C':
      return kKeyRight;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case '~':
      break;
    default:
      return -1;
  }
  if (sequence[1] != '[') return -1;
  int number = 0;
  for (size_t i = 2; i < sequence.size() && sequence[i] >= '0' && sequence[i] <= '9'; ++i) {
    number = number * 10 + (sequence[i] - '0');
  }
  switch (number) {
    case 1:
    case 7:
      return kKeyHome;
    case 4:
    case 8:
      return kKeyEnd;
    case 3:
      return kKeyDelete;
    default:
      return -1;
  }
}

// Terminal keys arrive as bytes; cursor and function keys arrive as ESC
// sequences (CSI "ESC [ ... final", SS3 "ESC O x", and the Linux console's
// "ESC [ [ x"). Those are dropped whole so that they never look like ESC.
class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(int fd, int sequenceWaitMs) : fd_(fd), sequenceWaitMs_(sequenceWaitMs) {
    present_ = fd >= 0 && isatty(fd) && tcgetattr(fd, &saved_) == 0;
    if (!present_) return;
    termios raw = saved_;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_iflag &= ~ICRNL;  // Enter gives CR (13), as on the PC keyboard
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    RememberTerminalMode(fd_, saved_);
    tcsetattr(fd_, TCSANOW, &raw);
  }

  ~TerminalKeyboard() override {
    if (!present_) return;
    ForgetTerminalMode();
    tcsetattr(fd_, TCSANOW, &saved_);
  }

  bool Present() const override { return present_; }
  void ReportEditingKeys(bool on) override { editingKeys_ = on; }

  bool KeyWaiting() override {
    if (g_stopPending || g_leaveRequested) return true;
    if (!present_) return false;
    return NextKey() >= 0 || gone_ || g_leaveRequested;
  }

  int ReadKey() override {
    for (;;) {
      if (g_stopPending || g_leaveRequested) return kKeyEsc;
      if (present_) {
        int key = NextKey();
        if (key >= 0) {
          pending_ = -1;
          return key;
        }
        if (gone_ || g_leaveRequested) return kKeyEsc;  // the leave keys were just read
      }
      pollfd fds[2];
      int count = 0;
      if (present_) fds[count++] = {fd_, POLLIN, 0};
      if (g_stopPipe[0] >= 0) fds[count++] = {g_stopPipe[0], POLLIN, 0};
      if (count == 0) return kKeyEsc;  // nobody can ever answer
      if (poll(fds, count, -1) < 0 && errno != EINTR) return kKeyEsc;
    }
  }

  int PollFds(int fds[2]) const override {
    int count = 0;
    if (present_ && !gone_) fds[count++] = fd_;
    if (g_stopPipe[0] >= 0) fds[count++] = g_stopPipe[0];
    return count;
  }

 private:
  // Reads whatever bytes are waiting, without blocking. A terminal that
  // hung up stays readable with nothing to read: from then on it gives ESC,
  // as the user who closed it would have.
  void Fill() {
    if (gone_ || !WaitReadable(fd_, 0)) return;
    char buffer[256];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      input_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      gone_ = true;
    }
  }

  // The rest of a sequence normally comes in the same read; if it was
  // split, it follows within a few milliseconds.
  bool MoreWithin(int ms) {
    if (!WaitReadable(fd_, ms)) return false;
    size_t before = input_.size();
    Fill();
    return input_.size() > before;
  }

  // Length of the key sequence at the start of input_ (which begins with
  // ESC), 1 for a lone ESC, 0 when more bytes are needed to tell.
  size_t SequenceLength() const {
    if (input_.size() < 2) return 0;
    char second = input_[1];
    if (second == 'O') return input_.size() >= 3 ? 3 : 0;
    if (second != '[') return 1;
    if (input_.size() >= 3 && input_[2] == '[') return input_.size() >= 4 ? 4 : 0;
    for (size_t i = 2; i < input_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(input_[i]);
      if (c >= 0x40 && c <= 0x7E) return i + 1;
      if (c < 0x20 || c > 0x3F) return i;  // not a sequence byte: it ends here
    }
    return 0;
  }

  // The next key, or -1; the key stays waiting until ReadKey takes it.
  int NextKey() {
    if (pending_ >= 0) return pending_;
    Fill();
    while (!input_.empty()) {
      unsigned char first = static_cast<unsigned char>(input_[0]);
      if (first != kKeyEsc) {
        input_.erase(0, 1);
        int key = WatchTypedByte(first);
        if (key < 0) continue;
        return pending_ = key;
      }
      size_t length = SequenceLength();
      while (length == 0 && MoreWithin(sequenceWaitMs_)) length = SequenceLength();
      if (length == 0) {
        // A lone ESC, or the cut-off start of a sequence.
        length = input_.size() == 1 ? 1 : input_.size();
      }
      if (length == 1) {
        input_.erase(0, 1);
        return pending_ = kKeyEsc;
      }
      int editingKey = editingKeys_ ? EditingKeyOf(input_.substr(0, length)) : -1;
      input_.erase(0, length);
      if (editingKey >= 0) return pending_ = editingKey;
    }
    return -1;
  }

  int fd_;
  int sequenceWaitMs_;
  bool present_ = false;
  bool gone_ = false;
  bool editingKeys_ = false;
  termios saved_{};
  std::string input_;
  int pending_ = -1;
};

}  // namespace

std::unique_ptr<Keyboard> MakeTerminalKeyboard(int fd, int sequenceWaitMs) {
  return std::make_unique<TerminalKeyboard>(fd, sequenceWaitMs);
}

void WatchForLeave(int escapeKey) { g_leaveKey = escapeKey; }

void ClearLeaveRequest() {
  g_leaveRequested = false;
  g_escapeKeyTyped = false;
}

bool EscapeKeyTyped() { return g_escapeKeyTyped; }
void SetEscapeKeyTyped(bool typed) { g_escapeKeyTyped = typed; }

int WatchTypedByte(uint8_t byte) {
  const int escapeKey = g_leaveKey;
  if (escapeKey < 0) return byte;
  if (!g_escapeKeyTyped) {
    if (byte == escapeKey) g_escapeKeyTyped = true;
    return byte;
  }
  g_escapeKeyTyped = false;  // the escape key twice is no command
  if (byte != escapeKey && (byte | 0x20) == 'q') {
    g_leaveRequested = true;
    return -1;
  }
  return byte;
}

// Only what waits at the call: a key pressed while it reads is kept.
void DropTypedKeys(int fd) {
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0) return;
  uint8_t buffer[256];
  while (waiting > 0) {
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, static_cast<size_t>(waiting)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    waiting -= static_cast<int>(n);
    for (ssize_t i = 0; i < n; ++i) WatchTypedByte(buffer[i]);
  }
}

bool LeaveRequested() { return g_leaveRequested; }

bool StopOrLeavePending() { return g_stopPending != 0 || g_leaveRequested; }

void InstallStopSignals() {
  if (g_stopPipe[0] >= 0) return;
  if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // other calls go on; the pipe wakes the waits
  for (int signo : kStopSignals) sigaction(signo, &action, nullptr);
  // A log piped into a reader that went away must not end a transfer:
  // the failed write is simply lost.
  signal(SIGPIPE, SIG_IGN);
}

bool StopSignalPending() { return g_stopPending != 0; }

int PendingStopSignal() { return g_stopPending ? static_cast<int>(g_stopSignal) : 0; }

void ClearStopSignal() {
  char buffer[16];
  if (g_stopPipe[0] >= 0) {
    while (read(g_stopPipe[0], buffer, sizeof buffer) > 0) {
    }
  }
  g_stopPending = 0;
}

int StopSignalFd() { return g_stopPipe[0]; }

}  // namespace quorlink
