#include "files/file_questions.h"

#include <cstdio>

#include "files/file_error.h"
#include "files/guarded_file.h"

namespace quorlink {

namespace {

// Without a descriptor to spare this must still work: no virtual call on
// the way (the sanitizers open one for those).
FileErrorAnswer SayFileError(FileAction action, std::string_view name, int err) {
  std::fprintf(stderr, "quorlink: %s\n", FileErrorText(action, name, err).c_str());
  std::fflush(stderr);
  return FileErrorAnswer::kAbort;
}

}  // namespace

FileErrorAnswer HeadlessQuestions::AskFileError(FileAction action, std::string_view name, int err) {
  if (log_ == nullptr) return SayFileError(action, name, err);
  log_->FileErrorAborted(action, name, err);
  return FileErrorAnswer::kAbort;
}

FileAttemptEnd SettleFileError(FileServices& fs, FileAction action, const std::string& name,
                               int err) {
  if (err == kFileOk || fs.ignoreFileErrors) return FileAttemptEnd::kDone;
  FileErrorAnswer answer = fs.questions ? fs.questions->AskFileError(action, name, err)
                                        : SayFileError(action, name, err);
  return answer == FileErrorAnswer::kAbort ? FileAttemptEnd::kAborted : FileAttemptEnd::kTryAgain;
}

}  // namespace quorlink
