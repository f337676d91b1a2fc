// What the receiving side keeps for one session: the link, the handshake
// frame, the sender's attention string, the receive buffer and the file
// being received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/guarded_file.h"
#include "zmodem/link.h"
#include "zmodem/receive_session.h"

namespace quorlink {

struct ReceiverState {
  Link* link = nullptr;
  FileServices* files = nullptr;
  ReceiveOptions options;

  // ZRINIT, or ZSKIP for the one header after a skipped file.
  FrameType handshakeFrameType = ZRINIT;
  // The file information of a ZFILE, a ZCOMMAND's text, the data subpackets.
  uint8_t receiveBuffer[kSubpacketMax] = {};
  // The sender's ZSINIT text, sent back to it at each data error so that it
  // stops streaming; set up anew at each handshake.
  uint8_t attention[kAttentionSize] = {};

  GuardedFile incomingFile;
  std::string incomingName;
  std::string offeredName;         // incomingName as the sender gave it
  uint32_t incomingSize = 0;       // files of 4 GiB and more are refused
  bool incomingSizeKnown = false;  // the file information gave a size
  bool anyFileFailed = false;      // the batch ran to its end without some file
  uint32_t startOffset = 0;        // 0, or the local length when appending
  bool firstFileOfBatch = true;    // the first file information sets the batch totals
  std::string failure;             // why the current file failed, when known
  // How a file that arrived was taken when not as asked: a copy under
  // another name, a resume that could not be checked.
  std::string receivedNote;

  // What a file that arrives whole takes from the sender.
  std::optional<int64_t> incomingTime;  // Unix seconds; empty: none given
  uint32_t incomingMode = 0;            // type and permission bits; 0: none given
  bool finishAnswered = false;          // the closing exchange ended with the sender's "OO"
  bool senderHeard = false;             // a frame that only a sender sends came
  bool noSender = false;                // a far-started opening gave up without one
};

}  // namespace quorlink
