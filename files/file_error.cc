/*
 * Words a failed file action as one line; FileErrorText joins the action, the name and the reason.
 */
#include "files/file_error.h"

#include <cstring>

namespace quorlink {

std::string_view FileActionText(FileAction action) {
  switch (action) {
    case FileAction::kOpen:
      return "Unable to open";
    case FileAction::kCreate:
      return "Unable to create";
    case FileAction::kChangeDir:
      return "Unable to enter";
    case FileAction::kSeek:
      return "Unable to seek in";
    case FileAction::kRead:
      return "Unable to read";
    case FileAction::kWrite:
      return "Unable to write";
  }
  return "Unable to use";
}

std::string FileErrorReason(int err) {
  // Tested first, since this code is the program's own and not for strerror.
  if (err == kFileNotOpen) return "File not open";
  return std::strerror(err);
}

std::string FileErrorText(FileAction action, std::string_view name, int err) {
  std::string text(FileActionText(action));
  text += ' ';
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    // Control characters would disturb the line, so "a\nb" shows as "a?b"; bytes from 0x80 up
    // pass, which keeps UTF-8 names whole.
    text += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return text + ": " + FileErrorReason(err);
}

}  // namespace quorlink
