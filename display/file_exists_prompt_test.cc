/*
 * Runs AskFileExists against a scripted keyboard, a recording speaker and a fake clock, then
 * compares screen cells, attributes and return values. The prompt puts the old screen back before
 * it returns, so what it drew can only be checked from copies taken while it runs: the speaker
 * double copies the question row at the first tone, the keyboard double the whole screen at the
 * first key read. Keys must be queued before the call, because the prompt reads them inside it.
 * Cell lookups count rows and columns from 0, cursor positions from 1.
 */
#include "display/file_exists_prompt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/test_terminal.h"

namespace quorlink {
namespace {

// Remembers the screen as it stood when the prompt first asked for a key.
class CapturingKeyboard : public ScriptedKeyboard {
 public:
  explicit CapturingKeyboard(const TextScreen& screen) : screen_(screen) {}
  // Each key comes while the box waits for it, once the box has settled.
  bool KeyWaiting() override { return false; }
  int ReadKey() override {
    // Only the first read takes the copy. Later keys leave it alone, so a test that asks again
    // must clear captured first or it checks the old picture.
    if (!captured) {
      atFirstKey = screen_;
      captured = true;
    }
    return ScriptedKeyboard::ReadKey();
  }
  bool captured = false;
  TextScreen atFirstKey;

 private:
  const TextScreen& screen_;
};

// Remembers the question row as it stood when the tune began.
class WatchingSpeaker : public RecordingSpeaker {
 public:
  WatchingSpeaker(Clock& clock, const TextScreen& screen)
      : RecordingSpeaker(clock), screen_(screen) {}
  void StartTone(int hertz) override {
    // The copy is made before the base class records the tone, while events is still empty. Once a
    // tune has been recorded, no new copy is made until events is cleared.
    if (events.empty()) questionRowAtTune = ScreenText(screen_, 14, 17, 41);
    RecordingSpeaker::StartTone(hertz);
  }
  std::string questionRowAtTune;
  int starts() const {
    int n = 0;
    // The start flag adds 1 for a tone that begins and 0 for other events, so the sum counts
    // notes.
    for (const auto& e : events) n += e.start;
    return n;
  }

 private:
  const TextScreen& screen_;
};

class FileExistsPromptTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so console and clock must stay declared above keyboard
  // and speaker, which are built from them.
  FileExistsPromptTest() : keyboard(console.screen), speaker(clock, console.screen) {
    console.backend = &backend;
    console.keyboard = &keyboard;
    console.clock = &clock;
    console.speaker = &speaker;
    display.console = &console;
    // A busy screen, so that any cell the prompt fails to put back shows.
    for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
      console.screen.video.cell[i] =
          Cell{static_cast<uint8_t>('a' + i % 26), static_cast<uint8_t>(i % 128)};
    }
  }

  // Nothing sets these fields back, so a test that needs both modes has to run the colour case
  // first.
  void UseMonochrome() {
    display.monochrome = true;
    display.scheme = kMonochromeSet;
  }

  std::optional<FileExistsChoice> Ask() {
    return AskFileExists(display, "File Exists:", "LETTER.TEX", 5000, 12345);
  }

  NullBackend backend;
  FakeClock clock;
  Console console;
  CapturingKeyboard keyboard;
  WatchingSpeaker speaker;
  StatusDisplay display;
};

