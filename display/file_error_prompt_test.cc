#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display/box_keys.h"
#include "display/status_window.h"
#include "files/file_error.h"
#include "files/files_test_support.h"
#include "files/guarded_file.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace quorlink {
namespace {

using testing::KeepCurrentDir;
using testing::TempDir;

// The characters of one screen row, columns from..to counted from 0.
std::string RowText(const ScreenCells& cells, int row, int from, int to) {
  std::string text;
  for (int column = from; column <= to; ++column) {
    text += static_cast<char>(cells.cell[row * kScreenColumns + column].ch);
  }
  return text;
}

bool SameCells(const ScreenCells& a, const ScreenCells& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Keeps every screen it is asked to show and counts the bells.
class RecordingBackend : public ScreenBackend {
 public:
  bool IsTerminal() const override { return true; }
  void Present(TextScreen& screen) override;
  void Shutdown() override {}
  std::vector<ScreenCells> shown;
  int bells = 0;
};

// A keyboard that runs a hook before each key it hands out, so that a test
// can look at the screen while the program waits, or change the world.
class HookedKeyboard : public ScriptedKeyboard {
 public:
  int ReadKey() override;
  // Each key comes while the box waits for it, once the box has settled.
  bool KeyWaiting() override { return false; }
  std::function<void()> beforeEachKey;
};

// A console with a recording backend, a scripted keyboard and a fake clock,
// its screen filled with a pattern of characters and attributes.
struct WatchedConsole {
  WatchedConsole();
  RecordingBackend backend;
  HookedKeyboard keyboard;
  FakeClock clock;
  Console console;
  StatusDisplay display;
  WindowQuestions questions{display};
  FileServices fs;
};

void RecordingBackend::Present(TextScreen& screen) {
  shown.push_back(screen.video);
  bells += screen.pendingBells;
  screen.pendingBells = 0;
}

int HookedKeyboard::ReadKey() {
  if (beforeEachKey) beforeEachKey();
  return ScriptedKeyboard::ReadKey();
}

WatchedConsole::WatchedConsole() {
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
    console.screen.video.cell[i] =
        Cell{static_cast<uint8_t>('A' + i % 26), static_cast<uint8_t>(0x17 + i % 7)};
  }
  console.backend = &backend;
  console.keyboard = &keyboard;
  console.clock = &clock;
  display.console = &console;
  fs.questions = &questions;
}

constexpr uint8_t kYellowOnRed = 0x4E, kWhiteOnRed = 0x4F;
constexpr const char* kAnswerLine = "Press R to retry or ESC to abort.";

// The box as it stands while the program waits for the answer: what was
// being done on its first line (the action in yellow, the name in white),
// what the system said on the second.
void ExpectPromptOnScreen(const ScreenCells& during, const ScreenCells& before,
                          const std::string& action, const std::string& name,
                          const std::string& reason) {
  auto at = [&](int row, int column) { return during.cell[row * kScreenColumns + column]; };
  // Border, inside, shadow, and nothing touched elsewhere.
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      Cell cell = at(row, column);
      Cell old = before.cell[row * kScreenColumns + column];
      bool inBox = row >= 13 && row <= 17 && column >= 15 && column <= 60;
      bool border = inBox && (row == 13 || row == 17 || column == 15 || column == 60);
      bool shadow = !inBox && ((row >= 14 && row <= 17 && (column == 61 || column == 62)) ||
                               (row == 18 && column >= 17 && column <= 62));
      SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
      if (border) {
        ASSERT_EQ(cell.ch, 219);
        ASSERT_EQ(cell.attr, kYellowOnRed);
      } else if (inBox) {
        ASSERT_EQ(cell.attr & 0xF0, 0x40);  // red inside, text or blank
      } else if (shadow) {
        ASSERT_EQ(cell.ch, old.ch);
        ASSERT_EQ(cell.attr, 0);
      } else {
        ASSERT_EQ(cell.ch, old.ch);
        ASSERT_EQ(cell.attr, old.attr);
      }
    }
  }
  // The three lines of text from column 18 (17 from 0) on rows 15 to 17,
  // each with a blank before it and after it up to the border.
  auto expectLine = [&](int row, const std::string& label, const std::string& value) {
    std::string line = label + value;
    ASSERT_LE(line.size(), 42u);
    EXPECT_EQ(RowText(during, row, 16, 59), " " + line + std::string(43 - line.size(), ' '));
    for (size_t i = 0; i < line.size(); ++i) {
      EXPECT_EQ(at(row, 17 + i).attr, i < label.size() ? kYellowOnRed : kWhiteOnRed) << i;
    }
  };
  expectLine(14, action + " ", name);
  expectLine(15, "Error: ", reason);
  std::string second = kAnswerLine;
  EXPECT_EQ(RowText(during, 16, 17, 16 + second.size()), second);
  for (size_t i = 0; i < second.size(); ++i) {
    bool white = i == 6 || (i >= 20 && i <= 22);  // "R" and "ESC"
    EXPECT_EQ(at(16, 17 + i).attr, white ? kWhiteOnRed : kYellowOnRed) << i;
  }
}

