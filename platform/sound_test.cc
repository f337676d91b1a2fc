/*
 * Checks the square wave by its samples alone, then runs the process-wide speaker on whatever
 * device the machine has. The wave is built from joined buffers that share one phase, so faults at
 * the joins show in the counts. The speaker test captures standard error and does not check that a
 * tone was heard.
 */
#include "platform/sound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace quorlink {
namespace {

// Sign changes in a run of samples: two per period.
int Transitions(const std::vector<int16_t>& s) {
  int n = 0;
  for (size_t i = 1; i < s.size(); ++i) n += (s[i] > 0) != (s[i - 1] > 0);
  return n;
}

TEST(SquareWaveTest, HasTheNoteFrequencyAcrossBuffers) {
  const int rate = 48000;
  for (int hertz : {466, 523, 587, 622, 698, 4186}) {
    std::vector<int16_t> second;
    int64_t phase = 0;
    // One second in buffers of 10 ms, joined.
    for (int part = 0; part < 100; ++part) {
      std::vector<int16_t> buffer(480);
      FillSquareWave(buffer.data(), buffer.size(), hertz, rate, phase);
      second.insert(second.end(), buffer.begin(), buffer.end());
    }
    // At 466 Hz the second holds 932 half waves and so 931 changes between them, within the
    // tolerance. Restarting the phase in each buffer would give 999.
    EXPECT_NEAR(Transitions(second), 2 * hertz, 2) << hertz << " Hz";
    int high = 0;
    for (int16_t v : second) high += v > 0;
    EXPECT_NEAR(high, rate / 2.0, rate / 100.0) << "half the time high, " << hertz << " Hz";
  }
  std::vector<int16_t> silence(480, 1);
  int64_t phase = 0;
  FillSquareWave(silence.data(), silence.size(), 0, rate, phase);
  EXPECT_EQ(silence, std::vector<int16_t>(480, 0));
}

TEST(SystemSpeakerTest, TonesNeverFailNorPrintWhateverDeviceThereIs) {
  // Standard error into a pipe: nothing of the sound library may show.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int savedStderr = dup(2);
  dup2(pipeFds[1], 2);
  Speaker& speaker = SystemSpeaker();
  // The 10 is below kLowestTone and must start nothing.
  for (int hertz : {587, 10, 622}) {
    speaker.StartTone(hertz);
    usleep(20000);
    speaker.StopTone();
  }
  dup2(savedStderr, 2);
  close(savedStderr);
  close(pipeFds[1]);
  // Without this, read would wait forever on an empty pipe if a copy of its write end were still
  // open.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  char buffer[256];
  ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
  close(pipeFds[0]);
  EXPECT_LE(n, 0) << std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(&SystemSpeaker(), &speaker);
}

}  // namespace
}  // namespace quorlink