TEST_F(FileExistsPromptTest, AnswersInEitherCaseOtherKeysIgnored) {
  struct Case {
    std::vector<int> keys;
    FileExistsChoice choice;
    int keysRead;
  } cases[] = {
      {{'O'}, OverwriteFile, 1},
      {{'o'}, OverwriteFile, 1},
      {{'A'}, AppendFile, 1},
      {{'a'}, AppendFile, 1},
      {{'S'}, SkipFile, 1},
      {{'s'}, SkipFile, 1},
      {{kKeyEsc, '\r', 'x', 'Y', ' ', 'a'}, AppendFile, 6},
  };
  for (const auto& c : cases) {
    // A fresh keyboard for each case starts keysRead at zero and leaves no unread keys behind. In
    // the last case ESC and four other keys are passed over and the sixth, 'a', answers.
    CapturingKeyboard keys(console.screen);
    console.keyboard = &keys;
    for (int k : c.keys) keys.Press(k);
    EXPECT_EQ(Ask(), c.choice) << "first key " << c.keys[0];
    EXPECT_EQ(keys.keysRead(), c.keysRead) << "first key " << c.keys[0];
  }
}

TEST_F(FileExistsPromptTest, DrawsBoxFieldsAndQuestionAfterTheTune) {
  struct Case {
    bool monochrome;
    uint8_t textAttr, initialAttr;
  } cases[] = {{false, 0x41, 0x4F}, {true, 0x70, 0x7F}};
  for (const auto& c : cases) {
    if (c.monochrome) UseMonochrome();
    // With the events cleared, the note count starts again and the question row is copied anew for
    // this case.
    speaker.events.clear();
    keyboard.captured = false;
    keyboard.Press('s');
    ASSERT_EQ(Ask(), SkipFile);
    ASSERT_TRUE(keyboard.captured);
    const TextScreen& s = keyboard.atFirstKey;
    SCOPED_TRACE(c.monochrome ? "monochrome" : "colour");

    // The box (rows 14-19, columns 16-62 counted from 1) in yellow on red.
    for (int column = 15; column <= 61; ++column) {
      EXPECT_EQ(CellAt(s, 13, column).ch, 219);
      EXPECT_EQ(CellAt(s, 13, column).attr, 0x4E);
    }
    EXPECT_EQ(CellAt(s, 18, 61).attr, 0x4E);

    EXPECT_EQ(ScreenText(s, 15, 17, 23), "       Name: LETTER.TEX");
    EXPECT_EQ(ScreenText(s, 16, 17, 17), " Local Size: 5000");
    EXPECT_EQ(ScreenText(s, 17, 17, 18), "Remote Size: 12345");
    EXPECT_EQ(CellAt(s, 15, 17).attr, c.textAttr);

    const std::string question = "File Exists: Overwrite, Append, or Skip?";
    // The prompt writes one blank after the question mark; the second is the empty inside of the
    // box. 40 characters and 2 blanks make the 42 cells read.
    EXPECT_EQ(ScreenText(s, 14, 17, 42), question + "  ");
    for (size_t i = 0; i < question.size(); ++i) {
      // "File Exists: " takes 13 cells, so O is at 13; "Overwrite, " and "Append, or " take 11
      // each, which puts A at 24 and S at 35.
      bool initial = i == 13 || i == 24 || i == 35;
      EXPECT_EQ(CellAt(s, 14, 17 + i).attr, initial ? c.initialAttr : c.textAttr)
          << "column " << 18 + i;
    }
    EXPECT_EQ(speaker.starts(), 9);
    EXPECT_EQ(speaker.questionRowAtTune.find("File"), std::string::npos)
        << "the question appears only after the tune";
  }
}

TEST_F(FileExistsPromptTest, PutsTheScreenBackAndPlaysTheTuneEachTime) {
  const ScreenCells before = console.screen.video;
  for (int call = 1; call <= 2; ++call) {
    keyboard.Press('o');
    ASSERT_EQ(Ask(), OverwriteFile);
    EXPECT_EQ(std::memcmp(&console.screen.video, &before, sizeof before), 0) << "call " << call;
    // The events are kept between calls here, so the count grows: 9 notes after the first, 18
    // after the second.
    EXPECT_EQ(speaker.starts(), 9 * call);
  }
  // Value colours of the status window; the cursor behind the question.
  EXPECT_EQ(console.screen.attr & 0x0F, display.scheme.textFg);
  EXPECT_EQ((console.screen.attr >> 4) & 0x07, display.scheme.textBg);
  // The text starts at column 18 and is 41 characters long with its last blank: 18 + 41 = 59. Only
  // the cells are put back, not the cursor.
  EXPECT_EQ(CursorColumn(console.screen), 59);
  EXPECT_EQ(CursorRow(console.screen), 15);
}

