/*
 * Runs the console against a fake backend and a clock that the tests move by hand, and counts the
 * presents and bells that reach the backend.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/test_terminal.h"

namespace quorlink {
namespace {

TEST(ConsoleTest, PresentScreenRedrawsAtMostThirtyTimesASecondUnlessForced) {
  FakeClock clock;
  FakeTerminal backend;
  Console console;
  console.backend = &backend;
  console.clock = &clock;
  PresentScreen(console);
  EXPECT_EQ(backend.presents, 1);
  for (int i = 0; i < 1000; ++i) PresentScreen(console);  // no time passed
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
  FakeTerminal backend;
  ScriptedKeyboard keyboard;
  keyboard.Press('O');
  Console console;
  console.backend = &backend;
  console.clock = &clock;
  console.keyboard = &keyboard;
  PresentScreen(console);
  // The clock stands still from here on, so the second present counted below cannot come from the
  // interval running out. Character 7 is the bell code, counted apart from the presents.
  WriteChar(console.screen, 7);
  EXPECT_EQ(WaitForKey(console), 'O');
  EXPECT_EQ(backend.presents, 2);
  EXPECT_EQ(backend.bells, 1);
}

}  // namespace
}  // namespace quorlink
