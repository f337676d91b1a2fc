// The receiving side of a session ("rz"): greets the sender, takes the
// files of its batch into the current directory and closes the session.
#pragma once

#include <cstdint>
#include <optional>

#include "files/file_questions.h"
#include "files/guarded_file.h"
#include "zmodem/link.h"

namespace quorlink {

struct ReceiveOptions {
  // "-EO", "-EA", "-ES": the answer given in advance; no prompt is shown.
  std::optional<FileExistsChoice> existingFile;
  // "-8": names cut to their DOS form in upper case, as the original did.
  bool dosNames = false;
  // After a batch with files the finish runs twice, as the original did.
  // A terminal turns that off: the sender has gone by then, and the second
  // exchange's ZFIN headers would reach the shell behind it as typed text.
  bool secondFinish = true;
};

// True when the batch was received to its end. The files go to the current
// directory through files.
bool ReceiveFiles(Link& link, FileServices& files, int32_t baud, const ReceiveOptions& options);

}  // namespace quorlink
