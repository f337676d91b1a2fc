#include "driver/program_loop.h"

namespace quorlink {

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
  PresentScreen(console_);
  int keyFds[2];
  int keys = keyboard ? keyboard->PollFds(keyFds) : 0;
  Clock& clock = console_.clock ? *console_.clock : SystemClock();
  return WaitForInput(port, ms, std::span<const int>(keyFds, static_cast<size_t>(keys)), clock);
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
