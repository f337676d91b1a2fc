// Type-ahead never answers a box: the guard on the fake clock, and each box
// of the window met by keys that were typed for something else.
#include "display/box_keys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "display/file_exists_prompt.h"
#include "display/path_prompt.h"
#include "display/receive_prompt.h"
#include "display/status_window.h"
#include "display/timed_keyboard.h"
#include "files/file_error.h"
#include "platform/test_terminal.h"

namespace quorlink {
namespace {

// A console on a terminal that shows nothing, with timed keys.
struct BoxConsole {
  BoxConsole() : keyboard(clock), speaker(clock) {
    console.backend = &terminal;
    console.keyboard = &keyboard;
    console.clock = &clock;
    console.speaker = &speaker;
    display.console = &console;
  }
  FakeTerminal terminal;
  KeyClock clock;
  TimedKeyboard keyboard;
  RecordingSpeaker speaker;
  Console console;
  StatusDisplay display;
};

// The box comes up at 1000 ms. A key is taken only after 300 ms in which
// none was typed; every earlier key is dropped with a bell.
TEST(BoxKeysTest, AKeyCountsOnlyAfterTheBoxHasBeenQuietFor300Ms) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int>> presses;
    int64_t takenAt;
    int bells;
  } cases[] = {
      {"after the quiet time", {{1500, 'x'}}, 1500, 0},
      {"just after it", {{1301, 'x'}}, 1301, 0},
      {"typed before the box", {{400, 'a'}, {990, 'b'}, {1500, 'x'}}, 1500, 2},
      {"in the first moments", {{1100, 'o'}, {1500, 'x'}}, 1500, 1},
      {"at the edge", {{1300, 'o'}, {1601, 'x'}}, 1601, 1},
      // Typing that goes on: each key starts the time again.
      {"still typing",
       {{1080, 'g'},
        {1160, 'i'},
        {1240, 't'},
        {1320, ' '},
        {1400, 'l'},
        {1480, 'o'},
        {1560, 'g'},
        {1640, '\r'},
        {2000, 'x'}},
       2000,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxConsole box;
    box.clock.Advance(1000);
    for (auto [ms, key] : c.presses) box.keyboard.PressAt(ms, key);
    BoxKeys keys(box.console);
    EXPECT_EQ(keys.Next(), 'x');
    EXPECT_EQ(box.clock.NowMs(), c.takenAt);
    EXPECT_EQ(box.terminal.bells, c.bells);
    // Once settled, the box takes each key as it comes.
    box.keyboard.PressAt(c.takenAt + 10, 'y');
    EXPECT_EQ(keys.Next(), 'y');
    EXPECT_EQ(box.clock.NowMs(), c.takenAt + 10);
  }
}

// Ctrl-C or a stop signal arrives as ESC while the stop is pending: that
// ESC goes through at once, however early.
TEST(BoxKeysTest, AStopRequestIsNeverDropped) {
  InstallStopSignals();
  for (bool waitingAlready : {true, false}) {
    BoxConsole box;
    std::raise(SIGTERM);
    ASSERT_TRUE(StopSignalPending());
    box.keyboard.PressAt(waitingAlready ? 0 : 50, kKeyEsc);
    BoxKeys keys(box.console);
    int key = keys.Next();
    EXPECT_TRUE(IsStopRequest(key));
    EXPECT_LT(box.clock.NowMs(), kBoxSettleMs);
    ClearStopSignal();
    EXPECT_FALSE(IsStopRequest(key));
  }
}

// "git log" typed at 80 ms a key as the file-exists box comes up: its "o"
// is no Overwrite. The user's own answer after a pause is taken.
TEST(BoxKeysTest, TypeAheadNeverAnswersTheFileExistsBox) {
  for (int64_t startMs : {0, 600, 1100, 1300}) {  // before, in and after the tune
    SCOPED_TRACE(startMs);
    BoxConsole box;
    box.keyboard.TypeAt(startMs, "git log\r", 80);
    box.keyboard.PressAt(5000, 's');
    EXPECT_EQ(AskFileExists(box.display, "File Exists:", ".bashrc", 10, 20), SkipFile);
    EXPECT_EQ(box.keyboard.readsPastTheEnd, 0);
  }
}

// "vi notes.txt" and Enter: the far side's receiver starts after "vi", and
// the rest, typed at 80 ms a key, meets the path box.
TEST(BoxKeysTest, TypeAheadNeverFillsThePathBox) {
  BoxConsole box;
  box.keyboard.TypeAt(20, " notes.txt\r", 80);
  box.keyboard.TypeAt(3000, "a.txt\r", 100);
  std::optional<std::vector<std::string>> paths = AskPathsToSend(box.display, "/home/u");
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, std::vector<std::string>{"a.txt"});
}

// A stray Enter does not start a download nobody asked for; a stray R does
// not retry; each box still takes its answer once it has settled.
TEST(BoxKeysTest, TypeAheadNeverAnswersTheQuestionOrTheErrorBox) {
  {
    BoxConsole box;
    box.keyboard.PressAt(100, '\r');
    box.keyboard.PressAt(2000, kKeyEsc);
    EXPECT_FALSE(AskToReceive(box.display, "/home/u"));
  }
  {
    BoxConsole box;
    box.keyboard.PressAt(2000, '\r');
    EXPECT_TRUE(AskToReceive(box.display, "/home/u"));
  }
  {
    BoxConsole box;
    WindowQuestions questions(box.display);
    box.keyboard.PressAt(100, 'r');
    box.keyboard.PressAt(2000, kKeyEsc);
    EXPECT_EQ(questions.AskFileError(FileAction::kWrite, "NOTES.TXT", ENOSPC),
              FileErrorAnswer::kAbort);
  }
}

}  // namespace
}  // namespace quorlink
