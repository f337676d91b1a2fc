#include "platform/console.h"

namespace quorlink {

void PresentScreen(Console& console, bool force) {
  if (console.backend == nullptr) return;
  int64_t now = console.clock ? console.clock->NowMs() : 0;
  if (!force && now - console.lastPresentMs < kPresentIntervalMs) return;
  console.lastPresentMs = now;
  console.backend->Present(console.screen);
}

int WaitForKey(Console& console) {
  PresentScreen(console, true);
  return console.keyboard != nullptr ? console.keyboard->ReadKey() : kKeyEsc;
}

}  // namespace quorlink
