#include "serial/line.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/output_wait.h"
#include "platform/stop_signals.h"

namespace quorlink {

namespace {

// The sweep's builds take the sizes from the environment instead: the
// serial ones for every serial speed.
#ifdef QUORLINK_OUTPUT_SIZES_FROM_ENVIRONMENT
OutputSizes SizesFromEnvironment(const char* blockName, const char* queueName,
                                 OutputSizes otherwise) {
  auto take = [](const char* name, int64_t value) {
    const char* text = getenv(name);
    return text && *text ? std::max<int64_t>(std::atoll(text), 64) : value;
  };
  return {static_cast<size_t>(take(blockName, static_cast<int64_t>(otherwise.block))),
          take(queueName, otherwise.queueLimit)};
}
OutputSizes SerialOutputSizes(OutputSizes chosen) {
  return SizesFromEnvironment("QUORLINK_SERIAL_OUTPUT_BLOCK", "QUORLINK_SERIAL_QUEUE_LIMIT",
                              chosen);
}
OutputSizes FastOutputSizes() {
  return SizesFromEnvironment("QUORLINK_FAST_OUTPUT_BLOCK", "QUORLINK_FAST_QUEUE_LIMIT",
                              kFastOutputSizes);
}
#else
constexpr OutputSizes SerialOutputSizes(OutputSizes chosen) { return chosen; }
constexpr OutputSizes FastOutputSizes() { return kFastOutputSizes; }
#endif

constexpr int64_t kStallLimitUs = 10'000'000;
// While the program is being stopped, the cancel sequence still goes out,
// but a line that takes nothing for a second is not waited for longer.
constexpr int64_t kStoppingStallLimitUs = 1'000'000;
// Longest single wait for output, so that stalls are noticed.
constexpr int64_t kMaxOutputWaitUs = 100'000;

int64_t AskQueue(int fd, unsigned long request) {
  int queued = 0;
  return ioctl(fd, request, &queued) == 0 ? queued : kQueueUnknown;
}

bool IsHangupError(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

int MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

// A write to a pipe whose reader is gone: EPIPE, and the SIGPIPE it raises
// is taken back before it is delivered.
ssize_t WriteToPipe(int fd, const uint8_t* data, size_t length) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  sigset_t pending;
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = write(fd, data, length);
  int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    timespec now{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

}  // namespace

int64_t TerminalOutputQueue(int fd) { return AskQueue(fd, TIOCOUTQ); }
int64_t SocketOutputQueue(int fd) { return AskQueue(fd, SIOCOUTQ); }
int64_t PipeContents(int fd) { return AskQueue(fd, FIONREAD); }

OutputSizes OutputSizesFor(int32_t speed, bool paced) {
  // At serial speeds the kernel holds at most a subpacket: the far side's
  // answer is then seen soon, and an error wastes little. At 9600 bps
  // half a subpacket made noisy lines 6 to 8 points more efficient and
  // cost nothing on a clean one; at 115200 a whole one leaves the program
  // 67 ms to wake up before the line runs dry. Larger blocks only pay
  // where a write's cost shows against the line's speed.
  if (paced && speed > 0 && speed < kFullSubpacketBps)
    return SerialOutputSizes(kSlowSerialOutputSizes);
  if (paced && speed > 0 && speed < kFastLineBps) return SerialOutputSizes(kSerialOutputSizes);
  OutputSizes fast = FastOutputSizes();
  if (!paced) fast.queueLimit = 0;
  return fast;
}

void Line::UseDescriptors(int inFd, int outFd, int32_t speed, bool paced) {
  inFd_ = inFd;
  outFd_ = outFd;
  speed_ = std::max<int32_t>(speed, 0);
  paced_ = paced && speed_ > 0;
  const OutputSizes sizes = OutputSizesFor(speed_, paced_);
  if (sizes.block != sizes_.block) {
    out_.reset(new uint8_t[sizes.block]);
  }
  sizes_ = sizes;
  deviceFoundEmpty_ = false;
  hungUp_ = false;
  carrier_ = true;
  inStart_ = inEnd_ = 0;
  outLength_ = 0;
  lineFreeAtUs_ = 0;
  struct stat st;
  bool known = fstat(outFd, &st) == 0;
  outIsSocket_ = known && S_ISSOCK(st.st_mode);
  outIsPipe_ = known && S_ISFIFO(st.st_mode);
  savedInFlags_ = MakeNonBlocking(inFd);
  savedOutFlags_ = outFd == inFd ? -1 : MakeNonBlocking(outFd);
}

void Line::ReleaseDescriptors() {
  if (inFd_ >= 0 && savedInFlags_ >= 0) fcntl(inFd_, F_SETFL, savedInFlags_);
  if (outFd_ >= 0 && outFd_ != inFd_ && savedOutFlags_ >= 0) fcntl(outFd_, F_SETFL, savedOutFlags_);
  savedInFlags_ = savedOutFlags_ = -1;
  inFd_ = outFd_ = -1;
  paced_ = watchCarrier_ = false;
}

int64_t Line::ByteTimeUs(int64_t bytes) const {
  // Ten bits a byte: start, eight data bits, stop.
  return speed_ > 0 ? bytes * 10'000'000LL / speed_ : 0;
}

// Bytes still to leave the line: what the device reports, or what its
// speed says, whichever is more.
int64_t Line::QueuedBytes(int64_t nowUs) const {
  const int64_t reported = std::max<int64_t>(OutputQueued(), 0);
  int64_t reckoned = 0;
  if (lineFreeAtUs_ > nowUs && speed_ > 0)
    reckoned = (lineFreeAtUs_ - nowUs) * speed_ / 10'000'000LL;
  return std::max<int64_t>(reported, reckoned);
}

long Line::WriteSome(const uint8_t* data, size_t length) {
  if (outIsSocket_) return send(outFd_, data, length, MSG_NOSIGNAL);
  if (outIsPipe_) return WriteToPipe(outFd_, data, length);
  return write(outFd_, data, length);
}

void Line::RefreshCarrier() {
  if (!watchCarrier_) return;
  int lines = 0;
  // A device without modem lines (a pseudo-terminal) has carrier.
  carrier_ = ioctl(inFd_, TIOCMGET, &lines) != 0 || (lines & TIOCM_CAR) != 0;
}

bool Line::Fill() {
  if (inFd_ < 0) return inStart_ != inEnd_;
  RefreshCarrier();
  if (inStart_ == inEnd_) {
    inStart_ = inEnd_ = 0;
  } else if (inStart_ > 0 && kLineInputSize - inEnd_ < kLineInputSize / 4) {
    // Keep the waiting bytes in one piece at the front.
    std::memmove(in_, in_ + inStart_, inEnd_ - inStart_);
    inEnd_ -= inStart_;
    inStart_ = 0;
  }
  deviceFoundEmpty_ = false;
  while (inEnd_ < kLineInputSize) {
    size_t room = kLineInputSize - inEnd_;
    ssize_t n = read(inFd_, in_ + inEnd_, room);
    if (n > 0) {
      inEnd_ += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < room) {
        deviceFoundEmpty_ = true;
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || IsHangupError(errno)) {
      hungUp_ = true;
    } else {
      deviceFoundEmpty_ = true;
    }
    break;
  }
  return inStart_ != inEnd_;
}

bool Line::PutBack(std::span<const uint8_t> bytes) {
  const size_t waiting = inEnd_ - inStart_;
  if (bytes.size() > kLineInputSize - waiting) return false;
  if (bytes.size() > inStart_) {
    // Move what waits up behind the room the new bytes need.
    std::memmove(in_ + bytes.size(), in_ + inStart_, waiting);
    inStart_ = bytes.size();
    inEnd_ = inStart_ + waiting;
  }
  inStart_ -= bytes.size();
  if (!bytes.empty()) std::memcpy(in_ + inStart_, bytes.data(), bytes.size());
  return true;
}

size_t Line::Read(std::span<uint8_t> into) {
  if (inStart_ == inEnd_) Fill();
  size_t n = std::min(into.size(), inEnd_ - inStart_);
  std::memcpy(into.data(), in_ + inStart_, n);
  inStart_ += n;
  return n;
}

void Line::PurgeInput() {
  while (ByteAvailable() && CarrierPresent()) inStart_ = inEnd_;
}

void Line::Write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t n = std::min(bytes.size(), sizes_.block - outLength_);
    std::memcpy(out_.get() + outLength_, bytes.data(), n);
    outLength_ += n;
    bytes = bytes.subspan(n);
    if (outLength_ == sizes_.block) Flush();
  }
}

void Line::Flush() {
  size_t done = 0;
  const size_t length = outLength_;
  // Time passes from here on: the far side may answer meanwhile. Callers
  // begin every wait with a Flush.
  deviceFoundEmpty_ = false;
  // Smaller writes than this wait for room on a paced line, so that a fast
  // line is not fed byte by byte; a slow line takes at most a tenth of a
  // second's worth.
  const int64_t minWrite = std::clamp<int64_t>(speed_ / 100, 16, 256);
  int64_t lastProgressUs = MonotonicUs();
  int64_t lastQueued = -1;
  // The buffer is empty afterwards, also when a wait unwinds (a stop): the
  // cancel that follows must not queue behind the unsent rest.
  struct EmptyOnExit {
    size_t& length;
    ~EmptyOnExit() { length = 0; }
  } empty{outLength_};
  while (done < length && outFd_ >= 0 && !hungUp_) {
    int64_t now = MonotonicUs();
    int64_t stalled = now - lastProgressUs;
    // A device that stalled before gets a second, not ten, each time.
    if (stalled > kStallLimitUs ||
        (stalled > kStoppingStallLimitUs && (outputStalled_ || StopOrLeavePending()))) {
      outputStalled_ = true;
      break;
    }
    size_t chunk = length - done;
    if (paced_) {
      int64_t queued = QueuedBytes(now);
      // A queue that shrinks is a line that moves, however slowly.
      if (queued < lastQueued) lastProgressUs = now;
      lastQueued = queued;
      int64_t room = sizes_.queueLimit - queued;
      int64_t wanted = std::min<int64_t>(static_cast<int64_t>(chunk), minWrite);
      if (room < wanted) {
        outputWait_->WaitForOutput(
            -1, now + std::clamp<int64_t>(ByteTimeUs(wanted - room), 200, kMaxOutputWaitUs));
        continue;
      }
      chunk = std::min<size_t>(chunk, static_cast<size_t>(room));
    }
    long n = WriteSome(out_.get() + done, chunk);
    if (n > 0) {
      done += static_cast<size_t>(n);
      lastProgressUs = now;
      outputStalled_ = false;
      if (paced_) lineFreeAtUs_ = std::max(lineFreeAtUs_, now) + ByteTimeUs(n);
      continue;
    }
    if (n < 0 && IsHangupError(errno)) {
      hungUp_ = true;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    // The device is full: wait for room (in real time, also with a fake
    // clock: only the line itself can make room).
    const short events = outputWait_->WaitForOutput(outFd_, now + kMaxOutputWaitUs);
    if ((events & (POLLERR | POLLNVAL)) != 0) hungUp_ = true;
  }
}

void Line::SetOutputWait(OutputWait* wait) { outputWait_ = wait ? wait : &PlainOutputWait(); }

void Line::Drain() {
  Flush();
  if (outFd_ < 0 || hungUp_) return;
  // Only a terminal's queue is waited for, where it can be seen: a socket
  // or a pipe delivers what it holds after close() as well, and a
  // pseudo-terminal has passed everything on.
  if (!isatty(outFd_) || OutputQueued() == kQueueUnknown) return;
  int64_t now = MonotonicUs();
  int64_t deadline = now + ByteTimeUs(QueuedBytes(now)) + 1'000'000;
  for (;;) {
    const int64_t queued = OutputQueued();
    if (queued <= 0) return;
    now = MonotonicUs();
    if (now >= deadline) break;
    int64_t step = speed_ > 0 ? ByteTimeUs(queued) : 20'000;
    outputWait_->WaitForOutput(-1, now + std::min<int64_t>({step, deadline - now, 20'000}));
  }
  // What could not leave in time would hold up close().
  tcflush(outFd_, TCOFLUSH);
}

}  // namespace quorlink
