// The console as the rest of the program sees it: the text screen, the
// back end that shows it, the keyboard, the clock and the speaker.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "platform/text_screen.h"

namespace quorlink {

// Shows the text screen somewhere: a terminal, or nowhere.
class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  virtual bool IsTerminal() const = 0;
  // Brings the display up to date with the screen (changed cells only) and
  // sounds pending bells.
  virtual void Present(TextScreen& screen) = 0;
  // Writes more of an update that the display has not taken yet, without
  // waiting; true while some is left (the program's wait comes back soon).
  virtual bool SendUnsent() { return false; }
  // Leaves the display as it was found (alternate screen, modes, cursor).
  virtual void Shutdown() = 0;
};

// Keeps the screen in memory only; for pipes, files and tests.
class NullBackend : public ScreenBackend {
 public:
  bool IsTerminal() const override { return false; }
  void Present(TextScreen& screen) override { screen.pendingBells = 0; }
  void Shutdown() override {}
};

// Frames drawn ahead of time (the window's opening animation) and played
// by the redraws while the program goes on: each step is the cells that
// changed and how long the frame stays.
struct ScreenAnimation {
  struct Step {
    int delayMs;
    std::vector<std::pair<uint16_t, Cell>> changes;
  };
  std::vector<Step> steps;
  bool recording = true;
  ScreenCells recorded;   // while recording: the screen as the last step left it
  ScreenCells shown;      // while playing: the frame on show
  size_t next = 0;        // the first step not shown yet
  int64_t startMs = -1;   // when the first frame was shown
  int64_t nextDueMs = 0;  // from startMs: when step `next` is shown
};

struct Console {
  TextScreen screen;
  ScreenBackend* backend = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  Speaker* speaker = nullptr;
  int64_t lastPresentMs = -1000000;
  std::unique_ptr<ScreenAnimation> animation;
  TextScreen animationFrame;  // what the back end is given while one plays
};

constexpr int kPresentIntervalMs = 33;  // about 30 redraws a second

// Shows the screen when the last redraw is older than the interval, or
// always with force (before waiting for a key, at exit). While an animation
// plays its frames are shown instead; a forced redraw ends it.
void PresentScreen(Console& console, bool force = false);

// Recording: from StartAnimation on, each AnimationStep keeps the cells
// changed since the one before; PlayAnimation ends the recording (the
// screen as it is then is the last frame) and the redraws play it. Nothing
// is recorded without a terminal, where nobody would see it.
void StartAnimation(Console& console);
bool AnimationRecording(const Console& console);
void AnimationStep(Console& console, int delayMs);
void PlayAnimation(Console& console);
void StopAnimation(Console& console);
// Milliseconds until a redraw would show the next frame of the animation
// (0: now); -1 when none plays. The program's wait wakes up for it.
int NextFrameDueInMs(const Console& console);

// Shows the screen, then waits for a key and returns it (prompts).
int WaitForKey(Console& console);

}  // namespace quorlink
