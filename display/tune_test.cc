/*
 * Checks the tune player against a simulated clock and a speaker that records its events, so
 * pitches and durations are compared as exact numbers without real waiting. Each test plays a text
 * through the fixture, which turns the recorded starts and stops into tones, or inspects the note
 * table and the clock directly. Clock and tune state live as long as one test: later plays in it
 * start at a later time and with the settings left by earlier ones. Tests therefore measure from a
 * saved start time and reset the state where a case needs the defaults.
 */
#include "display/tune.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorlink {
namespace {

struct Tone {
  int hertz;
  // Clock times, not durations; stopMs stays -1 when no stop followed the start.
  long long startMs, stopMs;
  bool operator==(const Tone&) const = default;
};

// Plays the text after ResetTune (unless a state is given) and pairs the
// recorded starts with their stops.
class TuneTest : public ::testing::Test {
 protected:
  TuneTest() : speaker(clock) { ResetTune(tune); }

  std::vector<Tone> Play(std::string_view text) {
    // Only the recording is emptied, so the events seen after a call belong to the last text
    // alone.
    speaker.events.clear();
    PlayTune(tune, &speaker, clock, text);
    std::vector<Tone> tones;
    for (const auto& e : speaker.events) {
      if (e.start) {
        tones.push_back({e.hertz, e.atMs, -1});
      } else if (!tones.empty() && tones.back().stopMs < 0) {
        // Only the first stop after a start counts; further stops find stopMs already set and
        // change nothing.
        tones.back().stopMs = e.atMs;
      }
    }
    return tones;
  }

