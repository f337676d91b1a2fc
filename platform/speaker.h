// The speaker: a tone of a frequency until stopped.
#pragma once

#include <vector>

namespace quorlink {

// The lowest tone the speaker sounds; 18 Hz or less starts nothing.
constexpr int kLowestTone = 19;

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void StartTone(int hertz) = 0;  // below kLowestTone starts nothing
  virtual void StopTone() = 0;
};

class SilentSpeaker : public Speaker {
 public:
  void StartTone(int) override {}
  void StopTone() override {}
};

// Records every tone with the clock's time, for tests.
class RecordingSpeaker : public Speaker {
 public:
  struct Event {
    bool start;
    int hertz;
    long long atMs;
  };
  explicit RecordingSpeaker(class Clock& clock) : clock_(clock) {}
  void StartTone(int hertz) override;
  void StopTone() override;
  std::vector<Event> events;

 private:
  class Clock& clock_;
};

}  // namespace quorlink
