#include "driver/program_loop.h"

#include <algorithm>

namespace quorlink {

namespace {

// A terminal that reads slowly takes a few kilobytes at a time.
constexpr int kUnsentRetryMs = 10;

}  // namespace

bool ProgramLoop::StopRequested() {
  Keyboard* keyboard = console_.keyboard;
  if (keyboard == nullptr || !keyboard->KeyWaiting()) return false;
  return keyboard->ReadKey() == kKeyEsc;   // other keys are dropped
}

WaitResult ProgramLoop::WaitForLine(SerialPort& port, int ms) {
  FlushOutput(port);
  if (ByteAvailable(port)) return WaitResult::kLineInput;
  if (port.hungUp) return WaitResult::kHangup;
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
    if (wake < 0 || wake >= left) return WaitForInput(port, left, keySpan, clock);
    WaitResult result = WaitForInput(port, std::max(wake, 1), keySpan, clock);
    if (result != WaitResult::kTimeout) return result;
  }
}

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
