// The machine's speaker: the console's beeper on the Linux console, a
// square wave through the sound card elsewhere, silence when neither is
// there. Never an error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/speaker.h"

namespace quorlink {

Speaker& SystemSpeaker();

// Fills samples of a square wave of the frequency at the sample rate,
// carrying the phase (0 to rate - 1) over from the previous call so that
// buffers join without a click. Hertz of 0 gives silence.
void FillSquareWave(int16_t* samples, size_t count, int hertz, int rate, int64_t& phase);

}  // namespace quorlink
