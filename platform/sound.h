// The machine's speaker: the console's beeper on the Linux console, a
// square wave through the sound card elsewhere, silence when neither is
// there. Never an error.
#pragma once

#include "platform/speaker.h"

namespace quorlink {

Speaker& SystemSpeaker();

}  // namespace quorlink
