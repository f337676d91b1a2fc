// The box that asks before a transfer that the far side started by itself
// in `quorlink term` and `quorlink wrap`: bytes a far host only prints (a
// recorded session, a file shown with cat) can start one, and nothing may
// land here that nobody asked for.
#pragma once

#include <string_view>

#include "display/status_screen.h"

namespace quorlink {

// Draws the box over the status window with the directory the files would
// go to, and waits: Enter gives true (receive), ESC or a stop request
// false. Other keys are ignored, and the box takes no key in its first
// moments (see BoxKeys). The screen is put back as it was.
bool AskToReceive(StatusDisplay& d, std::string_view directory);

}  // namespace quorlink
