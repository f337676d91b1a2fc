/*
 * Logs speaker calls with the clock's time, dropping starts below kLowestTone but keeping every
 * stop, even an unmatched one.
 */
#include "platform/speaker.h"

#include "platform/clock.h"

namespace quorlink {

void RecordingSpeaker::StartTone(int hertz) {
  if (hertz < kLowestTone) return;
  events.push_back({true, hertz, static_cast<long long>(clock_.NowMs())});
}

void RecordingSpeaker::StopTone() {
  events.push_back({false, 0, static_cast<long long>(clock_.NowMs())});
}

}  // namespace quorlink
