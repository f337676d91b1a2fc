#include "serial/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/stop_signals.h"
#include "platform/terminal_restore.h"
#include "serial/line_speed.h"

namespace quorlink {

namespace {

// The kernel may hold about one subpacket: the far side's answer is then
// seen within about a subpacket's time even at low speeds.
constexpr int kQueueLimit = 1024;
// Smaller writes than this wait for room, so that a fast line is not fed
// byte by byte; a slow line takes at most a tenth of a second's worth.
int64_t MinWrite(const SerialPort& port) {
  return std::clamp<int64_t>(port.settings.baud / 100, 16, 256);
}
constexpr int64_t kStallLimitUs = 10'000'000;
// While the program is being stopped, the cancel sequence still goes out,
// but a line that takes nothing for a second is not waited for longer.
constexpr int64_t kStoppingStallLimitUs = 1'000'000;
// Longest single sleep while the queue drains, so that stalls and stop
// signals are noticed.
constexpr int64_t kMaxDrainSleepUs = 100'000;

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000LL + ts.tv_nsec / 1000;
}

void SleepUs(int64_t us) {
  if (us <= 0) return;
  timespec ts{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int64_t ByteTimeUs(const SerialPort& port, int64_t bytes) {
  // Ten bits a byte: start, eight data bits, stop.
  return bytes * 10'000'000LL / std::max<int32_t>(port.settings.baud, 1);
}

// Bytes still to leave the line: what the device reports, or what its
// speed says, whichever is more.
int64_t QueuedBytes(SerialPort& port, int64_t nowUs) {
  int reported = 0;
  if (ioctl(port.fd, TIOCOUTQ, &reported) != 0) reported = 0;
  int64_t reckoned = 0;
  if (port.lineFreeAtUs > nowUs)
    reckoned = (port.lineFreeAtUs - nowUs) * port.settings.baud / 10'000'000LL;
  return std::max<int64_t>(reported, reckoned);
}

ssize_t WriteSome(SerialPort& port, const uint8_t* data, size_t length) {
  if (port.isSocket) return send(port.fd, data, length, MSG_NOSIGNAL);
  return write(port.fd, data, length);
}

bool IsHangupError(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

void RefreshCarrier(SerialPort& port) {
  if (!port.settings.carrierCheck || !port.isTty) return;
  int lines = 0;
  // A device without modem lines (a pseudo-terminal) has carrier.
  port.carrier = ioctl(port.fd, TIOCMGET, &lines) != 0 || (lines & TIOCM_CAR) != 0;
}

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

// Saves the tty's state and sets the line up. Returns 0 or an errno value.
int SetUpTty(SerialPort& port) {
  termios t;
  if (tcgetattr(port.fd, &t) != 0) return errno;
  port.savedTermios = t;
  port.haveSavedState = true;
  RememberPortForCrash(port.fd, t, port.ownsFd);
  int lines = 0;
  port.haveSavedModemLines = ioctl(port.fd, TIOCMGET, &lines) == 0;
  port.savedModemLines = lines;

  MakeRaw(t, port.settings);
  if (tcsetattr(port.fd, TCSANOW, &t) != 0) return errno;
  if (int error = SetExactSpeed(port.fd, port.settings.baud); error != 0) return error;
  int up = TIOCM_DTR | TIOCM_RTS;
  ioctl(port.fd, TIOCMBIS, &up);   // fails harmlessly without modem lines
  return 0;
}

void StartPort(SerialPort& port, int fd, const PortSettings& settings) {
  port.fd = fd;
  port.settings = settings;
  port.isTty = isatty(fd) != 0;
  struct stat st;
  port.isSocket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  port.hungUp = false;
  port.carrier = true;
  port.writeIndex = port.readIndex = 0;
  port.outLength = 0;
  port.lineFreeAtUs = 0;
  port.haveSavedState = port.haveSavedModemLines = false;
  port.savedFileFlags = fcntl(fd, F_GETFL);
  if (port.savedFileFlags >= 0) fcntl(fd, F_SETFL, port.savedFileFlags | O_NONBLOCK);
}

void RestoreTty(SerialPort& port) {
  RememberPortForCrash(-1, port.savedTermios, false);
  if (port.haveSavedState) tcsetattr(port.fd, TCSANOW, &port.savedTermios);
  if (port.haveSavedModemLines) ioctl(port.fd, TIOCMSET, &port.savedModemLines);
  port.haveSavedState = port.haveSavedModemLines = false;
}

}  // namespace

bool AttachPort(SerialPort& port, int fd, const PortSettings& settings) {
  if (fd < 0) return false;
  StartPort(port, fd, settings);
  port.ownsFd = false;
  if (port.isTty && SetUpTty(port) != 0) {
    RestoreTty(port);
    if (port.savedFileFlags >= 0) fcntl(fd, F_SETFL, port.savedFileFlags);
    port.fd = -1;
    return false;
  }
  return true;
}

bool OpenPort(SerialPort& port, const PortSettings& settings, std::string* error) {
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
  StartPort(port, fd, settings);
  port.ownsFd = true;
  if (int code = SetUpTty(port); code != 0) {
    RestoreTty(port);
    ioctl(fd, TIOCNXCL);
    close(fd);
    port.fd = -1;
    port.ownsFd = false;
    if (code == EINVAL && error) {
      *error = "Speed " + std::to_string(settings.baud) + " not supported";
      return false;
    }
    return fail(code);
  }
  return true;
}

void DrainOutput(SerialPort& port) {
  FlushOutput(port);
  if (!port.isTty || port.hungUp) return;
  int64_t now = MonotonicUs();
  int64_t deadline = now + ByteTimeUs(port, QueuedBytes(port, now)) + 1'000'000;
  for (;;) {
    int queued = 0;
    if (ioctl(port.fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    now = MonotonicUs();
    if (now >= deadline) break;
    SleepUs(std::min<int64_t>({ByteTimeUs(port, queued), deadline - now, 20'000}));
  }
  tcflush(port.fd, TCOFLUSH);   // what could not leave in time would hold up close()
}

void ClosePort(SerialPort& port) {
  if (port.fd < 0) return;
  DrainOutput(port);
  if (port.isTty) RestoreTty(port);
  if (port.savedFileFlags >= 0) fcntl(port.fd, F_SETFL, port.savedFileFlags);
  if (port.ownsFd) {
    ioctl(port.fd, TIOCNXCL);
    close(port.fd);
  }
  port.fd = -1;
  port.ownsFd = false;
}

int32_t ProbeCurrentBaud(const std::string& device) {
  int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 9600;
  int32_t baud = isatty(fd) ? ReadExactSpeed(fd) : 0;
  close(fd);
  return baud > 0 ? baud : 9600;
}

void FlushOutput(SerialPort& port) {
  size_t done = 0;
  const size_t length = port.outLength;
  int64_t lastProgressUs = MonotonicUs();
  int64_t lastQueued = -1;
  while (done < length && port.fd >= 0 && !port.hungUp) {
    int64_t now = MonotonicUs();
    int64_t stalled = now - lastProgressUs;
    if (stalled > kStallLimitUs || (stalled > kStoppingStallLimitUs && StopSignalPending())) break;
    size_t chunk = length - done;
    if (port.isTty) {
      int64_t queued = QueuedBytes(port, now);
      // A queue that shrinks is a line that moves, however slowly.
      if (queued < lastQueued) lastProgressUs = now;
      lastQueued = queued;
      int64_t room = kQueueLimit - queued;
      int64_t wanted = std::min<int64_t>(static_cast<int64_t>(chunk), MinWrite(port));
      if (room < wanted) {
        SleepUs(std::clamp<int64_t>(ByteTimeUs(port, wanted - room), 200, kMaxDrainSleepUs));
        continue;
      }
      chunk = std::min<size_t>(chunk, static_cast<size_t>(room));
    }
    ssize_t n = WriteSome(port, port.out + done, chunk);
    if (n > 0) {
      done += static_cast<size_t>(n);
      lastProgressUs = now;
      port.lineFreeAtUs = std::max(port.lineFreeAtUs, now) + ByteTimeUs(port, n);
      continue;
    }
    if (n < 0 && IsHangupError(errno)) {
      port.hungUp = true;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    // The device is full: wait for room in real time, also with a fake
    // clock, since only the line itself can make room.
    pollfd p{port.fd, POLLOUT, 0};
    SystemClock().Poll(&p, 1, 100);
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) port.hungUp = true;
  }
  port.outLength = 0;
}

bool FillRing(SerialPort& port) {
  if (port.fd < 0) return port.readIndex != port.writeIndex;
  RefreshCarrier(port);
  for (;;) {
    int unread = (port.writeIndex - port.readIndex + kRingSize) % kRingSize;
    int space = kRingSize - 1 - unread;
    if (space == 0) break;
    int start = (port.writeIndex + 1) % kRingSize;
    int contiguous = std::min(space, kRingSize - start);
    ssize_t n = read(port.fd, port.ring + start, static_cast<size_t>(contiguous));
    if (n > 0) {
      // The bytes are stored before the index that makes them visible moves.
      port.writeIndex = static_cast<uint16_t>((port.writeIndex + n) % kRingSize);
      if (n < contiguous) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || IsHangupError(errno)) port.hungUp = true;
    break;
  }
  return port.readIndex != port.writeIndex;
}

void PurgeInput(SerialPort& port) {
  while (ByteAvailable(port) && CarrierPresent(port)) port.readIndex = port.writeIndex;
}

bool CarrierPresent(SerialPort& port) {
  if (port.hungUp && port.readIndex == port.writeIndex) return false;
  return port.carrier;
}

void SendBreak(SerialPort&) {}

WaitResult WaitForInput(SerialPort& port, int timeoutMs, std::span<const int> otherFds,
                        Clock& clock) {
  FlushOutput(port);
  if (ByteAvailable(port)) return WaitResult::kLineInput;
  if (port.hungUp) return WaitResult::kHangup;

  const int64_t deadline = clock.NowMs() + std::max(timeoutMs, 0);
  pollfd fds[3];
  int count = 0;
  fds[count++] = {port.fd, POLLIN, 0};
  for (size_t i = 0; i < otherFds.size() && i < 2; ++i) fds[count++] = {otherFds[i], POLLIN, 0};

  for (;;) {
    int left = static_cast<int>(std::max<int64_t>(deadline - clock.NowMs(), 0));
    for (int i = 0; i < count; ++i) fds[i].revents = 0;
    int ready = clock.Poll(fds, count, left);
    // A stop signal also makes its pipe, one of the other descriptors,
    // readable.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return WaitResult::kTimeout;
    if (fds[0].revents != 0) {
      // Readable, hung up or in error: the read tells which.
      if (FillRing(port)) return WaitResult::kLineInput;
      if (port.hungUp) return WaitResult::kHangup;
    }
    for (int i = 1; i < count; ++i)
      if (fds[i].revents != 0) return WaitResult::kKey;
    if (left == 0) return WaitResult::kTimeout;
  }
}

}  // namespace quorlink
