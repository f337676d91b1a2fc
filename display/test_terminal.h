// For tests: a terminal that shows nothing, so that the window behaves as
// on a real one (animations, no log lines), and counts the bells it rang.
#pragma once

#include "platform/console.h"

namespace quorlink {

class FakeTerminal : public ScreenBackend {
 public:
  bool IsTerminal() const override { return true; }
  void Present(TextScreen& screen) override {
    ++presents;
    bells += screen.pendingBells;
    screen.pendingBells = 0;
  }
  void Shutdown() override {}
  int presents = 0;
  int bells = 0;
};

}  // namespace quorlink
