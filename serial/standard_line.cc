/*
 * Switches a terminal to raw mode and back, and tells by device identity what a descriptor leads
 * to. That identity decides whether /dev/tty can carry the window, whether standard error would
 * write into the line, and whether the line is a pseudo-terminal. Only the raw mode keeps state
 * between calls: Enter saves the settings and speed that Restore puts back.
 */
#include "serial/standard_line.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/terminal_restore.h"
#include "serial/line_speed.h"

namespace quorlink {

namespace {

// Unix 98 pseudo-terminal slaves.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;

struct Identity {
  bool open = false;
  bool device = false;  // character device: rdev tells it
  dev_t rdev = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

Identity IdentityOf(int fd) {
  Identity id;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return id;
  id.open = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  if (S_ISCHR(st.st_mode)) {
    id.device = true;
    id.rdev = st.st_rdev;
    // /dev/tty and /dev/console stand for another terminal: ask which.
    unsigned int real = 0;
    if (ioctl(fd, TIOCGDEV, &real) == 0) id.rdev = static_cast<dev_t>(real);
  }
  return id;
}

bool SameIdentity(const Identity& a, const Identity& b) {
  // Without this, two closed descriptors would match on their zeroed fields.
  if (!a.open || !b.open) return false;
  // Device numbers come first because /dev/tty and /dev/pts/3 are different inodes even when they
  // lead to one terminal.
  if (a.device && b.device) return a.rdev == b.rdev;
  return a.dev == b.dev && a.ino == b.ino;
}

}  // namespace

int RawTerminalMode::Enter(int fd, int32_t baud) {
  // A second Enter must not save the raw settings of the first as the ones to put back.
  Restore();
  termios t;
  if (tcgetattr(fd, &t) != 0) return errno;
  saved_ = t;
  savedSpeed_ = ReadExactSpeed(fd);

  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  t.c_cflag |= CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // The pending input is kept: the far side may have spoken already.
  if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  // Set only once the mode has changed, so that Restore does nothing after an earlier failure but
  // undoes a refused speed.
  fd_ = fd;
  RememberPortForCrash(fd, saved_, false, true);
  if (baud > 0) {
    if (int error = SetExactSpeed(fd, baud); error != 0) {
      Restore();
      return error;
    }
  }
  return 0;
}

void RawTerminalMode::Restore() {
  if (fd_ < 0) return;
  RememberPortForCrash(-1, saved_, false);
  tcsetattr(fd_, TCSANOW, &saved_);
  // tcsetattr cannot express every speed; the exact one goes back apart.
  if (savedSpeed_ > 0 && ReadExactSpeed(fd_) != savedSpeed_) SetExactSpeed(fd_, savedSpeed_);
  fd_ = -1;
}

bool SameDevice(int a, int b) { return SameIdentity(IdentityOf(a), IdentityOf(b)); }

UniqueFd OpenSeparateTerminal(int lineIn, int lineOut) {
  UniqueFd terminal(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.valid()) return UniqueFd();
  if (SameDevice(terminal.get(), lineIn) || SameDevice(terminal.get(), lineOut)) return UniqueFd();
  return terminal;
}

bool StandardErrorIsLine(int lineIn, int lineOut, int errorFd) {
  Identity error = IdentityOf(errorFd);
  if (!error.open) return true;
  return SameIdentity(error, IdentityOf(lineIn)) || SameIdentity(error, IdentityOf(lineOut));
}

LineSpeed LineSpeedOf(int fd) {
  LineSpeed speed;
  if (!isatty(fd)) return speed;
  speed.bitsPerSecond = ReadExactSpeed(fd);
  // Through /dev/tty fstat gives major 5; IdentityOf gives the real terminal's, such as 136 for
  // /dev/pts/3.
  unsigned m = major(IdentityOf(fd).rdev);
  speed.pseudoTerminal = m >= kPtySlaveFirstMajor && m <= kPtySlaveLastMajor;
  return speed;
}

}  // namespace quorlink
