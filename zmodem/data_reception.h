// The data phase of one incoming file: ZRPOS at the chosen offset, the
// ZDATA frames written to disk as they arrive, acknowledgements where the
// sender asks for them, repositioning after errors, up to the ZEOF.
#pragma once

#include <cstdint>

#include "zmodem/receiver_state.h"

namespace quorlink {

// ZEOF when the whole file has arrived, ZSKIP when it was skipped, -1 on
// failure. The file stays open; the caller stamps and closes it.
int16_t ReceiveFileData(ReceiverState& r);

}  // namespace quorlink
