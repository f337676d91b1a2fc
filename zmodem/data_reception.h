// The data phase of one incoming file: ZRPOS at the chosen offset, the
// ZDATA frames written to disk as they arrive, acknowledgements where the
// sender asks for them, repositioning after errors, up to the ZEOF.
#pragma once

#include <cstdint>
#include <span>

#include "zmodem/receiver_state.h"

namespace quorlink {

// Errors in a row that the data phase survives; one more ends the file.
constexpr int16_t kDataRetries = 20;

// ZEOF when the whole file has arrived, ZSKIP when it was skipped, -1 on
// failure. The file stays open; the caller stamps and closes it.
int16_t ReceiveFileData(ReceiverState& r);

// Writes data at the file position and moves the position on by its
// length. 0, or -1 when the write failed.
int16_t WriteReceivedData(ReceiverState& r, std::span<const uint8_t> data, uint32_t& position);

}  // namespace quorlink
