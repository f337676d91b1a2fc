// The questions the transfer asks its user, answered by the window, by the
// headless policy or by a test's script.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "files/file_error.h"

namespace quorlink {

// What to do with a file that already exists on disk.
enum FileExistsChoice { SkipFile = 0, OverwriteFile = 1, AppendFile = 2 };

enum class FileErrorAnswer { kRetry, kAbort };

class FileQuestions {
 public:
  virtual ~FileQuestions() = default;
  // Empty when a stop request (Ctrl-C, SIGTERM, SIGHUP) ended the question.
  virtual std::optional<FileExistsChoice> AskFileExists(std::string_view name, int64_t localSize,
                                                        int64_t remoteSize) = 0;
  // The action on the named file failed with err: errno, or kFileNotOpen
  // (files/file_error.h).
  virtual FileErrorAnswer AskFileError(FileAction action, std::string_view name, int err) = 0;
  // False when the answers are the headless ones: nobody chose them.
  virtual bool SomebodyAnswers() const { return true; }
};

// Where the headless answers are said, so that the user can read later
// what was decided for them: the run's log, which knows where it may write.
class HeadlessAnswerLog {
 public:
  virtual ~HeadlessAnswerLog() = default;
  // The action on the named file failed with err and was aborted.
  virtual void FileErrorAborted(FileAction action, std::string_view name, int err) = 0;
};

// Nobody can answer: an existing file is skipped; a file error aborts the
// operation and is said in the log given, or on standard error without one.
class HeadlessQuestions : public FileQuestions {
 public:
  std::optional<FileExistsChoice> AskFileExists(std::string_view, int64_t, int64_t) override {
    return SkipFile;
  }
  FileErrorAnswer AskFileError(FileAction action, std::string_view name, int err) override;
  bool SomebodyAnswers() const override { return false; }
  void SayTo(HeadlessAnswerLog* log) { log_ = log; }
  HeadlessAnswerLog* log() const { return log_; }

 private:
  HeadlessAnswerLog* log_ = nullptr;
};

// For a run whose standard error is its line: the answers are said nowhere.
class UnsaidAnswers : public HeadlessAnswerLog {
 public:
  void FileErrorAborted(FileAction, std::string_view, int) override {}
};

}  // namespace quorlink
