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

void ProgramLoop::Pause(int ms) {
  PresentScreen(console_, true);
  (console_.clock ? *console_.clock : SystemClock()).Wait(ms);
}

}  // namespace quorlink
