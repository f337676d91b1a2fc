#include "display/status_fields.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "display/status_log.h"
#include "display/status_window.h"
#include "platform/cp437.h"
#include "platform/test_terminal.h"

namespace quorlink {
namespace {

// The window drawn in the colour set on a 2400 bit/s line, without a
// terminal; log lines go to a pipe instead of standard error.
struct FieldsTest : ::testing::Test {
  explicit FieldsTest(LocalDateTime start = {2026, 12, 22, 10, 0, 0, 0}) : clock(start) {
    console.backend = &null;
    console.clock = &clock;
    InitStatusScreen(d, console);
    DrawStatusScreen(d, "Receive");
    ShowPortSettings(d, "COM1", 2400, 0, false);
    EXPECT_EQ(pipe2(logPipe, O_NONBLOCK), 0);
  }
  ~FieldsTest() override {
    close(logPipe[0]);
    close(logPipe[1]);
  }

  // Text on the screen from a column and row counted from 1.
  std::string Text(int column, int row, int length) const {
    return ScreenText(console.screen, row - 1, column - 1, length);
  }
  uint8_t Attr(int column, int row) const {
    return CellAt(console.screen, row - 1, column - 1).attr;
  }
  // A bar as "#" for filled and "." for empty cells.
  std::string Bar(int column, int row, int cells) const {
    std::string bar;
    for (char c : Text(column, row, cells))
      bar += c == static_cast<char>(219) ? '#' : c == static_cast<char>(176) ? '.' : '?';
    return bar;
  }
  std::string Log() {
    char buffer[4096];
    ssize_t n = read(logPipe[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, n) : std::string();
  }
  void StartFile(std::string_view name, int64_t size) {
    ShowFileName(d, name);
    ShowFileSize(d, size);
  }

  NullBackend null;
  FakeClock clock;
  Console console;
  StatusDisplay d;
  int logPipe[2] = {-1, -1};
};

// The file panel's value fields are 17 cells wide, the batch panel's 10.
std::string File(const char* value) { return std::string(value).append(17 - strlen(value), ' '); }
std::string Batch(const char* value) { return std::string(value).append(10 - strlen(value), ' '); }

TEST_F(FieldsTest, DurationsOnTheEstimatedAndTransferTimes) {
  // At 10 bit/s each byte takes one second on the line.
  struct Case {
    int64_t seconds;
    const char* shown;
  };
  const Case cases[] = {
      {0, "00:00:01"},         {59, "00:00:59"},
      {60, "00:01:01"},        {3599, "00:59:59"},
      {3600, "01:00:01"},      {3661, "01:01:01"},
      {90061, "25:01:01"},     {-30, "00:00:01"},
      {7200000, "2000:00:01"}, {int64_t{1} << 40, "9999:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    ShowEstimatedTime(d, c.seconds, 10);
    EXPECT_EQ(Text(20, 13, 10), Batch(c.shown));
    ShowTransferTime(d, c.seconds, 10);
    EXPECT_EQ(Text(62, 11, 10), Batch(c.shown));
  }
  ShowEstimatedTime(d, 12345, 2400);  // 51.44 s
  EXPECT_EQ(Text(20, 13, 10), Batch("00:00:51"));
}

TEST_F(FieldsTest, NoLineSpeedLeavesTheTimesAlone) {
  ShowEstimatedTime(d, 12345, 2400);
  ShowTransferTime(d, 12345, 2400);
  ShowEstimatedTime(d, 100, 0);
  ShowTransferTime(d, 100, -9600);
  EXPECT_EQ(Text(20, 13, 8), "00:00:51");
  EXPECT_EQ(Text(62, 11, 8), "00:00:51");
}

struct ClockCase {
  int hour, minute;
  const char* shown;
};

class ClockTest : public FieldsTest, public ::testing::WithParamInterface<ClockCase> {
 public:
  ClockTest() : FieldsTest({2026, 12, 22, GetParam().hour, GetParam().minute, 0, 0}) {}
};

TEST_P(ClockTest, TwelveHourClockEndsAtColumn79) {
  ShowMessage(d, "Sending ZRINIT...");
  EXPECT_EQ(Text(72, 25, 8), GetParam().shown);
  EXPECT_EQ(Text(80, 25, 1), "\xDB");
  EXPECT_EQ(Attr(72, 25), 0x70);         // black on the bar
  EXPECT_EQ(console.screen.attr, 0x23);  // and back to the values' colours
}

INSTANTIATE_TEST_SUITE_P(
    Times, ClockTest,
    ::testing::Values(ClockCase{0, 5, "12:05 am"}, ClockCase{9, 30, " 9:30 am"},
                      ClockCase{10, 0, "10:00 am"}, ClockCase{12, 0, "12:00 pm"},
                      ClockCase{12, 59, "12:59 pm"}, ClockCase{13, 7, " 1:07 pm"},
                      ClockCase{21, 45, " 9:45 pm"}, ClockCase{23, 59, "11:59 pm"}));

TEST_F(FieldsTest, MessagesAreCutAndPaddedToTheirField) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::string exact = "Getting File Information...";  // 27 characters
  const Case cases[] = {
      {exact, exact},
      {"Unable to create VERYLONG.TXT", "Unable to create VERYLONG.T"},
      {"", std::string(27, ' ')},
      {"TIMEOUT", "TIMEOUT" + std::string(20, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShowMessage(d, c.text);
    EXPECT_EQ(Text(19, 20, 27), c.shown);
    EXPECT_EQ(Text(46, 20, 1), "\xDB");  // the frame beside the field
  }
}

TEST_F(FieldsTest, BellInAMessageRingsAndTakesNoCell) {
  ShowMessage(d, std::string(27, 'x'));
  ShowMessage(d, "Disk full\a");
  EXPECT_EQ(console.screen.pendingBells, 1);
  // Ten characters of which one took no cell: 16 blanks, then the old "x".
  EXPECT_EQ(Text(19, 20, 27), "Disk full" + std::string(17, ' ') + "x");
}

TEST_F(FieldsTest, ControlCharactersShowAsGlyphsInPlace) {
  ShowFileName(d, "A\r\nB");
  EXPECT_EQ(Text(20, 4, 4), "A\r\nB");
  EXPECT_EQ(Text(3, 5, 16), "      File Size:");
  // A bell in a received name is a glyph too, not a ring.
  ShowFileName(d, "\aB.C");
  EXPECT_EQ(Text(20, 4, 5), "\aB.C ");
  EXPECT_EQ(console.screen.pendingBells, 0);
}

// The glyphs of cells as a terminal shows them, as UTF-8.
std::string Shown(const std::string& cells) { return Cp437ToUtf8(cells); }

// Names as they come: the field holds 14 characters, whatever their bytes,
// then blanks to its 17 cells.
TEST_F(FieldsTest, FileNamesShowTheirCharactersCutToTheFieldInCells) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"Café menu.txt", "Café menu.txt    "},
      {"é.ü", "é.ü              "},
      {"日本語ファイル.txt", "■■■■■■■.txt      "},
      {"😀.png", "■.png            "},
      {"bad\xFF\xFE.txt", "bad■■.txt        "},
      {"A\r\n\x1b"
       "B",
       "A\r\n\x1b"
       "B            "},                                   // controls as their glyphs
      {"Überweisung-März-2024.pdf", "Überweisung-Mä   "},  // cut after the 14th character
      {"日本語ファイル名がとても長い.txt", "■■■■■■■■■■■■■■   "},
      {"Prüfbericht-ä\xE6\x97\xA5", "Prüfbericht-ä■   "},  // a 3-byte character as the 14th
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMN   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowFileName(d, c.name);
    EXPECT_EQ(Shown(Text(20, 4, 17)), Shown(Utf8ToCp437(c.shown)));
    EXPECT_EQ(Text(37, 4, 1), "\xDB");  // the frame beside the field is untouched
  }
  EXPECT_EQ(console.screen.pendingBells, 0);
}

// A message may carry a name: it is cut at 27 characters, not bytes, and
// only the message's own BEL rings, not a bullet in the name.
TEST_F(FieldsTest, MessagesWithNamesCountCharacters) {
  ShowMessage(d, "Unable to create 日本語ファイル.txt");
  EXPECT_EQ(Shown(Text(19, 20, 27)), "Unable to create ■■■■■■■.tx");
  ShowMessage(d, "Failure to Open Café • menu.txt");
  EXPECT_EQ(Shown(Text(19, 20, 27)), "Failure to Open Café • menu");
  EXPECT_EQ(console.screen.pendingBells, 0);
  ShowMessage(d, "\aNo file(s)!");
  EXPECT_EQ(console.screen.pendingBells, 1);
  // Twelve characters, eleven cells: the last cell keeps the old "u".
  EXPECT_EQ(Text(19, 20, 27), "No file(s)!" + std::string(15, ' ') + "u");
}

TEST_F(FieldsTest, LastFrameNamesAndCodesOutOfRange) {
  struct Case {
    int code;
    const char* shown;
  };
  const Case cases[] = {
      {-3, "ZNOCARRIER"}, {-2, "ZTIMEOUT  "}, {-1, "ZERROR    "}, {0, "ZRQINIT   "},
      {4, "ZFILE     "},  {9, "ZRPOS     "},  {10, "ZDATA     "}, {14, "ZCHALLENGE"},
      {19, "ZSTDERR   "}, {20, "ZSTDERR   "}, {-4, "ZSTDERR   "}, {32767, "ZSTDERR   "},
  };
  for (const Case& c : cases) {
    ShowLastFrame(d, c.code);
    EXPECT_EQ(Text(20, 12, 10), c.shown) << c.code;
  }
}

TEST_F(FieldsTest, BlockCheckAndErrorCount) {
  ShowBlockCheck(d, 1);
  EXPECT_EQ(Text(20, 9, 10), "CRC-32    ");
  ShowBlockCheck(d, 2);
  EXPECT_EQ(Text(20, 9, 10), "CRC-16    ");
  ShowBlockCheck(d, 0);
  EXPECT_EQ(Text(20, 9, 10), "CRC-16    ");
  ShowErrorCount(d, 12);
  ShowErrorCount(d, 0);
  EXPECT_EQ(Text(20, 10, 17), File("0"));
  ShowErrorCount(d, 65535);
  EXPECT_EQ(Text(20, 10, 17), File("65535"));
}

TEST_F(FieldsTest, FileNameSizeAndEmptyBar) {
  StartFile("ABCDEFGHIJKLMNOPQRST", 12345);
  EXPECT_EQ(Text(20, 4, 17), File("ABCDEFGHIJKLMN"));
  EXPECT_EQ(Text(20, 5, 17), File("12345"));
  EXPECT_EQ(Text(20, 7, 17), File("97"));
  EXPECT_EQ(Bar(20, 15, 16), "................");
  EXPECT_EQ(Attr(20, 15), 0x21);
  StartFile("B.TXT", 0);
  EXPECT_EQ(Text(20, 4, 17), File("B.TXT"));
  EXPECT_EQ(Text(20, 7, 17), File("0"));
}

TEST(BlocksOf, RoundsUpToWholeBlocks) {
  struct Case {
    int64_t bytes, blocks;
  };
  const Case cases[] = {{0, 0},
                        {1, 1},
                        {127, 1},
                        {128, 1},
                        {129, 2},
                        {50000, 391},
                        {4294967295, 33554432},
                        {(int64_t{1} << 40) + 1, (int64_t{1} << 33) + 1}};
  for (const Case& c : cases) EXPECT_EQ(BlocksOf(c.bytes), c.blocks) << c.bytes;
}

TEST_F(FieldsTest, WorkedExampleRateEfficiencyAndBar) {
  StartFile("LETTER.TEX", 12345);
  ShowEstimatedTime(d, 12345, 2400);
  clock.Advance(10000);
  ShowProgress(d, 2300);
  EXPECT_EQ(Text(20, 6, 17), File("2300"));
  EXPECT_EQ(Text(20, 8, 17), File("18"));
  EXPECT_EQ(Text(20, 11, 17), File("230"));
  EXPECT_EQ(Text(62, 10, 10), Batch("96%"));
  EXPECT_EQ(Bar(20, 15, 16), "##..............");
  EXPECT_EQ(Attr(20, 15), 0x23);
  EXPECT_EQ(Text(20, 14, 10), Batch("00:00:10"));
  // 10 s for 2300 of 12345 bytes: 53.67 s for the whole file.
  EXPECT_EQ(Text(20, 13, 10), Batch("00:00:53"));
}

TEST_F(FieldsTest, FileBarFillsShrinksAndStaysInsideItsCells) {
  StartFile("A", 1000);
  struct Case {
    int64_t bytes;
    const char* bar;
  };
  const Case cases[] = {
      {500, "########........"}, {1000, "################"}, {130, "##.............."},
      {0, "................"},   {5000, "################"}, {-10, "................"},
  };
  for (const Case& c : cases) {
    ShowProgress(d, c.bytes);
    EXPECT_EQ(Bar(20, 15, 16), c.bar) << c.bytes;
    EXPECT_EQ(Text(36, 15, 1), " ") << "the cell after the bar";
  }
}

TEST_F(FieldsTest, BarsOfFilesAndBatchesBeyondThirtyTwoBits) {
  SetBatchTotals(d, 1, 4000000000);
  StartFile("BIG.IMG", 4000000000);
  ShowProgress(d, 2000000000);
  EXPECT_EQ(Bar(20, 15, 16), "########........");
  EXPECT_EQ(Bar(62, 13, 14), "#######.......");
  EXPECT_EQ(Text(62, 7, 10), Batch("2000000000"));
  EXPECT_EQ(Text(62, 9, 10), Batch("15625000"));
}

TEST_F(FieldsTest, RatesStayBlankUntilAWholeSecondHasPassed) {
  StartFile("A", 100000);
  ShowProgress(d, 0);
  clock.Advance(900);  // 16 ticks: no whole second yet
  ShowProgress(d, 200);
  EXPECT_EQ(Text(20, 11, 17), File(""));
  EXPECT_EQ(Text(62, 10, 10), Batch(""));
  clock.Advance(1100);
  ShowProgress(d, 450);
  EXPECT_EQ(Text(20, 11, 17), File("225"));
  EXPECT_EQ(Text(62, 10, 10), Batch("94%"));  // 225 / 2400 x 1000 = 93.75
}

TEST_F(FieldsTest, LineSpeedOfZeroShowsTheRateWithoutEfficiency) {
  ShowPortSettings(d, "COM1", 0, 0, false);
  StartFile("A", 100000);
  clock.Advance(5000);
  ShowProgress(d, 10000);
  EXPECT_EQ(Text(20, 11, 17), File("2000"));
  EXPECT_EQ(Text(62, 10, 10), Batch(""));
}

// At 57600 bit/s the line carries 5760 characters a second: the rates may
// not read above that, not in the first seconds (a rate over whole seconds
// of 18 ticks read 9216 CPS, 160%), nor after a resume (the resumed part
// counted as moved read 1046%).
struct FastLineTest : FieldsTest {
  FastLineTest() { ShowPortSettings(d, "COM1", 57600, 0, false); }
  int64_t Cps() { return std::stoll(Text(20, 11, 17)); }
  int Efficiency() { return std::stoi(Text(62, 10, 10)); }
};

TEST_F(FastLineTest, RatesInTheFirstSecondsStayAtTheLineRate) {
  StartFile("FAST.BIN", 1000000);
  // 9216 bytes at 1.9 s is 4850 a second.
  clock.Advance(1900);
  ShowProgress(d, 9216);
  EXPECT_EQ(Cps(), 4850);
  EXPECT_EQ(Efficiency(), 84);
  // A sender counts the bytes it has queued: up to a few kilobytes ahead
  // of what the line has carried. They are not counted as moved yet.
  clock.Advance(100);
  ShowProgress(d, 5760 * 2 + 3000);
  EXPECT_LE(Cps(), 5760);
  EXPECT_LE(Efficiency(), 101);
  EXPECT_GE(Efficiency(), 99);
}

TEST_F(FastLineTest, AResumedFileCountsOnlyTheBytesOfThisRun) {
  SetBatchTotals(d, 1, 1000000);
  StatusWindow window(d);
  window.SessionStarted(SessionKind::kReceive, 57600);
  window.BatchStarted(1, 1000000);
  window.FileStarted("RESUMED.BIN", 1000000, 500000);
  clock.Advance(10000);
  window.Progress(500000 + 55000);  // 5500 a second for 10 s
  EXPECT_EQ(Cps(), 5500);
  EXPECT_EQ(Efficiency(), 95);
  // The run's 500000 bytes at 5500 a second: 90.9 s for this file, and for
  // the batch.
  EXPECT_EQ(Text(20, 13, 10), Batch("00:01:30"));
  EXPECT_EQ(Text(62, 11, 10), Batch("00:01:30"));
  // The sender learns the offset from the receiver's ZRPOS, after ZFILE.
  window.FileStarted("SENT.BIN", 1000000, 0);
  clock.Advance(1000);
  window.Progress(800000);
  window.FileStartsAt(800000);
  clock.Advance(2000);
  window.Progress(800000 + 11000);
  EXPECT_EQ(Cps(), 3666);  // 11000 bytes in 3 s
  EXPECT_LE(Efficiency(), 100);
}

TEST_F(FastLineTest, FractionsOfASecondCount) {
  StartFile("A", 1000000);
  struct Case {
    int64_t ms, bytes, cps;
  };
  // Whole seconds of 18 ticks made 1.99 s one second and 2.05 s two.
  const Case cases[] = {{1990, 11000, 5527}, {60, 11300, 5512}, {4000, 34300, 5669}};
  for (const Case& c : cases) {
    clock.Advance(c.ms);
    ShowProgress(d, c.bytes);
    EXPECT_EQ(Cps(), c.cps) << c.bytes;
    EXPECT_LE(Efficiency(), 100) << c.bytes;
  }
}

class MidnightTest : public FieldsTest {
 public:
  MidnightTest() : FieldsTest({2026, 12, 22, 23, 59, 58, 0}) {}
};

TEST_F(MidnightTest, TickCountWrapsAtMidnight) {
  StartFile("A", 100000);
  clock.Advance(10000);
  ShowProgress(d, 2000);
  EXPECT_EQ(Text(20, 14, 10), Batch("00:00:01"));
  EXPECT_EQ(Text(62, 12, 10), Batch("00:00:01"));
  // The rates go by the monotonic clock, which does not wrap.
  EXPECT_EQ(Text(20, 11, 17), File("200"));
  EXPECT_EQ(Text(62, 10, 10), Batch("83%"));
  EXPECT_EQ(Text(2, 25, 8), "12/23/26");
  EXPECT_EQ(Text(72, 25, 8), "12:00 am");
}

TEST_F(FieldsTest, FirstBatchRemainingSetsTheTotalsLaterOnesOnlyTheFilesLeft) {
  ShowBatchRemaining(d, 3, 50000);
  ShowBatchRemaining(d, 2, 30000);
  EXPECT_EQ(Text(62, 4, 10), Batch("3"));
  EXPECT_EQ(Text(62, 5, 10), Batch("2"));
  EXPECT_EQ(Text(62, 6, 10), Batch("50000"));
  EXPECT_EQ(Text(62, 8, 10), Batch("391"));
  EXPECT_EQ(d.stats.batchBytes, 50000);
  EXPECT_EQ(d.stats.bytesRemaining, 50000);
  // SetBatchTotals sets them whenever it is called.
  SetBatchTotals(d, 5, 1000);
  EXPECT_EQ(Text(62, 4, 10), Batch("5"));
  EXPECT_EQ(Text(62, 6, 10), Batch("1000"));
  EXPECT_EQ(Text(62, 8, 10), Batch("8"));
}

TEST_F(FieldsTest, BatchProgressAcrossFilesAndARepositioning) {
  SetBatchTotals(d, 2, 20000);
  ShowFilesRemaining(d, 2);
  ShowBytesRemaining(d, 20000);
  ShowTransferTime(d, 20000, 2400);
  EXPECT_EQ(Text(62, 11, 10), Batch("00:01:23"));  // 83.3 s on the line
  StartFile("ONE", 10000);
  clock.Advance(20000);
  ShowProgress(d, 5000);
  EXPECT_EQ(Text(62, 7, 10), Batch("15000"));
  EXPECT_EQ(Text(62, 9, 10), Batch("118"));
  EXPECT_EQ(Bar(62, 13, 14), "###...........");
  EXPECT_EQ(Text(62, 11, 10), Batch("00:01:20"));  // 20 s x 20000 / 5000
  EXPECT_EQ(Text(62, 12, 10), Batch("00:00:20"));
  // The sender goes back to 4000: the bytes come back into the batch.
  ShowProgress(d, 4000);
  EXPECT_EQ(Text(62, 7, 10), Batch("16000"));
  EXPECT_EQ(Bar(62, 13, 14), "##............");
  ShowProgress(d, 10000);
  StartFile("TWO", 10000);
  clock.Advance(20000);
  ShowProgress(d, 10000);
  EXPECT_EQ(Text(62, 7, 10), Batch("0"));
  EXPECT_EQ(Bar(62, 13, 14), "##############");
  EXPECT_EQ(Text(20, 14, 10), Batch("00:00:20"));  // the file's own time
  EXPECT_EQ(Text(62, 12, 10), Batch("00:00:40"));  // the batch's since the first file
}

TEST_F(FieldsTest, ARedrawnWindowGetsEveryFieldBack) {
  SetBatchTotals(d, 1, 10000);
  StartFile("A", 10000);
  clock.Advance(5000);
  ShowProgress(d, 2000);
  const std::string clockText = Text(72, 25, 8);
  // Times that did not change since the last report are not written
  // again, unless the window under them was drawn anew.
  DrawStatusScreen(d, "Receive");
  ShowProgress(d, 2000);
  EXPECT_EQ(Text(20, 14, 10), Batch("00:00:05"));
  EXPECT_EQ(Text(62, 12, 10), Batch("00:00:05"));
  EXPECT_EQ(Text(20, 13, 10), Batch("00:00:25"));
  EXPECT_EQ(Text(62, 11, 10), Batch("00:00:25"));
  EXPECT_EQ(Text(72, 25, 8), clockText);
  EXPECT_EQ(Text(2, 25, 8), "12/22/26");
}

// Without a terminal the log reports instead of the window: each new
// message and each file with its size, one line each, made harmless.
TEST_F(FieldsTest, TheLogTakesNewMessagesAndFiles) {
  StatusLog log(logPipe[1]);
  TransferEvents& events = log;
  events.Message("Sending ZRINIT...");
  for (int i = 0; i < 3; ++i) events.Message("Receiving...");
  events.Message("Bad CRC\a");
  events.Message("Receiving...");
  events.FileStarted("LETTER.TEX", 12345, 0);
  events.Progress(1024);
  events.Message("");
  events.Message("Unable to create \x1b[2J");
  events.Message("Unable to create VERYLONG.TXT");
  EXPECT_EQ(Log(),
            "quorlink: Sending ZRINIT...\n"
            "quorlink: Receiving...\n"
            "quorlink: Bad CRC\n"
            "quorlink: Receiving...\n"
            "quorlink: LETTER.TEX (12345 bytes)\n"
            "quorlink: Unable to create ?[2J\n"
            "quorlink: Unable to create VERYLONG.TXT\n");
}

TEST_F(FieldsTest, TheWindowWritesNothingToTheLog) {
  FakeTerminal terminal;
  console.backend = &terminal;
  StatusWindow window(d);
  window.Message("Receiving...");
  window.FileStarted("LETTER.TEX", 12345, 0);
  window.Progress(1024);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Text(19, 20, 12), "Receiving...");
}

// Every field that is written again during a run: a short value after a
// long one leaves the same screen as the short value alone.
TEST(FieldsRewrite, AShortValueLeavesNothingOfALongOne) {
  struct Case {
    const char* field;
    std::function<void(StatusDisplay&, bool longValue)> show;
  } cases[] = {
      {"message", [](StatusDisplay& d,
                     bool l) { ShowMessage(d, l ? "Getting File Information..." : "Bad CRC"); }},
      {"file name",
       [](StatusDisplay& d, bool l) { ShowFileName(d, l ? "A-VERY-LONG-NAME.TEXT" : "A.B"); }},
      {"file size", [](StatusDisplay& d, bool l) { ShowFileSize(d, l ? 4294967295 : 7); }},
      {"error count", [](StatusDisplay& d, bool l) { ShowErrorCount(d, l ? 65535 : 1); }},
      {"block check", [](StatusDisplay& d, bool l) { ShowBlockCheck(d, l ? 1 : 0); }},
      {"last frame", [](StatusDisplay& d, bool l) { ShowLastFrame(d, l ? -3 : 11); }},
      {"batch totals",
       [](StatusDisplay& d, bool l) { SetBatchTotals(d, l ? 99999 : 1, l ? 4294967295 : 9); }},
      {"files left", [](StatusDisplay& d, bool l) { ShowFilesRemaining(d, l ? 99999 : 1); }},
      {"bytes left", [](StatusDisplay& d, bool l) { ShowBytesRemaining(d, l ? 4294967295 : 9); }},
      {"port panel",
       [](StatusDisplay& d, bool l) {
         ShowPortSettings(d, l ? "serial/by-id/usb-FTDI" : "pts/0", l ? 0 : 9600, l ? 4 : 0, l);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto screenAfter = [&](bool longFirst) {
      NullBackend null;
      FakeClock clock({2026, 12, 22, 10, 0, 0, 0});
      Console console;
      console.backend = &null;
      console.clock = &clock;
      StatusDisplay d;
      InitStatusScreen(d, console);
      DrawStatusScreen(d, "Receive");
      ShowPortSettings(d, "COM1", 2400, 0, false);
      if (longFirst) c.show(d, true);
      c.show(d, false);
      std::vector<std::string> rows;
      rows.reserve(kScreenRows);
      for (int row = 0; row < kScreenRows; ++row)
        rows.push_back(ScreenText(console.screen, row, 0, kScreenColumns));
      return rows;
    };
    EXPECT_EQ(screenAfter(true), screenAfter(false));
  }
}

TEST_F(FieldsTest, AWaitShowsItsSecondsAndTryAndKeepsTheTimesGoing) {
  // Before any file the elapsed fields stay blank; once a file started
  // they count on with the wait, and the clock with them.
  StatusWindow window(d);
  clock.Advance(3000);
  window.Waiting(3000, 0, 0);
  EXPECT_EQ(Text(19, 20, 27), "Waiting 3 s for an answer  ");
  EXPECT_EQ(Text(20, 14, 10), "          ");
  window.FileStarted("LETTER.TEX", 12345, 0);
  clock.Advance(61000);
  window.Waiting(61000, 3, 10);
  EXPECT_EQ(Text(19, 20, 27), "Waiting 61 s: try 3 of 10  ");
  EXPECT_EQ(Text(20, 14, 10), "00:01:01  ");
  EXPECT_EQ(Text(62, 12, 10), "00:01:01  ");
  EXPECT_EQ(Text(72, 25, 8), "10:01 am");
  // The log says each try once.
  StatusLog log(logPipe[1]);
  log.Waiting(1000, 1, 11);
  log.Waiting(2000, 1, 11);
  log.Waiting(12000, 2, 11);
  log.Waiting(5000, 0, 0);
  EXPECT_EQ(Log(),
            "quorlink: Waiting for the other side: try 1 of 11\n"
            "quorlink: Waiting for the other side: try 2 of 11\n"
            "quorlink: Waiting for the other side\n");
}

}  // namespace
}  // namespace quorlink
