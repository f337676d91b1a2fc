/*
 * Draws the status window into an in-memory console and compares the cells, attributes, palette
 * and cursor with the values expected for them. Data goes one way: the display functions write to
 * console.screen, and the tests read it back from there, mostly through the helpers that turn a
 * row into a string of letters. The order of calls matters: backend and clock are set first, then
 * InitStatusScreen, then the monochrome flag, then DrawStatusScreen, and ShowPortSettings last.
 * Rows and columns count from 0 in the cell helpers and the maps' indexes, but from 1 in Text and
 * the cursor functions.
 */
#include "display/status_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/screen_text.h"
#include "display/status_fields.h"
#include "display/status_window.h"
#include "platform/test_terminal.h"

namespace quorlink {
namespace {

// The window after DrawStatusScreen("Receive") and the port panel of
// COM1 at 19200 with "-H" and "-CD", on 22 December 2026. Characters:
// "." is the light shade, "#" the full block.
const char* const kWindowText[kScreenRows] = {
    "############################ Ostrevane ZMODEM 1.0 ##############################",
    "................................................................................",
    ".####################################...#####################################...",
    ".#      File Name:###################...##       File Count:#################...",
    ".#      File Size:                 ##...##  Files Remaining:               ##...",
    ".#  Bytes Xferred:                 ##...##       Byte Count:               ##...",
    ".#    File Blocks:                 ##...##  Bytes Remaining:               ##...",
    ".# Blocks Xferred:                 ##...##      Block Count:               ##...",
    ".#    Block Check:                 ##...## Blocks Remaining:               ##...",
    ".#    Error Count:                 ##...##       Efficiency:               ##...",
    ".#    Average CPS:                 ##...##    Transfer Time:               ##...",
    ".#     Last Frame:                 ##...##     Elapsed Time:               ##...",
    ".# Estimated Time:                 ##...##Transfer Progress: .............. #...",
    ".#   Elapsed Time:                 ##...#####################################...",
    ".#  File Progress: ................ #...........................................",
    ".####################################...........................................",
    ".................................................############################...",
    ".................................................##          Port:#COM1######...",
    ".#############################################...##     Baud Rate: 19200   ##...",
    ".#  Last Message:                            #...##  Flow Control: Hardware##...",
    ".# Transfer Mode: ZMODEM Receive             #...##Carrier Detect:#On########...",
    ".#############################################...############################...",
    "................................................................................",
    "................................................................................",
    "#12/22/26###################Press Escape to abort###############################"};

// Attributes in the colour set: B backdrop 0x0B, R bar blocks 0x0F, T bar
// text 0x70, E the red "Esc" 0x74, F frames 0x77, S shadows 0x00, I panel
// insides 0x22, L labels 0x21, V values 0x23.
const char* const kColourAttributes[kScreenRows] = {
    "RRRRRRRRRRRRRRRRRRRRRRRRRRRRTTTTTTTTTTTTTTTTTTTTTTRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR",
    "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB",
    "BFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBBBFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBBB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFILLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLFSSB",
    "BFLLLLLLLLLLLLLLLLIIIIIIIIIIIIIIIIIIFSSBFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFSSB",
    "BFLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLFSSBBBSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSB",
    "BFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFSSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB",
    "BBBSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSBBBBBBBBBBFFFFFFFFFFFFFFFFFFFFFFFFFFFFBBB",
    "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBFILLLLLLLLLLLLLLLIVVVVIIIIIFSSB",
    "BFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBBBFILLLLLLLLLLLLLLLIVVVVVIIIIFSSB",
    "BFLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLFSSBFILLLLLLLLLLLLLLLIVVVVVVVVIFSSB",
    "BFLLLLLLLLLLLLLLLLVVVVVVVVVVVVVVLLLLLLLLLLLLLFSSBFILLLLLLLLLLLLLLLIVVIIIIIIIFSSB",
    "BFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFSSBFFFFFFFFFFFFFFFFFFFFFFFFFFFFSSB",
    "BBBSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSBBBSSSSSSSSSSSSSSSSSSSSSSSSSSSSB",
    "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB",
    "RTTTTTTTTRRRRRRRRRRRRRRRRRRRTTTTTTEEETTTTTTTTTTTTRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR"};

// Attributes in the monochrome set: 7 plain 0x07, 0 black 0x00, T bar text
// 0x70, F frames 0x77, L labels 0x0F.
const char* const kMonochromeAttributes[kScreenRows] = {
    "7777777777777777777777777777TTTTTTTTTTTTTTTTTTTTTT777777777777777777777777777777",
    "77777777777777777777777777777777777777777777777777777777777777777777777777777777",
    "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF777FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF777",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLL0000000000000000F007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007F0LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLF007",
    "7FLLLLLLLLLLLLLLLL000000000000000000F007FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF007",
    "7FLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLF0077700000000000000000000000000000000000007",
    "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0077777777777777777777777777777777777777777",
    "7770000000000000000000000000000000000007777777777FFFFFFFFFFFFFFFFFFFFFFFFFFFF777",
    "7777777777777777777777777777777777777777777777777F0LLLLLLLLLLLLLLL0777700000F007",
    "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF777F0LLLLLLLLLLLLLLL0777770000F007",
    "7FLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLF007F0LLLLLLLLLLLLLLL0777777770F007",
    "7FLLLLLLLLLLLLLLLL77777777777777LLLLLLLLLLLLLF007F0LLLLLLLLLLLLLLL0770000000F007",
    "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF007FFFFFFFFFFFFFFFFFFFFFFFFFFFF007",
    "77700000000000000000000000000000000000000000000077700000000000000000000000000007",
    "77777777777777777777777777777777777777777777777777777777777777777777777777777777",
    "7TTTTTTTT7777777777777777777TTTTTTTTTTTTTTTTTTTTT7777777777777777777777777777777"};

// Folds a screen byte into the alphabet of kWindowText. Printable ASCII stands for itself, so the
// real dot in the title's "1.0" and a light shade both come out as "."; the attribute maps tell
// such cells apart. Other bytes become "?", which the map does not contain, so an unexpected
// character fails the comparison.
char Glyph(uint8_t ch) {
  if (ch == 176) return '.';
  if (ch == 219) return '#';
  return ch >= 32 && ch < 127 ? static_cast<char>(ch) : '?';
}

// The high digit of an attribute is the background and the low digit the foreground: labels have
// labelFg 1 on labelBg 2, which gives 0x21 and the letter L. An attribute outside the list gives
// "?", which no row of the map holds, so a wrong colour cannot pass as a known one.
char ColourClass(uint8_t attr) {
  switch (attr) {
    case 0x0B:
      return 'B';
    case 0x0F:
      return 'R';
    case 0x70:
      return 'T';
    case 0x74:
      return 'E';
    case 0x77:
      return 'F';
    case 0x00:
      return 'S';
    case 0x22:
      return 'I';
    case 0x21:
      return 'L';
    case 0x23:
      return 'V';
    default:
      return '?';
  }
}

// Fewer letters are needed than in colour, because several parts share an attribute here:
// backdrop, bar blocks and values are all 0x07, shadows and panel insides are both 0x00, and "Esc"
// has the same 0x70 as the text around it.
char MonochromeClass(uint8_t attr) {
  switch (attr) {
    case 0x07:
      return '7';
    case 0x00:
      return '0';
    case 0x70:
      return 'T';
    case 0x77:
      return 'F';
    case 0x0F:
      return 'L';
    default:
      return '?';
  }
}

// Takes the row counted from 0, as CellAt does, and gives one character per column, so a position
// in the string is also the cell's column.
std::string RowText(const TextScreen& s, int row) {
  std::string text;
  for (int column = 0; column < kScreenColumns; ++column) text += Glyph(CellAt(s, row, column).ch);
  return text;
}

// The classifier is passed in so that one loop serves both colour sets; it has to be the one that
// belongs to the map compared against, as the two give different letters for the same attribute.
std::string RowAttributes(const TextScreen& s, int row, char (*classOf)(uint8_t)) {
  std::string text;
  for (int column = 0; column < kScreenColumns; ++column)
    text += classOf(CellAt(s, row, column).attr);
  return text;
}

// Gives every test its own console, clock and display. A test that needs another backend or clock
// replaces the pointer in console, which the display reaches through d.console.
struct StatusScreenTest : ::testing::Test {
  StatusScreenTest() {
    // DrawStatusScreen reads the date through console.clock and presents through the console, so
    // both pointers must be in place before a test draws.
    console.backend = &null;
    console.clock = &clock;
    // Stores the console's address in d and takes the still untouched screen as the one to
    // restore. A test that prepares its own start-up screen has to call this again afterwards.
    InitStatusScreen(d, console);
  }
  void DrawReceiveWindow() {
    DrawStatusScreen(d, "Receive");
    // Flow mode 4 is the one value shown as "Hardware", and true gives "On", as the port panel of
    // kWindowText expects.
    ShowPortSettings(d, "COM1", 19200, 4, true);
  }
  // Text on the screen from a column and row counted from 1.
  std::string Text(int column, int row, int length) const {
    // Callers give the column first, while ScreenText takes the row first and counts from 0:
    // Text(68, 18, 4) reads row 17 from column 67.
    return ScreenText(console.screen, row - 1, column - 1, length);
  }

