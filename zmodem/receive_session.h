// The receiving side of a session ("rz"): greets the sender, takes the
// files of its batch into the current directory and closes the session.
#pragma once

#include <cstdint>
#include <optional>

#include "zmodem/protocol.h"

namespace quorlink {

// What to do with a file that already exists on disk.
enum FileExistsChoice { SkipFile = 0, OverwriteFile = 1, AppendFile = 2 };

struct ReceiveOptions {
  // "-EO", "-EA", "-ES": the answer given in advance; no prompt is shown.
  std::optional<FileExistsChoice> existingFile;
};

// True when the batch was received to its end.
bool ReceiveFiles(Protocol& p, int32_t baud, const ReceiveOptions& options);

}  // namespace quorlink
