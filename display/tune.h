// A small music macro language played on the speaker: notes A-G with
// sharps, flats, lengths and dots, pauses, and the commands O, S, L, T and
// MS/MN/ML. The time comes from the clock's waits.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "platform/speaker.h"

namespace quorlink {

constexpr int kNoteCount = 120;
constexpr int kTuneMaxLength = 253;

struct TuneState {
  uint8_t octave = 3;
  uint8_t octaveShift = 0;
  uint8_t defaultLength = 4;
  uint8_t tempo = 120;       // quarter notes per minute
  uint8_t articulation = 7;  // eighths of a note's time that the tone sounds
  // Entries 1-56 natural notes from the A of 27.5 Hz, 61-116 their sharps;
  // 0 and 57-60, 117-120 stay silent.
  uint16_t noteFrequencies[kNoteCount + 1] = {};
};

void ResetTune(TuneState& tune);
// Plays the text (at most 253 characters are used) and leaves the speaker
// off. The state keeps what the text changed. speaker may be null: the
// tune then takes the same time in silence.
void PlayTune(TuneState& tune, Speaker* speaker, Clock& clock, std::string_view text);

}  // namespace quorlink