  // The order of these members matters: console points to null and clock, and d points to console.
  // Members are destroyed in reverse order, so what is pointed to outlives its user.
  NullBackend null;
  FakeClock clock;
  Console console;
  StatusDisplay d;
};

TEST_F(StatusScreenTest, ColourWindowMatchesTheScreenMap) {
  DrawReceiveWindow();
  for (int row = 0; row < kScreenRows; ++row) {
    SCOPED_TRACE(::testing::Message() << "row " << row + 1);
    EXPECT_EQ(RowText(console.screen, row), kWindowText[row]);
    EXPECT_EQ(RowAttributes(console.screen, row, ColourClass), kColourAttributes[row]);
  }
  // Labels full red and values light yellow on dark red, frames white.
  const uint8_t* p = console.screen.palette;
  // DrawStatusScreen changes these five registers in colour mode, and no others.
  EXPECT_EQ(p[1], 36);
  EXPECT_EQ(p[2], 32);
  EXPECT_EQ(p[3], 62);
  EXPECT_EQ(p[7], 63);
  EXPECT_EQ(p[11], 13);
  // 0x23 is textFg 3 on textBg 2. ShowPortSettings sets the foreground alone and relies on the
  // background that DrawStatusScreen left behind.
  EXPECT_EQ(console.screen.attr, 0x23);  // values' colours stay current
  // InitStatusScreen clears this flag with the rest of the stats, so a true value here shows that
  // DrawStatusScreen set it.
  EXPECT_TRUE(d.stats.firstFilePending);
}

// A terminal of 24 rows leaves the spare row out: it must hold nothing but
// the backdrop, in both colour sets, and after every field has been filled.
TEST_F(StatusScreenTest, SpareRowHoldsOnlyTheBackdrop) {
  for (bool monochrome : {false, true}) {
    InitStatusScreen(d, console);
    // This must stand between the two calls around it: InitStatusScreen sets the flag back to
    // false, and DrawStatusScreen chooses the scheme by it.
    d.monochrome = monochrome;
    DrawReceiveWindow();
    ShowMessage(d, "Receiving...");
    ShowFileName(d, "LETTER.TEX");
    ShowFileSize(d, 12345);
    ShowProgress(d, 6000);
    for (int column = 0; column < kScreenColumns; ++column) {
      // The lowest panels end at row 21 counted from 0 and their shadows at row 22, so row 23 is
      // the first one free of them. A panel moved or grown by one row downwards would fail here.
      const Cell& cell = CellAt(console.screen, kSpareRow, column);
      EXPECT_EQ(cell.ch, kLightShade) << "column " << column;
      EXPECT_EQ(cell.attr, d.scheme.backdropAttr) << "column " << column;
    }
  }
}

TEST_F(StatusScreenTest, MonochromeWindowKeepsThePalette) {
  // A screen nobody has drawn on, kept as the reference for the palette, which monochrome drawing
  // must leave as it was.
  const TextScreen fresh;
  d.monochrome = true;
  DrawReceiveWindow();
  for (int row = 0; row < kScreenRows; ++row) {
    SCOPED_TRACE(::testing::Message() << "row " << row + 1);
    EXPECT_EQ(RowText(console.screen, row), kWindowText[row]);
    EXPECT_EQ(RowAttributes(console.screen, row, MonochromeClass), kMonochromeAttributes[row]);
  }
  for (int reg = 0; reg < 16; ++reg) EXPECT_EQ(console.screen.palette[reg], fresh.palette[reg]);
  EXPECT_EQ(console.screen.attr, 0x07);
}

TEST_F(StatusScreenTest, SendModeAndOtherPortSettings) {
  struct Case {
    uint8_t flowMode;
    bool carrier;
    const char* flow;
    const char* cd;
  };
  // Mode 1 shows that any value but 4 reads as "None", not just 0. The padding checks all eight
  // value cells, which are spaces in row 20 once the value's blank cells are put back.
  const Case cases[] = {{0, false, "None    ", "Off"}, {1, true, "None    ", "On"}};
  for (const Case& c : cases) {
    DrawStatusScreen(d, "Send");
    ShowPortSettings(d, "COM4", 115200, c.flowMode, c.carrier);
    EXPECT_EQ(Text(19, 21, 12), "ZMODEM Send ");
    EXPECT_EQ(Text(68, 18, 4), "COM4");
    EXPECT_EQ(Text(68, 19, 6), "115200");
    EXPECT_EQ(Text(68, 20, 8), c.flow);
    // Row 21 lies on the lower edge of the inner box, where the cells behind the value are blocks
    // instead of spaces, so the comparison stops at the value's own length.
    EXPECT_EQ(Text(68, 21, static_cast<int>(std::strlen(c.cd))), c.cd);
    EXPECT_EQ(d.stats.linkBaud, 115200.0);
  }
}

// A long name keeps both ends (a peer's port, a by-id name's "port0"); what
// a shorter value leaves of a longer one is FieldsRewrite's business.
TEST_F(StatusScreenTest, LongPortNamesLoseTheirMiddle) {
  DrawStatusScreen(d, "Send");
  ShowPortSettings(d, "serial/by-id/usb-FTDI_FT232R-if00", 0, 4, true);
  // Eight cells hold three characters from the front, the "~" and four from the end: "ser" + "~" +
  // "if00".
  EXPECT_EQ(Text(68, 18, 8), "ser~if00");
  ShowPortSettings(d, "127.0.0.1:5000", 38400, 0, false);
  EXPECT_EQ(Text(68, 18, 8), "127~5000");
  ShowPortSettings(d, "ttyUSB10", 38400, 0, false);
  // Exactly eight characters fit and stay whole, without a mark.
  EXPECT_EQ(Text(68, 18, 8), "ttyUSB10");
  // The value fills columns 67 to 74 counted from 0, so 75 is the first cell after it, on the
  // right edge of the inner box.
  EXPECT_EQ(CellAt(console.screen, 17, 75).ch, 219);  // the frame stays
}

TEST_F(StatusScreenTest, DateWithTheShortYear) {
  struct Case {
    int year, month, day;
    const char* shown;
  };
  // The year is written without a leading zero: 2005 - 2000 gives "5", and the eighth cell still
  // shows the bar's block. Years before 2000 have 1900 taken off, so 1999 gives "99".
  const Case cases[] = {{2005, 3, 5, "03/05/5#"},
                        {1999, 12, 31, "12/31/99"},
                        {2026, 12, 22, "12/22/26"},
                        {2000, 1, 1, "01/01/0#"}};
  for (const Case& c : cases) {
    FakeClock dated({c.year, c.month, c.day, 9, 0, 0, 0});
    console.clock = &dated;
    // ReadClock keeps its last date while the clock's address and millisecond are unchanged, which
    // a new clock on the same stack slot could match. Initialising again clears timeSource, so
    // each case reads its own date.
    InitStatusScreen(d, console);
    DrawStatusScreen(d, "Receive");
    // Row 24 and offset 1, both counted from 0, are column 2 of row 25, where ShowDateOf starts.
    EXPECT_EQ(RowText(console.screen, 24).substr(1, 8), c.shown);
  }
}

// Keeps every screen it was given to show.
class FrameTerminal : public FakeTerminal {
 public:
  void Present(TextScreen& screen) override {
    FakeTerminal::Present(screen);
    // The cells are copied, so drawing on the screen later does not change a frame already kept.
    frames.push_back(screen.video);
  }
  std::vector<ScreenCells> frames;
};

// A cell counts once, whether its character, its attribute or both differ. The result runs from 0
// for equal screens to 2000, all 25 rows of 80 cells.
int CellsDiffering(const ScreenCells& a, const ScreenCells& b) {
  int count = 0;
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i)
    count += a.cell[i].ch != b.cell[i].ch || a.cell[i].attr != b.cell[i].attr;
  return count;
}

// The panels open with their animation on a terminal, but drawing the
// window waits for nothing: the redraws play the frames as time passes.
TEST_F(StatusScreenTest, PanelsOpenWithTheirAnimationPlayedByTheRedraws) {
  FrameTerminal terminal;
  console.backend = &terminal;
  DrawReceiveWindow();
  // The fake clock adds up the waits asked of it, so zero proves that drawing did not sleep
  // through the box delays.
  EXPECT_EQ(clock.totalWaitedMs(), 0);
  for (int row = 0; row < kScreenRows; ++row)
    EXPECT_EQ(RowText(console.screen, row), kWindowText[row]);
  // 17 + 16 steps for the file panel, 21 for the message panel, 17 + 16
  // for the batch panel and 13 + 12 for the port panel, 11 ms each.
  ASSERT_NE(console.animation, nullptr);
  int totalMs = 0;
  for (const ScreenAnimation::Step& step : console.animation->steps) totalMs += step.delayMs;
  // The steps add up to 33 + 21 + 33 + 25 = 112, which makes 1232 ms.
  EXPECT_EQ(totalMs, 112 * 11);

  // Each redraw shows a frame closer to the window; the last one is the
  // screen itself, with the port settings written after the window.
  const ScreenCells window = console.screen.video;
  // Drops what was presented while the window was being drawn, so that frames[0] is the first
  // redraw of the loop below.
  terminal.frames.clear();
  // Runs one interval beyond the animation's length, so the last redraw comes after its end and
  // shows the finished window.
  for (int ms = 0; ms <= totalMs + kPresentIntervalMs; ms += kPresentIntervalMs) {
    PresentScreen(console);
    clock.Advance(kPresentIntervalMs);
  }
  EXPECT_EQ(console.animation, nullptr);
  // The loop makes two redraws more than this quotient, which leaves room for two that present
  // nothing. It is an ASSERT because frames[0] is read next.
  ASSERT_GE(terminal.frames.size(), static_cast<size_t>(totalMs / kPresentIntervalMs));
  int before = CellsDiffering(terminal.frames[0], window);
  // More than half of the 2000 cells must still differ.
  EXPECT_GT(before, 1000) << "the first frame already shows the window";
  for (size_t i = 1; i < terminal.frames.size(); ++i) {
    int now = CellsDiffering(terminal.frames[i], window);
    EXPECT_LE(now, before + 200) << "frame " << i;  // a growing frame may cover a label
    before = now;
  }
  EXPECT_EQ(CellsDiffering(terminal.frames.back(), window), 0);
}

TEST_F(StatusScreenTest, ForcedRedrawOrAFileEndsTheAnimationAtOnce) {
  FrameTerminal terminal;
  console.backend = &terminal;
  for (bool byFile : {false, true}) {
    SCOPED_TRACE(byFile ? "file" : "forced");
    DrawReceiveWindow();
    // Drawing again starts a new animation, so the second pass does not depend on the first, which
    // has already ended its own.
    ASSERT_NE(console.animation, nullptr);
    if (byFile) {
      StatusWindow window(d);
      window.FileStarted("LETTER.TEX", 1000, 0);
      clock.Advance(kPresentIntervalMs);
      // This redraw is not forced, so here it is the started file that is put to the test, not the
      // force flag of the other branch.
      PresentScreen(console);
    } else {
      PresentScreen(console, true);
    }
    EXPECT_EQ(console.animation, nullptr);
    EXPECT_EQ(CellsDiffering(terminal.frames.back(), console.screen.video), 0);
  }
}

TEST_F(StatusScreenTest, RestorePutsBackScreenCursorColoursAndPalette) {
  struct Case {
    bool monochrome;
  };
  for (Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.monochrome ? "monochrome" : "colour");
    // A new terminal for each case starts its bell count afresh, so the check for one bell holds
    // in both.
    FakeTerminal terminal;
    console.backend = &terminal;
    TextScreen& s = console.screen;
    ClearScreen(s);
    WriteText(s, "$ quorlink rz\r\n");
    MoveCursor(s, 3, 2);
    // A colour that neither set uses for the window, so a restored 0x1E cannot be left over from
    // drawing.
    s.attr = 0x1E;
    s.palette[1] = 9;  // whatever the terminal had before
    // The start-up cells are saved by this call, but the cursor, the attribute and the text window
    // by DrawStatusScreen. The screen must therefore be prepared before this line and left alone
    // until the window is drawn.
    InitStatusScreen(d, console);
    const ScreenCells startUp = s.video;
    d.monochrome = c.monochrome;
    DrawReceiveWindow();
    RestoreScreen(d);
    EXPECT_EQ(0, std::memcmp(&s.video, &startUp, sizeof startUp));
    EXPECT_EQ(CursorColumn(s), 3);
    EXPECT_EQ(CursorRow(s), 2);
    EXPECT_EQ(s.attr, 0x1E);
    // RestoreScreen writes character 7 and then forces a redraw; together they must ring the bell
    // once, not twice.
    EXPECT_EQ(terminal.bells, 1);
    // The colour set puts the default palette back; "-M" never touched it.
    EXPECT_EQ(s.palette[1], c.monochrome ? 9 : 1);
    // Drawing never sets register 6, and the default palette has the same 20 in it, so both cases
    // agree here.
    EXPECT_EQ(s.palette[6], 20);
  }
}

TEST_F(StatusScreenTest, TicksComeFromTheClock) {
  int32_t start = ReadTicks(d);
  EXPECT_EQ(start, TickCount(clock));
  // Ten seconds at about 18.2 ticks a second make 182. Moving the clock also gets past the cache
  // in ReadClock, which would return the old count within the same millisecond.
  clock.Advance(10000);
  EXPECT_EQ(ReadTicks(d) - start, 182);
}

}  // namespace
}  // namespace quorlink
