#include "driver/program_loop.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <span>

#include "platform/clock.h"

namespace quorlink {

namespace {

// A terminal that reads slowly takes a few kilobytes at a time.
constexpr int kUnsentRetryMs = 10;

// Polls the line and the keyboard's descriptors (a stop signal makes its
// pipe, one of them, readable) until one has input or ms pass on the clock.
WaitResult PollLineAndKeys(Line& line, int ms, std::span<const int> keyFds, Clock& clock) {
  const int64_t deadline = clock.NowMs() + std::max(ms, 0);
  pollfd fds[3];
  int count = 0;
  fds[count++] = {line.ReadFd(), POLLIN, 0};
  for (size_t i = 0; i < keyFds.size() && i < 2; ++i) fds[count++] = {keyFds[i], POLLIN, 0};
  for (;;) {
    int left = static_cast<int>(std::max<int64_t>(deadline - clock.NowMs(), 0));
    for (int i = 0; i < count; ++i) fds[i].revents = 0;
    int ready = clock.Poll(fds, count, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return WaitResult::kTimeout;
    if (fds[0].revents != 0) {
      // Readable, hung up or in error: the read tells which.
      if (line.Fill()) return WaitResult::kLineInput;
      if (line.HungUp()) return WaitResult::kHangup;
    }
    for (int i = 1; i < count; ++i)
      if (fds[i].revents != 0) return WaitResult::kKey;
    if (left == 0) return WaitResult::kTimeout;
  }
}

}  // namespace

bool ProgramLoop::StopRequested() {
  Keyboard* keyboard = console_.keyboard;
  if (keyboard == nullptr || !keyboard->KeyWaiting()) return false;
  if (keyboard->ReadKey() != kKeyEsc) return false;  // other keys are dropped
  stopSeen_ = true;
  return true;
}

// Sends buffered output first; returns at once when a byte already waits.
WaitResult ProgramLoop::WaitForLine(Line& line, int ms) {
  line.Flush();
  if (line.ByteAvailable()) return WaitResult::kLineInput;
  if (line.HungUp()) return WaitResult::kHangup;
  Keyboard* keyboard = console_.keyboard;
  if (keyboard && keyboard->KeyWaiting()) return WaitResult::kKey;
  int keyFds[2];
  int keys = keyboard ? keyboard->PollFds(keyFds) : 0;
  std::span<const int> keySpan(keyFds, static_cast<size_t>(keys));
  Clock& clock = console_.clock ? *console_.clock : SystemClock();
  // The wait wakes up for each frame of an animation that plays, and soon
  // again while the terminal has not taken all of the last update.
  const int64_t deadline = clock.NowMs() + std::max(ms, 0);
  for (;;) {
    PresentScreen(console_);
    int wake = NextFrameDueInMs(console_);
    if (console_.backend != nullptr && console_.backend->SendUnsent())
      wake = wake < 0 ? kUnsentRetryMs : std::min(wake, kUnsentRetryMs);
    int left = static_cast<int>(std::max<int64_t>(deadline - clock.NowMs(), 0));
    if (wake < 0 || wake >= left) return PollLineAndKeys(line, left, keySpan, clock);
    WaitResult result = PollLineAndKeys(line, std::max(wake, 1), keySpan, clock);
    if (result != WaitResult::kTimeout) return result;
  }
}

short ProgramLoop::WaitForOutput(int writeFd, int64_t untilUs) {
  if (!stopSeen_ && StopRequested()) throw TransferStopped{};
  PresentScreen(console_);
  Keyboard* keyboard = console_.keyboard;
  pollfd fds[3];
  int count = 0;
  fds[count++] = {writeFd, POLLOUT, 0};  // a negative descriptor is passed over
  int keyFds[2];
  for (int i = 0, n = keyboard ? keyboard->PollFds(keyFds) : 0; i < n; ++i)
    fds[count++] = {keyFds[i], POLLIN, 0};
  // Rounded up: a wait of less than a millisecond still waits. The line's
  // pacing and room come in real time, also with a fake clock.
  const int ms = static_cast<int>(std::max<int64_t>(untilUs - MonotonicUs() + 999, 0) / 1000);
  if (poll(fds, static_cast<nfds_t>(count), ms) <= 0) fds[0].revents = 0;
  if (!stopSeen_ && StopRequested()) throw TransferStopped{};
  return fds[0].revents;
}

void ProgramLoop::WaitForPrinter(LinePrinter& printer, int stallMs) {
  for (int fd; (fd = printer.PendingFd()) >= 0;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, stallMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !printer.SendPending()) return;  // stalled, or an error
  }
}

int64_t ProgramLoop::NowMs() { return (console_.clock ? *console_.clock : SystemClock()).NowMs(); }

bool ProgramLoop::Pause(int ms) {
  PresentScreen(console_, true);
  Clock& clock = console_.clock ? *console_.clock : SystemClock();
  Keyboard* keyboard = console_.keyboard;
  const int64_t end = clock.NowMs() + ms;
  for (;;) {
    if (StopRequested()) return false;
    int64_t left = end - clock.NowMs();
    if (left <= 0) return true;
    int keyFds[2];
    int keys = keyboard ? keyboard->PollFds(keyFds) : 0;
    if (keys == 0) {
      clock.Wait(static_cast<int>(left));
      continue;
    }
    pollfd fds[2];
    for (int i = 0; i < keys; ++i) fds[i] = {keyFds[i], POLLIN, 0};
    clock.Poll(fds, keys, static_cast<int>(left));
  }
}

}  // namespace quorlink
