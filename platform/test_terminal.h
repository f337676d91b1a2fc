// For tests: a terminal that shows nothing, so that the program behaves as
// on a real one (animations, no log lines), and counts what it was asked
// to show and the bells it rang; and the characters a screen row holds.
#pragma once

#include <string>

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

// The characters of length cells from a row and column counted from 0.
inline std::string ScreenText(const TextScreen& s, int row, int column, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(CellAt(s, row, column + i).ch);
  return text;
}

}  // namespace quorlink