TEST_F(FileExistsPromptTest, LongNameStaysInsideTheBox) {
  keyboard.Press('s');
  std::string name(60, 'N');
  AskFileExists(display, "File Exists:", name, 1, 2);
  const TextScreen& s = keyboard.atFirstKey;
  EXPECT_EQ(CellAt(s, 15, 60).ch, 'N');  // column 61, the last inside the box
  EXPECT_EQ(CellAt(s, 15, 61).ch, 219);  // the border is untouched
}

TEST_F(FileExistsPromptTest, ControlCharactersInTheNameShowAsGlyphs) {
  keyboard.Press('s');
  AskFileExists(display, "File Exists:", "A\rB\nC\aD", 1, 2);
  const TextScreen& s = keyboard.atFirstKey;
  const uint8_t expected[] = {'A', '\r', 'B', '\n', 'C', '\a', 'D'};
  // The label fills 13 cells from column 17, so the value starts at 30, counted from 0.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(CellAt(s, 15, 30 + i).ch, expected[i]) << i;
  EXPECT_EQ(ScreenText(s, 16, 17, 14), " Local Size: 1");  // the next row is untouched
  EXPECT_EQ(s.pendingBells, 0);                            // the BEL did not ring
}

// The name's row from column 31 to the border at 62 (counted from 1), as
// the terminal shows it: 31 cells of characters, not bytes.
TEST_F(FileExistsPromptTest, NamesShowTheirCharactersCutToTheBox) {
  struct Case {
    std::string name;
    std::string shown;
  };
  std::string longCjk, longCjkShown;
  for (int i = 0; i < 30; ++i) longCjk += "語", longCjkShown += "■";
  const Case cases[] = {
      {"Café menu.txt", "Café menu.txt"},
      {"日本語ファイル.txt", "■■■■■■■.txt"},
      {"😀\xFF.txt", "■■.txt"},
      {longCjk + ".txt", longCjkShown + "."},  // 34 characters, 94 bytes
      {std::string(20, 'x') + "éééééééééééééé", std::string(20, 'x') + "ééééééééééé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyboard.captured = false;
    keyboard.Press('s');
    AskFileExists(display, "File Exists:", c.name, 1, 2);
    const TextScreen& s = keyboard.atFirstKey;
    std::string shown = Cp437ToUtf8(ScreenText(s, 15, 30, 31));
    // The padding is counted in CP437 bytes, one per cell; the UTF-8 length would be too large.
    // "Café menu.txt" fills 13 cells and leaves 18 blanks.
    EXPECT_EQ(shown, c.shown + std::string(31 - Utf8ToCp437(c.shown).size(), ' '));
    EXPECT_EQ(CellAt(s, 15, 61).ch, 219);  // the border is untouched
  }
}

TEST_F(FileExistsPromptTest, StopRequestEndsTheWaitWithoutAnAnswer) {
  InstallStopSignals();
  // The handlers must be in place first, or SIGTERM would end the test process. The signal is
  // handled before raise returns, so the request is already pending when the prompt reads ESC.
  std::raise(SIGTERM);
  ASSERT_TRUE(StopSignalPending());
  keyboard.Press(kKeyEsc);
  const ScreenCells before = console.screen.video;
  EXPECT_EQ(Ask(), std::nullopt);
  // The pending stop outlives this test unless cleared, and would turn an ESC in a later one into
  // a stop request.
  ClearStopSignal();
  EXPECT_EQ(std::memcmp(&console.screen.video, &before, sizeof before), 0);
}

}  // namespace
}  // namespace quorlink