  // Must stay declared before speaker, which is constructed from it.
  FakeClock clock;
  RecordingSpeaker speaker;
  TuneState tune;
};

TEST_F(TuneTest, FrequencyTableMatchesTheReferenceRows) {
  // Row, then A B C D E F G and their sharps.
  const int rows[][15] = {
      {0, 28, 31, 33, 37, 41, 44, 49, 29, 33, 35, 39, 44, 46, 52},
      {3, 220, 247, 262, 294, 330, 349, 392, 233, 262, 277, 311, 349, 370, 415},
      {4, 440, 494, 523, 587, 659, 698, 784, 466, 523, 554, 622, 698, 740, 831},
      {7, 3520, 3951, 4186, 4699, 5274, 5588, 6272, 3729, 4186, 4435, 4978, 5588, 5920, 6645},
  };
  for (const auto& row : rows) {
    for (int j = 1; j <= 7; ++j) {
      // Row 3, note 1 is entry 7 * 3 + 1 = 22 (220 Hz), and its sharp is entry 82 (233 Hz).
      EXPECT_EQ(tune.noteFrequencies[7 * row[0] + j], row[j]) << "row " << row[0] << " note " << j;
      EXPECT_EQ(tune.noteFrequencies[60 + 7 * row[0] + j], row[7 + j])
          << "row " << row[0] << " sharp " << j;
    }
  }
  for (int silent : {0, 57, 58, 59, 60, 117, 118, 119, 120}) {
    EXPECT_EQ(tune.noteFrequencies[silent], 0) << silent;
  }
}

TEST_F(TuneTest, BuiltInTunePlaysNineSixteenthNotes) {
  std::vector<Tone> tones = Play("O4 L16 DD#FDD#CD O3 A# O4 C");
  const int expected[] = {587, 622, 698, 587, 622, 523, 587, 466, 523};
  ASSERT_EQ(tones.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    // A sixteenth at tempo 120 takes 500 / 4 = 125 ms, of which 7/8, rounded to 109, sounds; the
    // 16 ms gap keeps the starts 125 ms apart.
    EXPECT_EQ(tones[i], (Tone{expected[i], 125LL * i, 125LL * i + 109})) << "note " << i;
  }
  EXPECT_EQ(clock.NowMs(), 9 * 125);
  ASSERT_FALSE(speaker.events.empty());
  EXPECT_FALSE(speaker.events.back().start) << "the speaker is left off";
}

TEST_F(TuneTest, NoteLengthsDotsAndArticulation) {
  // Each dot multiplies the time by 1.5, so C4.. takes 500 * 2.25 = 1125 ms. L300 wraps to 44 in
  // the 8-bit field: 2000 / 44 gives 45 ms, and 7/8 of that gives 39.
  struct Case {
    const char* text;
    long long toneMs, totalMs;
  } cases[] = {
      {"T120 MN C", 438, 500}, {"T120 MS C", 375, 500}, {"T120 ML C", 500, 500}, {"C8.", 328, 375},
      {"C4..", 984, 1125},     {"C4...", 1477, 1688},   {"L8 C", 219, 250},      {"C#8", 219, 250},
      {"L300 C", 39, 45},      {"T60 C", 875, 1000},
  };
  for (const auto& c : cases) {
    ResetTune(tune);
    long long begin = clock.NowMs();
    std::vector<Tone> tones = Play(c.text);
    ASSERT_EQ(tones.size(), 1u) << c.text;
    EXPECT_EQ(tones[0].stopMs - tones[0].startMs, c.toneMs) << c.text;
    EXPECT_EQ(clock.NowMs() - begin, c.totalMs) << c.text;
  }
}

// Table rows begin at A, so A and B come from the row after the octave's number: O3 A is 440 Hz,
// from row 4, while O3 C is 262 Hz, from row 3. A flat plays the sharp of the letter below; C and
// F have none there and keep their natural pitch.
TEST_F(TuneTest, PitchOfLettersSharpsAndFlats) {
  struct Case {
    const char* text;
    int hertz;
  } cases[] = {
      {"O3 C", 262},  {"O3 A", 440},  {"O4 A", 880},    {"O4 C", 523},
      {"O4 C#", 554}, {"O4 C+", 554}, {"O4 D-", 554},   {"O4 C-", 523},
      {"O4 F-", 698}, {"O4 B-", 932}, {"S1 O3 C", 523}, {"O4 C#16", 554},
  };
  for (const auto& c : cases) {
    ResetTune(tune);
    std::vector<Tone> tones = Play(c.text);
    ASSERT_EQ(tones.size(), 1u) << c.text;
    EXPECT_EQ(tones[0].hertz, c.hertz) << c.text;
  }
}

TEST_F(TuneTest, PausesAndSkippedCharactersMakeNoSound) {
  long long begin = clock.NowMs();
  EXPECT_TRUE(Play("P4").empty());
  EXPECT_EQ(clock.NowMs() - begin, 480);  // not the 500 ms of a quarter note

  begin = clock.NowMs();
  EXPECT_TRUE(Play("c d x ?").empty());  // lower case is not a note
  EXPECT_EQ(clock.NowMs() - begin, 0);

  std::vector<Tone> tones = Play("C$D");
  ASSERT_EQ(tones.size(), 1u) << "a $ ends the tune";
  EXPECT_EQ(tones[0].hertz, 262);
}

TEST_F(TuneTest, StateOutlivesTheTuneUntilReset) {
  Play("O5 L8 T240");
  std::vector<Tone> tones = Play("C");
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].hertz, 1047);
  EXPECT_EQ(tones[0].stopMs - tones[0].startMs, 109);  // eighth at tempo 240

  ResetTune(tune);
  tones = Play("C");
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].hertz, 262);
}

TEST_F(TuneTest, ValuesOutsideTheTableStaySafe) {
  // No length, no tempo, octaves past the table and a long run of dots.
  long long begin = clock.NowMs();
  EXPECT_TRUE(Play("L C").empty());
  // Without this the missing length would carry over and could silence the next text by itself,
  // hiding what the missing tempo does.
  ResetTune(tune);
  EXPECT_TRUE(Play("T C P").empty());
  EXPECT_EQ(clock.NowMs() - begin, 0);
  ResetTune(tune);
  EXPECT_TRUE(Play("O200 C O9 B#").empty()) << "past the table nothing sounds";
  // O4 is needed because the previous text left the octave at 9.
  std::vector<Tone> tones = Play("O4 L64 C.........................");
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].hertz, 523);
  EXPECT_GT(tones[0].stopMs, tones[0].startMs) << "the dot factor does not overflow";
  ASSERT_FALSE(speaker.events.empty());
  EXPECT_FALSE(speaker.events.back().start);
}

}  // namespace
}  // namespace quorlink
