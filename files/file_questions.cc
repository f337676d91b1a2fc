#include "files/file_questions.h"

#include <cstdio>

#include "files/file_error.h"
#include "files/guarded_file.h"

namespace quorlink {

namespace {

// Without a descriptor to spare this must still work: no virtual call on
// the way (the sanitizers open one for those).
FileErrorAnswer SayFileError(int code) {
  std::fprintf(stderr, "quorlink: Error: %s\n", FileErrorMessage(code).c_str());
  std::fflush(stderr);
  return FileErrorAnswer::kAbort;
}

}  // namespace

FileErrorAnswer HeadlessQuestions::AskFileError(int code) { return SayFileError(code); }

bool SettleFileError(FileServices& fs, int code) {
  if (code == kFileOk || fs.ignoreFileErrors) {
    fs.lastFileOpOk = true;
    return true;
  }
  FileErrorAnswer answer = fs.questions ? fs.questions->AskFileError(code) : SayFileError(code);
  if (answer == FileErrorAnswer::kAbort) {
    fs.lastFileOpOk = false;
    return true;
  }
  return false;
}

}  // namespace quorlink
