// The file information that follows a ZFILE header, and the decision to
// create, overwrite, append to or skip the file it describes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zmodem/protocol.h"
#include "zmodem/receiver_state.h"

namespace quorlink {

struct FileInformation {
  std::string name;          // the bare 8.3 name in upper case, as stored here
  int32_t size = 0;
  bool sizeKnown = false;    // the size field held digits only, and a usable position
  std::string dateDigits;    // the modification time: Unix seconds in octal
  int32_t filesLeft = 0;     // of the batch, this file included
  int32_t bytesLeft = 0;
};

// Reads the subpacket: name, NUL, size, date, mode, serial number, files
// left and bytes left, separated by spaces. The information may end after
// any field; a NUL where a separator belongs ends it. Never reads past the
// buffer. A batch without usable figures counts as this one file.
FileInformation ParseFileInformation(const uint8_t (&buffer)[kSubpacketMax]);

// The last part of a path (after any ":", "\" or "/"), upper case, with
// its name cut to 8 characters and its extension to a dot and three more.
std::string CleanIncomingName(std::string_view sent);

// Names that cannot be a file of the current directory.
bool IsRefusedName(std::string_view name);

// 0 when the file is open at startOffset, ZSKIP when it is to be skipped,
// -1 on failure (a message has been shown).
int16_t OpenIncomingFile(ReceiverState& r);

}  // namespace quorlink
