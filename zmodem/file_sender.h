// Sends one file of a batch: the ZFILE header with the file information,
// the ZDATA stream from the offset the receiver asks for, and ZEOF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/guarded_file.h"
#include "zmodem/link.h"
#include "zmodem/send_session.h"

namespace quorlink {

// The state of the file being sent, set up again for every file.
struct FileSender {
  GuardedFile file;
  uint8_t information[kSubpacketMax] = {};  // the ZFILE subpacket
  uint8_t fileBuffer[kSubpacketMax] = {};   // the data of one subpacket
  std::string failure;                      // why the file failed, when it is not the line
  uint32_t txPosition = 0;                  // offset of the next byte to send
  uint32_t startPosition = 0;               // the receiver's first ZRPOS
  uint32_t lastSyncPosition = 0;            // the last ZRPOS received
  int64_t fileSize = 0;                     // as found, or as far as it was read
  uint16_t blockLength = 0;                 // length of the next subpacket
  uint16_t maxBlockLength = 0;
  uint16_t goodBlocks = 0;  // subpackets since blockLength last changed
  uint16_t growThreshold = 1;
  int16_t repeatCount = 0;    // ZRPOS answers that repeated the one before
  int16_t repeatsInARow = 0;  // of those, since the receiver last asked for a new offset
  int16_t junkCount = 0;      // stray bytes on the reverse channel
  bool eofReached = false;
};

// The file result: 0 when the file is done (or could not be opened), ZSKIP
// when the receiver declined it, ZFERR when it reported a file error, -1 on
// failure. The path is the directory part of the pattern and the name.
int16_t SendOneFile(Link& link, SenderBatch& batch, const std::string& pattern,
                    const std::string& name);

// The ZFILE subpacket text: name, NUL, size, modification time (Unix
// seconds, octal), mode (type and permission bits, octal), serial number
// (0), files and bytes left. The buffer's other bytes are zero.
void BuildFileInformation(uint8_t (&buffer)[kSubpacketMax], std::string_view name, int64_t size,
                          int64_t mtime, uint32_t mode, int32_t filesLeft, int64_t bytesLeft);

// The bytes of the ZFILE subpacket that carry the file information: up to
// and including the NUL that ends the text behind the name.
size_t FileInformationLength(const uint8_t (&buffer)[kSubpacketMax]);

// The name that goes out: the bare name as it is on disk; in lower case
// with "-8", as the original sent it.
std::string SentName(std::string_view diskName, bool dosNames);

// Where the pattern's directory part ends: the file is looked for there.
std::string FilePathFor(const std::string& pattern, const std::string& name);

// The longest subpacket for the line speed and the receiver's buffer length.
uint16_t MaxBlockLength(int32_t lineSpeed, int16_t rxBufferSize);

}  // namespace quorlink
