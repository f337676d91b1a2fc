// The file information that follows a ZFILE header, and the decision to
// create, overwrite, append to or skip the file it describes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zmodem/link.h"
#include "zmodem/receiver_state.h"

namespace quorlink {

struct FileInformation {
  std::string sentName;    // as sent: the bytes up to the first NUL
  int64_t size = 0;        // may be beyond what a position can reach
  bool sizeKnown = false;  // the size field held digits only
  std::string dateDigits;  // the modification time: Unix seconds in octal
  std::string modeDigits;  // the file mode in octal: type and permission bits
  int32_t filesLeft = 0;   // of the batch, this file included
  int64_t bytesLeft = 0;
};

// Reads the subpacket: name, NUL, size, date, mode, serial number, files
// left and bytes left, separated by spaces. The information may end after
// any field; a NUL where a separator belongs ends it. Never reads past the
// buffer. A batch without usable figures counts as this one file.
FileInformation ParseFileInformation(const uint8_t (&buffer)[kSubpacketMax]);

// The sender's modification time in Unix seconds; empty when it gave none,
// gave 0 (unknown) or gave no octal number.
std::optional<int64_t> SentTime(const FileInformation& info);
// The sender's mode; 0 when it gave none or no octal number.
uint32_t SentMode(const FileInformation& info);

// A Linux file name has at most this many bytes.
constexpr size_t kNameLimit = 255;

// The name a received file gets: the last part of the sender's path (after
// the last "/", "\" or ":"), case kept, every character unsafe to show
// (IsUnsafeToShow: controls, bidirectional and zero-width characters, line
// separators) and every raw byte 0x80-0x9F turned into "_", a "_" before
// a leading "-", cut to kNameLimit bytes with its extension kept. A cut
// never falls inside a valid UTF-8 character; other bytes are kept as they
// came.
std::string CleanIncomingName(std::string_view sent);

// With "-8": the last part of the path in upper case, unsafe characters
// and a leading "-" as in CleanIncomingName, its name cut to 8 bytes and
// its extension to a dot and three more.
std::string DosIncomingName(std::string_view sent);

// The longest beginning of text of at most limit bytes that does not end
// inside a valid UTF-8 character; a byte that is no part of one stands alone.
size_t Utf8CutPoint(std::string_view text, size_t limit);

// Names that cannot be a file of the current directory, or that a listing
// cannot show: empty, or of spaces and dots alone.
bool IsRefusedName(std::string_view name);

// 0 when the file is open at startOffset, ZSKIP when it is to be skipped,
// -1 on failure (a message has been shown).
int16_t OpenIncomingFile(ReceiverState& r);

// A file that arrived whole takes the sender's modification time and its
// permission bits under the umask (a mode of 0 leaves the file as it was
// created, 0666 less the umask).
void StampCompleteFile(ReceiverState& r);

}  // namespace quorlink
