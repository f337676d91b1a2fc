// The sending side of a session ("sz"): wakes the receiver, sends every
// file that the path names match, and closes the session.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files/guarded_file.h"
#include "zmodem/link.h"

namespace quorlink {

struct SendOptions {
  // "-8": names go out in lower case, as the original sent them.
  bool dosNames = false;
};

// True when the batch ran to its end. The files are those the path names
// match (patterns as the shell's), in their order, found and read through
// files.
bool SendFiles(Link& link, FileServices& files, std::span<const std::string> paths, int32_t baud,
               const SendOptions& options = {});

// Reports, as files ended, each path name that gives nothing to send (it
// matches no file, names a directory or another file that is not a
// regular one, or only files too large), and returns how many files there
// are to send. Touches no line: sz asks it before it opens one.
int32_t CountFilesToSend(FileServices& files, std::span<const std::string> paths,
                         TransferEvents& events);

// What the sender knows about its batch and its receiver.
struct SenderBatch {
  FileServices* files = nullptr;
  // Of the binary frames: CRC-32 once the receiver's ZRINIT offers it.
  BlockCheck check = BlockCheck::kCrc16;
  int32_t filesLeft = 0;     // files not yet done, the current one included
  int64_t bytesLeft = 0;     // their total size
  FoundFile found;           // the file that the search gave last
  uint8_t rxFlags = 0;       // ZF0 of the receiver's ZRINIT
  int16_t rxBufferSize = 0;  // its buffer length; 0: it takes a continuous stream
  bool dosNames = false;     // "-8"
};

// Positions on the line are unsigned 32-bit numbers: larger files cannot
// be described and are passed over.
constexpr int64_t kLargestSendableFile = kLargestPosition;

// The receiver's capabilities from the ZRINIT in link.rxHeader.
void TakeReceiverInit(Link& link, SenderBatch& batch);
// 0 when the receiver's ZRINIT came, -1 otherwise.
int16_t GetReceiverInit(Link& link, SenderBatch& batch);
// The closing ZFIN exchange. False when the receiver kept answering ZFIN
// with something else.
bool FinishBatch(Link& link);

}  // namespace quorlink
