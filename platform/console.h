// The console as the rest of the program sees it: the text screen, the
// back end that shows it, the keyboard, the clock and the speaker.
#pragma once

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "platform/text_screen.h"

namespace quorlink {

// Shows the text screen somewhere: a terminal, or nowhere.
class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  virtual bool IsTerminal() const = 0;
  // Brings the display up to date with the screen (changed cells only) and
  // sounds pending bells.
  virtual void Present(TextScreen& screen) = 0;
  // Leaves the display as it was found (alternate screen, modes, cursor).
  virtual void Shutdown() = 0;
};

// Keeps the screen in memory only; for pipes, files and tests.
class NullBackend : public ScreenBackend {
 public:
  bool IsTerminal() const override { return false; }
  void Present(TextScreen& screen) override { screen.pendingBells = 0; }
  void Shutdown() override {}
};

struct Console {
  TextScreen screen;
  ScreenBackend* backend = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  Speaker* speaker = nullptr;
  int64_t lastPresentMs = -1000000;
};

constexpr int kPresentIntervalMs = 33;   // about 30 redraws a second

// Shows the screen when the last redraw is older than the interval, or
// always with force (before waiting for a key, at exit).
void PresentScreen(Console& console, bool force = false);

// Shows the screen, then waits for a key and returns it (prompts).
int WaitForKey(Console& console);

}  // namespace quorlink