TEST(FileErrorPrompt, MissingFileRetriedThenAborted) {
  TempDir dir;
  KeepCurrentDir keep;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  WatchedConsole w;
  const ScreenCells before = w.console.screen.video;
  std::vector<ScreenCells> whileWaiting;
  std::vector<bool> presentedWhileWaiting;
  w.keyboard.beforeEachKey = [&] {
    whileWaiting.push_back(w.console.screen.video);
    presentedWhileWaiting.push_back(!w.backend.shown.empty() &&
                                    SameCells(w.backend.shown.back(), w.console.screen.video));
  };
  w.keyboard.Press('x');  // ignored
  w.keyboard.Press('r');  // tries again, which fails again
  w.keyboard.Press(kKeyEsc);

  GuardedFile file;
  EXPECT_FALSE(OpenForRead(w.fs, file, "NOTES.TXT"));
  EXPECT_EQ(file.fd, -1);

  ASSERT_EQ(whileWaiting.size(), 3u);
  for (size_t i = 0; i < whileWaiting.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectPromptOnScreen(whileWaiting[i], before, "Unable to open", "NOTES.TXT",
                         "No such file or directory");
    EXPECT_TRUE(presentedWhileWaiting[i]) << "the box was not shown before the wait";
  }
  EXPECT_EQ(w.backend.bells, 2);  // one per box
  // Each box: its animation, then the time it takes no key.
  EXPECT_EQ(w.clock.totalWaitedMs(), 2 * (22 * 11 + kBoxSettleMs));

  // Afterwards: the screen as it was, shown, in light cyan on black, with the
  // cursor behind the answer line.
  EXPECT_TRUE(SameCells(w.console.screen.video, before));
  EXPECT_TRUE(SameCells(w.backend.shown.back(), before));
  EXPECT_EQ(w.console.screen.attr, 0x0B);
  EXPECT_EQ(CursorRow(w.console.screen), 17);
  EXPECT_EQ(CursorColumn(w.console.screen), 18 + static_cast<int>(std::string(kAnswerLine).size()));
}

