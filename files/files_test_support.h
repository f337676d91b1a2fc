// Shared pieces of the file services' tests: a scratch directory, a child
// process to run under limits or another user, and a console to watch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <time.h>

#include "display/status_window.h"   // the window's answers, for the box tests
#include "files/guarded_file.h"
#include "platform/console.h"

namespace quorlink::testing {

// A fresh directory from mkdtemp, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);

// Runs body in a forked child, for limits, another user or a mount
// namespace that must not touch the test runner. The child's text report
// comes back through a pipe; status is its exit status (0 to 255), or -1
// when it died of a signal.
struct ChildResult {
  int status;
  std::string report;
};
ChildResult RunInChild(const std::function<int(std::string& report)>& body);

// The messages that a WatchedConsole recorded, one a line.
std::string JoinLines(const std::vector<std::string>& lines);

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
  // From now on each key read first notes what the box says the system
  // said ("Permission denied").
  void RecordMessages();
  std::vector<std::string> messages;
};

// The current directory put back at the end of a test that changes it.
class KeepCurrentDir {
 public:
  KeepCurrentDir();
  ~KeepCurrentDir();
  KeepCurrentDir(const KeepCurrentDir&) = delete;
  KeepCurrentDir& operator=(const KeepCurrentDir&) = delete;

 private:
  int fd_;
};

// TZ set for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();

 private:
  bool had_ = false;
  std::string old_;
};

// Seconds since 1970 of a moment given in Universal Time.
time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);

// The characters of one screen row, columns from..to counted from 0.
std::string RowText(const ScreenCells& cells, int row, int from, int to);
bool SameCells(const ScreenCells& a, const ScreenCells& b);

}  // namespace quorlink::testing
