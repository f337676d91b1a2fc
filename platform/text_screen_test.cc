#include "platform/text_screen.h"

#include <gtest/gtest.h>

#include "platform/test_terminal.h"

namespace quorlink {
namespace {

TEST(TextScreenTest, ColoursFollowThePcAttributeRules) {
  TextScreen s;
  s.attr = 0x80;          // blink set
  SetTextColor(s, 0x1E);  // only the low nibble counts; blink goes
  EXPECT_EQ(s.attr, 0x0E);
  SetTextBackground(s, 15);  // low three bits: 7
  EXPECT_EQ(s.attr, 0x7E);
  SetTextColor(s, 1);
  EXPECT_EQ(s.attr, 0x71);
}

TEST(TextScreenTest, ClearScreenBlanksInTheCurrentAttributeAndHomes) {
  TextScreen s;
  CellAt(s, 24, 79) = Cell{'x', 0x4E};
  MoveCursor(s, 10, 10);
  s.attr = 0x1F;
  ClearScreen(s);
  EXPECT_EQ(CellAt(s, 24, 79).ch, ' ');
  EXPECT_EQ(CellAt(s, 24, 79).attr, 0x1F);
  EXPECT_EQ(CellAt(s, 0, 0).attr, 0x1F);
  EXPECT_EQ(CursorColumn(s), 1);
  EXPECT_EQ(CursorRow(s), 1);
}

TEST(TextScreenTest, WritingPutsTextAtTheCursorAndBellTakesNoCell) {
  TextScreen s;
  ClearScreen(s);
  SetTextColor(s, 14);
  MoveCursor(s, 5, 3);
  WriteText(s,
            "ab\x07"
            "c");
  WriteText(s, "-42");
  EXPECT_EQ(ScreenText(s, 2, 4, 6), "abc-42");
  EXPECT_EQ(CellAt(s, 2, 4).attr, 0x0E);
  EXPECT_EQ(s.pendingBells, 1);
  EXPECT_EQ(CursorColumn(s), 11);
  WriteLineEnd(s);
  EXPECT_EQ(CursorColumn(s), 1);
  EXPECT_EQ(CursorRow(s), 4);
}

TEST(TextScreenTest, TextWrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
  TextScreen s;
  ClearScreen(s);
  CellAt(s, 10, 0) = Cell{'L', 7};   // left of the window
  CellAt(s, 12, 20) = Cell{'B', 7};  // below the window
  SetWindow(s, 3, 10, 8, 12);        // columns 3-8, rows 10-12 (from 1)
  WriteText(s, "first\nsecondXnext\nlast");
  // "secondX" wrapped after 6 columns; the last line end scrolled one row.
  EXPECT_EQ(ScreenText(s, 9, 2, 6), "second");
  EXPECT_EQ(ScreenText(s, 10, 2, 6), "Xnext ");
  EXPECT_EQ(ScreenText(s, 11, 2, 6), "last  ");
  EXPECT_EQ(CellAt(s, 10, 0).ch, 'L');
  EXPECT_EQ(CellAt(s, 12, 20).ch, 'B');
  EXPECT_EQ(CursorRow(s), 3);
  // Positions are relative to the window; outside it the cursor stays.
  EXPECT_EQ(CursorColumn(s), 5);
  MoveCursor(s, 7, 1);
  EXPECT_EQ(CursorColumn(s), 5);
  MoveCursor(s, 6, 3);
  EXPECT_EQ(CursorColumn(s), 6);
}

TEST(TextScreenTest, PaletteKeepsSixBitsAndIgnoresUnknownRegisters) {
  TextScreen s;
  SetPaletteRegister(s, 3, 0xFE);
  SetPaletteRegister(s, 16, 1);
  EXPECT_EQ(s.palette[3], 0x3E);
  EXPECT_EQ(s.palette[15], 63);
}

}  // namespace
}  // namespace quorlink
