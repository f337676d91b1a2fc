#include "driver/program_loop.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

namespace quorlink {

bool ProgramLoop::StopRequested() {
  Keyboard* keyboard = console_.keyboard;
  if (keyboard == nullptr || !keyboard->KeyWaiting()) return false;
  return keyboard->ReadKey() == kKeyEsc;   // other keys are dropped
}

// Sends buffered output first; returns at once when a byte already waits.
// A stop signal makes its pipe, one of the keyboard's descriptors,
// readable.
WaitResult ProgramLoop::WaitForLine(Line& line, int ms) {
  line.Flush();
  if (line.ByteAvailable()) return WaitResult::kLineInput;
  if (line.HungUp()) return WaitResult::kHangup;
  Keyboard* keyboard = console_.keyboard;
  if (keyboard && keyboard->KeyWaiting()) return WaitResult::kKey;
  PresentScreen(console_);

  Clock& clock = console_.clock ? *console_.clock : SystemClock();
  const int64_t deadline = clock.NowMs() + std::max(ms, 0);
  pollfd fds[3];
  int keyFds[2];
  int keys = keyboard ? keyboard->PollFds(keyFds) : 0;
  int count = 0;
  fds[count++] = {line.ReadFd(), POLLIN, 0};
  for (int i = 0; i < keys && i < 2; ++i) fds[count++] = {keyFds[i], POLLIN, 0};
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

void ProgramLoop::Pause(int ms) {
  PresentScreen(console_, true);
  (console_.clock ? *console_.clock : SystemClock()).Wait(ms);
}

}  // namespace quorlink