// What is too long for the box is cut in the middle, so that a name keeps
// its extension and a path its last part; bytes that came over the line
// show as glyphs and never ring, move the cursor or break the box.
TEST(FileErrorPrompt, LongNamesAndPathsFitTheBox) {
  TempDir dir;
  KeepCurrentDir keep;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string path = dir / "gone/deeper/still/download";
  struct Case {
    std::function<bool(FileServices&)> operation;
    const char* action;
    std::string shown;
  } cases[] = {
      // The line has 42 cells: "Unable to create " leaves 25 for the name.
      {[](FileServices& fs) {
         GuardedFile f;
         return OpenForWrite(fs, f, "missing/My Holiday Photos from the Summer of 2024.JPEG");
       },
       "Unable to create", "missing/My ...f 2024.JPEG"},
      {[&](FileServices& fs) { return ChangeDir(fs, path); }, "Unable to enter",
       path.substr(0, 11) + "..." + path.substr(path.size() - 12)},
      {[](FileServices& fs) {
         GuardedFile f;
         return OpenForRead(fs, f, "ring\a\r\nme");
       },
       "Unable to open", "ring\a\r\nme"},
      // UTF-8 names: one cell per character, the cut between characters.
      {[](FileServices& fs) {
         GuardedFile f;
         return OpenForWrite(fs, f, "missing/Überweisung für März – Ärztehaus.pdf");
       },
       "Unable to create", Utf8ToCp437("missing/Übe...ztehaus.pdf")},
      {[](FileServices& fs) {
         GuardedFile f;
         return OpenForWrite(fs, f, "missing/日本語ファイル名がとても長い一覧表.txt");
       },
       "Unable to create", Utf8ToCp437("missing/■■■...■■■■■■■.txt")},
      {[](FileServices& fs) {
         GuardedFile f;
         return OpenForRead(fs, f, "Café\xFF.txt");
       },
       "Unable to open", Utf8ToCp437("Café■.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    WatchedConsole w;
    const ScreenCells before = w.console.screen.video;
    ScreenCells during;
    w.keyboard.beforeEachKey = [&] { during = w.console.screen.video; };
    w.keyboard.Press(kKeyEsc);
    EXPECT_FALSE(c.operation(w.fs));
    ExpectPromptOnScreen(during, before, c.action, c.shown, "No such file or directory");
    EXPECT_EQ(w.backend.bells, 1);  // the box's own
  }
}

TEST(FileErrorPrompt, RetryThatSucceedsLeavesTheScreenAsItWas) {
  TempDir dir;
  WatchedConsole w;
  const ScreenCells before = w.console.screen.video;
  // The user makes the file while the box waits, then retries.
  w.keyboard.beforeEachKey = [&] { dir.Write("late", "here"); };
  w.keyboard.Press('R');

  GuardedFile file;
  EXPECT_TRUE(OpenForRead(w.fs, file, dir / "late"));
  EXPECT_GE(file.fd, 0);
  EXPECT_EQ(w.keyboard.keysRead(), 1);
  EXPECT_TRUE(SameCells(w.console.screen.video, before));
  CloseFile(file);
}

TEST(FileErrorPrompt, SuccessAndIgnoredErrorsShowNothing) {
  TempDir dir;
  dir.Write("present", "x");
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    WatchedConsole w;
    w.fs.ignoreFileErrors = ignore;
    const ScreenCells before = w.console.screen.video;
    GuardedFile file;
    EXPECT_TRUE(OpenForRead(w.fs, file, dir / (ignore ? "missing" : "present")));
    EXPECT_EQ(file.fd >= 0, !ignore);  // an ignored failure leaves the file closed
    if (ignore) {
      // And what follows on the closed file fails with 103, ignored too.
      uint8_t buffer[4];
      uint16_t got = 99;
      EXPECT_TRUE(ReadBlock(w.fs, file, buffer, sizeof buffer, got));
      EXPECT_EQ(got, 0);
    }
    CloseFile(file);
    EXPECT_EQ(w.keyboard.keysRead(), 0);
    EXPECT_TRUE(w.backend.shown.empty());
    EXPECT_TRUE(SameCells(w.console.screen.video, before));
  }
}

// Standard error into a file for the length of one call.
std::string CaptureStderr(const std::function<void()>& call) {
  TempDir dir;
  int saved = dup(2);
  int fd = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  call();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return testing::ReadWholeFile(dir / "err");
}

TEST(FileErrorPrompt, WithoutAKeyboardTheErrorGoesToStandardError) {
  TempDir dir;
  WatchedConsole w;
  ScriptedKeyboard none(false);
  w.console.keyboard = &none;
  const ScreenCells before = w.console.screen.video;
  GuardedFile file;
  bool ok = true;
  std::string err = CaptureStderr([&] { ok = OpenForRead(w.fs, file, dir / "nodir/file"); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(err,
            "quorlink: Unable to open " + dir / "nodir/file" + ": No such file or directory\n");
  EXPECT_TRUE(SameCells(w.console.screen.video, before));
  EXPECT_TRUE(w.backend.shown.empty());

  // "-IE" still wins.
  w.fs.ignoreFileErrors = true;
  err = CaptureStderr([&] { ok = OpenForRead(w.fs, file, dir / "nodir/file"); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
}

TEST(FileErrorText, SaysWhatWasDoneToWhichFileAndWhatTheSystemSaid) {
  const struct {
    FileAction action;
    const char* name;
    int err;
    const char* text;
  } cases[] = {
      {FileAction::kCreate, "NOTES.TXT", EACCES, "Unable to create NOTES.TXT: Permission denied"},
      {FileAction::kWrite, "NOTES.TXT", ENOSPC,
       "Unable to write NOTES.TXT: No space left on device"},
      {FileAction::kOpen, "a/b", ENOENT, "Unable to open a/b: No such file or directory"},
      {FileAction::kChangeDir, "/srv/in", ENOTDIR, "Unable to enter /srv/in: Not a directory"},
      {FileAction::kRead, "log", EIO, "Unable to read log: Input/output error"},
      {FileAction::kSeek, "log", EINVAL, "Unable to seek in log: Invalid argument"},
      {FileAction::kCreate, "x", EROFS, "Unable to create x: Read-only file system"},
      {FileAction::kWrite, "x", kFileNotOpen, "Unable to write x: File not open"},
      // A name from elsewhere cannot drive the terminal that shows the log.
      {FileAction::kOpen, "\x1b]2;t\a\n", EISDIR, "Unable to open ?]2;t??: Is a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileErrorText(c.action, c.name, c.err), c.text);
}

}  // namespace
}  // namespace quorlink
