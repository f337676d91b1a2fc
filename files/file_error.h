// What a failed file operation was doing and what the system said: the
// texts of the error box and of the log.
#pragma once

#include <string>
#include <string_view>

namespace quorlink {

// The outcome of one attempt at a file operation: kFileOk, the system's
// error number (errno), or kFileNotOpen for an operation asked of a file
// that is not open (after an open whose failure -IE ignored).
constexpr int kFileOk = 0;
constexpr int kFileNotOpen = -1;

enum class FileAction { kOpen, kCreate, kChangeDir, kSeek, kRead, kWrite };

// "Unable to create" and so on: what was being done.
std::string_view FileActionText(FileAction action);

// What the system says about err: "Permission denied".
std::string FileErrorReason(int err);

// The whole of it on one line, control bytes of the name shown as "?":
// "Unable to create NOTES.TXT: Permission denied".
std::string FileErrorText(FileAction action, std::string_view name, int err);

}  // namespace quorlink
