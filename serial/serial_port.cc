#include "serial/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "platform/terminal_restore.h"
#include "serial/line_speed.h"
#include "serial/standard_line.h"

namespace quorlink {

namespace {

// Raw 8N1, no flow control but optional RTS/CTS, modem lines ignored
// unless the carrier is watched.
void MakeRaw(termios& t, const PortSettings& settings) {
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL);
  t.c_cflag |= CS8 | CREAD;
  if (!settings.carrierCheck) t.c_cflag |= CLOCAL;
  if (settings.hardwareFlow) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With O_NONBLOCK an empty read then fails with EAGAIN; read() == 0
  // is left to mean a hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

bool SerialPort::Open(const PortSettings& settings, std::string* error) {
  Close();
  auto fail = [&](int code) {
    if (error) *error = std::strerror(code);
    return false;
  };
  int fd = open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  if (!isatty(fd)) {
    close(fd);
    return fail(ENOTTY);
  }
  // Exclusive use: a second open of the device fails with EBUSY.
  if (ioctl(fd, TIOCEXCL) != 0) {
    int code = errno;
    close(fd);
    return fail(code);
  }
  settings_ = settings;
  realDevice_ = !LineSpeedOf(fd).pseudoTerminal;
  const bool speedKnown = realDevice_ || settings.speedGiven;
  UseDescriptors(fd, fd, speedKnown ? settings.baud : 0, speedKnown);
  watchCarrier_ = settings.carrierCheck;

  // Save the tty's state, then set the line up.
  int code = 0;
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    code = errno;
  } else {
    savedTermios_ = t;
    haveSavedState_ = true;
    RememberPortForCrash(fd, t, true);
    int lines = 0;
    haveSavedModemLines_ = ioctl(fd, TIOCMGET, &lines) == 0;
    savedModemLines_ = lines;
    MakeRaw(t, settings);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
      code = errno;
    else
      code = SetExactSpeed(fd, settings.baud);
  }
  if (code != 0) {
    Close();
    if (code == EINVAL && error) {
      *error = "Speed " + std::to_string(settings.baud) + " not supported";
      return false;
    }
    return fail(code);
  }
  int up = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &up);  // fails harmlessly without modem lines
  return true;
}

void SerialPort::Close() {
  int fd = inFd_;
  if (fd < 0) return;
  Drain();
  RememberPortForCrash(-1, savedTermios_, false);
  if (haveSavedState_) tcsetattr(fd, TCSANOW, &savedTermios_);
  if (haveSavedModemLines_) ioctl(fd, TIOCMSET, &savedModemLines_);
  haveSavedState_ = haveSavedModemLines_ = false;
  ReleaseDescriptors();
  ioctl(fd, TIOCNXCL);
  close(fd);
  realDevice_ = false;
}

int64_t SerialPort::OutputQueued() const {
  return realDevice_ ? TerminalOutputQueue(inFd_) : kQueueUnknown;
}

void SerialPort::SendBreak() {
  if (!realDevice_ || !IsOpen()) return;
  Drain();  // the break belongs after the bytes before it
  tcsendbreak(inFd_, 0);
}

int32_t ProbeCurrentBaud(const std::string& device) {
  int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 9600;
  int32_t baud = isatty(fd) ? ReadExactSpeed(fd) : 0;
  close(fd);
  return baud > 0 ? baud : 9600;
}

}  // namespace quorlink
