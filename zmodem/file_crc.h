// The check before a resume: the receiver asks the sender with ZCRC for
// the CRC-32 of the first N bytes of the offered file, N being the length
// of its own copy, and appends only when the two agree.
//
// How the two ZCRC headers read (the public description of the frame: a
// request for the file's CRC and the answer, the same CRC-32 as the data
// subpackets carry):
// - the request carries N in its position field, low byte first, and asks
//   for the CRC of bytes 0 to N - 1 of the file;
// - the answer carries that CRC in its position field, low byte first: the
//   CRC-32 of the data subpackets, the reflected table of 0xEDB88320
//   started at 0xFFFFFFFF and complemented at the end (0xCBF43926 for
//   "123456789");
// - N = 0 asks for the whole file (a request without a count), and an N
//   past the end of the file gets the CRC of all the bytes the file has:
//   a receiver with a longer copy then hears of a difference.
#pragma once

#include <cstdint>
#include <optional>

#include "files/guarded_file.h"
#include "zmodem/link.h"

namespace quorlink {

// The CRC-32 of the file's first length bytes (all of it when it is
// shorter), read from its start through the guarded reads; the file
// position is left behind them. Empty when a read failed.
std::optional<uint32_t> FileStartCrc32(Link& link, FileServices& files, GuardedFile& file,
                                       int64_t length);

// What the sender said of the local copy's first length bytes.
enum class LocalPart {
  kSame,        // its CRC is ours
  kDiffers,     // its CRC is another
  kNotChecked,  // no answer in time, or another frame than ZCRC
  kUnreadable,  // the local file could not be read
  kLinkGone,    // the sender cancelled or the line was lost
};

// Sends the request for local's first length bytes and compares the
// answer with their CRC (read once the answer is there). The wait for the
// answer ends after 11 s without a byte (see kAnswerWait) or at the first
// other frame; a damaged answer is asked for again, three requests in all.
LocalPart CheckLocalPart(Link& link, FileServices& files, GuardedFile& local, uint32_t length);

// The sender's answer to the request in link.rxPosition, for file.
// False when the file could not be read (nothing is sent then).
bool AnswerFileCrc(Link& link, FileServices& files, GuardedFile& file, BlockCheck check);

}  // namespace quorlink
