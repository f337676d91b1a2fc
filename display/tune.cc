/*
 * Plays a tune written as text: a player walks through the string one command at a time, sounding
 * notes on the speaker and waiting on the clock. Length, octave, tempo and articulation live in
 * the caller's TuneState, so they carry over from one tune to the next. ResetTune has to fill its
 * frequency table before notes can find their pitch. Without a speaker the waits still take place.
 */
#include "display/tune.h"

#include <cmath>
#include <string>

namespace quorlink {

namespace {

// Semitones above the row's A for the letters A, B, C, D, E, F, G.
constexpr int kSemitoneOffsets[7] = {0, 2, 3, 5, 7, 8, 10};

// Twelve semitones double the frequency: 48 above the low A gives 27.5 * 16 = 440 Hz.
uint16_t NoteFrequency(int semitonesAboveLowA) {
  return static_cast<uint16_t>(std::lround(27.5 * std::pow(2.0, semitonesAboveLowA / 12.0)));
}

// Dots beyond this many stop lengthening the note, so that the factor
// cannot overflow on a text full of dots.
constexpr int32_t kMaxDotFactor = 1000000;

class TunePlayer {
 public:
  // The first '$' ends the tune. The second is there for a text ending in "M", where
  // Articulation() steps over the first one.
  TunePlayer(TuneState& tune, Speaker* speaker, Clock& clock, std::string_view text)
      : tune_(tune),
        speaker_(speaker),
        clock_(clock),
        text_(std::string(text.substr(0, kTuneMaxLength)) + "$$") {}

  void Play() {
    bool ended = false;
    while (!ended && pos_ < text_.size()) {
      ended = text_[pos_] == '$';
      Step();
    }
    if (speaker_ != nullptr) speaker_->StopTone();
  }

 private:
  void Step() {
    uint8_t length = tune_.defaultLength;
    int32_t dots = 1000;
    char c = text_[pos_];
    if (c >= 'A' && c <= 'G') {
      // Note() moves past the letter itself, so the position is not advanced here.
      Note(c - 'A' + 1, length, dots);
      return;
    }
    ++pos_;
    switch (c) {
      case 'L':
        tune_.defaultLength = ReadNumber().value;
        break;
      case 'O':
        // The shift is added as the octave is set, so a later S has no effect until the next O.
        tune_.octave = static_cast<uint8_t>(ReadNumber().value + tune_.octaveShift);
        break;
      case 'S':
        tune_.octaveShift = ReadNumber().value;
        break;
      case 'T':
        tune_.tempo = ReadNumber().value;
        break;
      case 'M':
        Articulation();
        break;
      case 'P':
        Pause(dots);
        break;
      default:
        break;  // blanks, lower case and anything unknown
    }
  }

  struct Number {
    uint8_t value;
    bool present;
  };

  // The decimal digits at the position; only the low 8 bits are kept.
  Number ReadNumber() {
    unsigned value = 0;
    bool present = false;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // "300" gives 44, and no digits at all give 0.
      value = (value * 10 + (text_[pos_] - '0')) & 0xFF;
      present = true;
      ++pos_;
    }
    return {static_cast<uint8_t>(value), present};
  }

  void CountDots(int32_t& dots) {
    while (pos_ < text_.size() && text_[pos_] == '.') {
      if (dots < kMaxDotFactor) dots = dots * 3 / 2;
      ++pos_;
    }
  }

  void Articulation() {
    char c = pos_ < text_.size() ? text_[pos_] : '\0';
    if (c == 'S') tune_.articulation = 6;
    if (c == 'N') tune_.articulation = 7;
    if (c == 'L') tune_.articulation = 8;
    ++pos_;
  }

  void Note(int letter, uint8_t length, int32_t dots) {
    // Octaves begin at C but table rows at A, so A and B come from the next row: A in octave 4 is
    // entry 36, 880 Hz.
    int index = 7 * tune_.octave + letter + (letter <= 2 ? 7 : 0);
    char next = text_[++pos_];
    if (next == '#' || next == '+' || next == '-') {
      // Sharps lie 60 entries on; 59 picks the sharp of the letter below, so "D-" reads the entry
      // of C#.
      index += next == '-' ? 59 : 60;
      ++pos_;
      Number n = ReadNumber();
      if (n.present) length = n.value;
      CountDots(dots);
    } else if (next >= '0' && next <= '9') {
      length = ReadNumber().value;
      CountDots(dots);
    } else if (next == '.') {
      CountDots(dots);
    }
    // A length or tempo of 0 has no duration: such a note is passed over.
    if (length == 0 || tune_.tempo == 0) return;
    // Dots count in thousandths: length 4 at tempo 120 gives 240000 / 120 / 4 = 500 ms, of which
    // articulation 7 sounds 438.
    double noteMs = std::round(240.0 * dots / tune_.tempo / length);
    int toneMs = static_cast<int>(std::round(tune_.articulation * noteMs / 8));
    int hertz = index >= 0 && index <= kNoteCount ? tune_.noteFrequencies[index] : 0;
    if (speaker_ != nullptr) speaker_->StartTone(hertz);
    clock_.Wait(toneMs);
    if (speaker_ != nullptr) speaker_->StopTone();
    clock_.Wait(static_cast<int>(noteMs) - toneMs);
  }

  void Pause(int32_t dots) {
    // A pause does not fall back on the default length: without a number it is passed over.
    uint8_t length = ReadNumber().value;
    CountDots(dots);
    if (length == 0 || tune_.tempo == 0) return;
    clock_.Wait((240 / length) * (dots / tune_.tempo));
  }

  TuneState& tune_;
  Speaker* speaker_;
  Clock& clock_;
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace

void ResetTune(TuneState& tune) {
  tune = TuneState{};
  for (int row = 0; row < 8; ++row) {
    for (int letter = 1; letter <= 7; ++letter) {
      int semitones = 12 * row + kSemitoneOffsets[letter - 1];
      tune.noteFrequencies[7 * row + letter] = NoteFrequency(semitones);
      tune.noteFrequencies[60 + 7 * row + letter] = NoteFrequency(semitones + 1);
    }
  }
}

void PlayTune(TuneState& tune, Speaker* speaker, Clock& clock, std::string_view text) {
  TunePlayer(tune, speaker, clock, text).Play();
}

}  // namespace quorlink
