#include "platform/console.h"

#include <gtest/gtest.h>

namespace quorlink {
namespace {

class CountingBackend : public ScreenBackend {
 public:
  bool IsTerminal() const override { return true; }
  void Present(TextScreen& screen) override {
    ++presents;
    bellsSeen += screen.pendingBells;
    screen.pendingBells = 0;
  }
  void Shutdown() override {}
  int presents = 0;
  int bellsSeen = 0;
};

TEST(ConsoleTest, PresentScreenRedrawsAtMostThirtyTimesASecondUnlessForced) {
  FakeClock clock;
  CountingBackend backend;
  Console console;
  console.backend = &backend;
  console.clock = &clock;
  PresentScreen(console);
  EXPECT_EQ(backend.presents, 1);
  for (int i = 0; i < 1000; ++i) PresentScreen(console);   // no time passed
  EXPECT_EQ(backend.presents, 1);
  clock.Advance(kPresentIntervalMs - 1);
  PresentScreen(console);
  EXPECT_EQ(backend.presents, 1);
  clock.Advance(1);
  PresentScreen(console);
  EXPECT_EQ(backend.presents, 2);
  PresentScreen(console, true);
  EXPECT_EQ(backend.presents, 3);
}

TEST(ConsoleTest, WaitForKeyShowsTheScreenBeforeWaiting) {
  FakeClock clock;
  CountingBackend backend;
  ScriptedKeyboard keyboard;
  keyboard.Press('O');
  Console console;
  console.backend = &backend;
  console.clock = &clock;
  console.keyboard = &keyboard;
  PresentScreen(console);
  WriteChar(console.screen, 7);
  EXPECT_EQ(WaitForKey(console), 'O');
  EXPECT_EQ(backend.presents, 2);
  EXPECT_EQ(backend.bellsSeen, 1);
}

}  // namespace
}  // namespace quorlink
