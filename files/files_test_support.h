// Shared pieces of the file services' tests: a scratch directory, a child
// process to run under limits or another user, and questions answered
// from a script.
#pragma once

#include <time.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/file_questions.h"
#include "files/guarded_file.h"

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

// Answers the file-error question from a script (abort when the script
// is used up) and keeps the message of each question asked.
class ScriptedFileQuestions : public FileQuestions {
 public:
  std::optional<FileExistsChoice> AskFileExists(std::string_view, int64_t, int64_t) override {
    return SkipFile;
  }
  FileErrorAnswer AskFileError(FileAction action, std::string_view name, int err) override;
  std::deque<FileErrorAnswer> answers;
  // What the system said each time (FileErrorReason: "Permission denied").
  std::vector<std::string> messages;
  std::function<void()> beforeEachAnswer;
};

// File services that ask the scripted questions.
struct ScriptedFiles {
  ScriptedFiles() { fs.questions = &questions; }
  ScriptedFileQuestions questions;
  FileServices fs;
  std::deque<FileErrorAnswer>& answers = questions.answers;
  std::vector<std::string>& messages = questions.messages;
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

}  // namespace quorlink::testing
