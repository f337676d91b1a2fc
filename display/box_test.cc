#include "display/box.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/test_terminal.h"

namespace quorlink {
namespace {

// Keeps a copy of the screen at every wait: one per animation step.
class StepClock : public FakeClock {
 public:
  explicit StepClock(Console& c) : console_(c) {}
  void Wait(int ms) override {
    waits.push_back(ms);
    frames.push_back(console_.screen.video);
    FakeClock::Wait(ms);
  }
  std::vector<int> waits;
  std::vector<ScreenCells> frames;

 private:
  Console& console_;
};

struct BoxTest : ::testing::Test {
  BoxTest() {
    console.backend = &terminal;
    console.clock = &clock;
    // A background where every cell differs, to see what was touched.
    for (int row = 0; row < kScreenRows; ++row)
      for (int column = 0; column < kScreenColumns; ++column)
        CellAt(console.screen, row, column) =
            Cell{static_cast<uint8_t>('A' + (row + column) % 26), static_cast<uint8_t>(0x17)};
    before = console.screen.video;
  }
  Cell Before(int row, int column) const { return before.cell[row * kScreenColumns + column]; }

  FakeTerminal terminal;
  Console console;
  StepClock clock{console};
  ScreenCells before;
};

bool Inside(int row, int column, int top, int left, int bottom, int right) {
  return row >= top && row <= bottom && column >= left && column <= right;
}

bool InShadow(int row, int column, int top, int left, int bottom, int right) {
  return (row >= top + 1 && row <= bottom && (column == right + 1 || column == right + 2)) ||
         (row == bottom + 1 && column >= left + 2 && column <= right + 2);
}

// Checks the whole screen: the box, its shadow, and nothing else touched.
void ExpectFinalBox(const BoxTest& t, const TextScreen& s, int top, int left, int bottom, int right,
                    uint8_t attr, bool shadow) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const Cell& cell = CellAt(s, row, column);
      SCOPED_TRACE(::testing::Message() << "row " << row << " column " << column);
      if (Inside(row, column, top, left, bottom, right)) {
        bool border = row == top || row == bottom || column == left || column == right;
        EXPECT_EQ(cell.ch, border ? 219 : 32);
        EXPECT_EQ(cell.attr, attr);
      } else if (shadow && InShadow(row, column, top, left, bottom, right)) {
        EXPECT_EQ(cell.ch, t.Before(row, column).ch);
        EXPECT_EQ(cell.attr, 0);
      } else {
        EXPECT_EQ(cell.ch, t.Before(row, column).ch);
        EXPECT_EQ(cell.attr, t.Before(row, column).attr);
      }
    }
  }
}

TEST_F(BoxTest, ShadowBoxLeavesBoxAndShadowOverTheOldScreen) {
  ExplodeShadowBox(console, 13, 15, 17, 60, 0x4E, 11);
  ExpectFinalBox(*this, console.screen, 13, 15, 17, 60, 0x4E, true);
  EXPECT_EQ(clock.waits.size(), 22u);
  EXPECT_EQ(clock.totalWaitedMs(), 242);
  // The steps are shown as they come, as often as the redraw rate allows.
  EXPECT_GE(terminal.presents, 242 / kPresentIntervalMs);
}

TEST_F(BoxTest, PlainBoxTouchesNothingOutsideItsRectangle) {
  ExplodeBox(console, 13, 15, 17, 60, 0x4E, 11);
  ExpectFinalBox(*this, console.screen, 13, 15, 17, 60, 0x4E, false);
  EXPECT_EQ(clock.waits.size(), 22u);
}

TEST_F(BoxTest, GrowsFromAThreeByThreeFrameOneCellPerSideAndStep) {
  ExplodeBox(console, 13, 15, 17, 60, 0x4E, 11);
  ASSERT_GE(clock.frames.size(), 3u);
  auto frameShows = [](const ScreenCells& cells, int top, int left, int bottom, int right) {
    TextScreen s;
    s.video = cells;
    return CellAt(s, top, left).ch == 219 && CellAt(s, bottom, right).ch == 219 &&
           CellAt(s, top, left).attr == 0x4E && CellAt(s, top, left - 1).attr != 0x4E &&
           CellAt(s, top - 1, left).attr != 0x4E && CellAt(s, bottom, right + 1).attr != 0x4E;
  };
  EXPECT_TRUE(frameShows(clock.frames[0], 14, 36, 16, 38));
  EXPECT_TRUE(frameShows(clock.frames[1], 13, 35, 17, 39));
  // The height is reached: from now on only the sides move.
  EXPECT_TRUE(frameShows(clock.frames[2], 13, 34, 17, 40));
}

TEST_F(BoxTest, StepsAreTheLongestMoveOfASide) {
  struct Case {
    int top, left, bottom, right;
    size_t steps;
  };
  const Case cases[] = {
      {0, 0, 2, 2, 1},       // the start frame is already the box
      {2, 1, 15, 36, 17},    // the file panel's frame
      {0, 0, 2, 79, 39},     // wide and low
      {0, 0, 24, 2, 11},     // tall and narrow
      {16, 49, 21, 76, 13},  // even height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.top << "," << c.left << "," << c.bottom << "," << c.right);
    clock.waits.clear();
    ExplodeBox(console, c.top, c.left, c.bottom, c.right, 0x22, 11);
    EXPECT_EQ(clock.waits.size(), c.steps);
    for (int ms : clock.waits) EXPECT_EQ(ms, 11);
  }
}

TEST_F(BoxTest, ShadowAtTheScreenEdgeIsCutOffNotWrapped) {
  // Column 80 of a row is column 0 of the next row in screen memory, and
  // row 25 lies past its end.
  ExplodeShadowBox(console, 22, 70, 24, 79, 0x4E, 0);
  ExpectFinalBox(*this, console.screen, 22, 70, 24, 79, 0x4E, false);
  EXPECT_EQ(console.screen.attr, 0x07);
  EXPECT_EQ(console.screen.cursorColumn, 1);
}

TEST(BoxHeadless, DrawsAtOnceWithoutATerminal) {
  NullBackend null;
  FakeClock clock;
  Console console;
  console.backend = &null;
  console.clock = &clock;
  ExplodeShadowBox(console, 13, 15, 17, 60, 0x4E, 11);
  EXPECT_EQ(clock.totalWaitedMs(), 0);
  EXPECT_EQ(CellAt(console.screen, 13, 15).ch, 219);
  EXPECT_EQ(CellAt(console.screen, 18, 62).attr, 0);
}

TEST(Cursor, HiddenAndNormalShapes) {
  Console console;
  HideCursor(console);
  EXPECT_EQ(console.screen.cursorShape, 0x2000);
  NormalCursor(console);
  EXPECT_EQ(console.screen.cursorShape, 0x0607);
}

}  // namespace
}  // namespace quorlink
