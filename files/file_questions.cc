#include "files/file_questions.h"

#include <cstdio>

#include "files/file_error.h"
#include "files/guarded_file.h"

namespace quorlink {

FileErrorAnswer HeadlessQuestions::AskFileError(int code) {
  std::fprintf(stderr, "quorlink: Error: %s\n", FileErrorMessage(code).c_str());
  std::fflush(stderr);
  return FileErrorAnswer::kAbort;
}

bool SettleFileError(FileServices& fs, int code) {
  if (code == kFileOk || fs.ignoreFileErrors) {
    fs.lastFileOpOk = true;
    return true;
  }
  HeadlessQuestions headless;
  FileQuestions& questions = fs.questions ? *fs.questions : headless;
  if (questions.AskFileError(code) == FileErrorAnswer::kAbort) {
    fs.lastFileOpOk = false;
    return true;
  }
  return false;
}

}  // namespace quorlink
