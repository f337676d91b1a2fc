/*
 * Passes the text screen to a back end at a limited rate, or plays recorded frames in its place.
 * StartAnimation, AnimationStep and PlayAnimation build the list of changes in that order; later
 * unforced calls of PresentScreen work through it until the last frame's time is over. The state
 * lies in Console: a null animation means the live screen, otherwise its recording flag tells
 * recording from playing.
 */
#include "platform/console.h"

#include <algorithm>

namespace quorlink {

namespace {

bool Animated(const Console& c) { return c.backend != nullptr && c.backend->IsTerminal(); }

int64_t NowMs(const Console& c) { return c.clock ? c.clock->NowMs() : 0; }

// Shows the frame of the animation that is due, or returns false once the
// last one has had its time (the live screen is shown from then on).
bool PresentAnimationFrame(Console& c, int64_t now) {
  ScreenAnimation& a = *c.animation;
  if (a.startMs < 0) a.startMs = now;
  // A late redraw catches up by applying each step that is due, since a step holds only the
  // changes from the one before. With delays of 50 and 50, the steps fall due at 0 and 50 and the
  // animation ends at 100.
  while (a.next < a.steps.size() && now - a.startMs >= a.nextDueMs) {
    const ScreenAnimation::Step& step = a.steps[a.next++];
    for (const auto& [index, cell] : step.changes) a.shown.cell[index] = cell;
    a.nextDueMs += step.delayMs;
  }
  if (a.next == a.steps.size() && now - a.startMs >= a.nextDueMs) {
    c.animation.reset();
    return false;
  }
  // The live screen's palette, cursor and bells with the frame's cells.
  c.animationFrame = c.screen;
  c.animationFrame.video = a.shown;
  c.backend->Present(c.animationFrame);
  // Present works on a copy, so its bell count is carried back; otherwise bells already sounded
  // would sound again with the next frame.
  c.screen.pendingBells = c.animationFrame.pendingBells;
  return true;
}

}  // namespace

void PresentScreen(Console& console, bool force) {
  if (console.backend == nullptr) return;
  if (force) StopAnimation(console);
  if (AnimationRecording(console)) return;  // nothing of it is ready to show
  int64_t now = NowMs(console);
  if (!force && now - console.lastPresentMs < kPresentIntervalMs) return;
  console.lastPresentMs = now;
  if (console.animation && PresentAnimationFrame(console, now)) return;
  console.backend->Present(console.screen);
}

void StartAnimation(Console& console) {
  if (!Animated(console)) return;
  console.animation = std::make_unique<ScreenAnimation>();
  console.animation->recorded = console.screen.video;
  console.animation->shown = console.screen.video;
}

bool AnimationRecording(const Console& console) {
  return console.animation != nullptr && console.animation->recording;
}

void AnimationStep(Console& console, int delayMs) {
  if (!AnimationRecording(console)) return;
  ScreenAnimation& a = *console.animation;
  ScreenAnimation::Step step{std::max(delayMs, 0), {}};
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
    const Cell& now = console.screen.video.cell[i];
    Cell& before = a.recorded.cell[i];
    if (now.ch == before.ch && now.attr == before.attr) continue;
    step.changes.emplace_back(static_cast<uint16_t>(i), now);
    before = now;
  }
  a.steps.push_back(std::move(step));
}

void PlayAnimation(Console& console) {
  if (!AnimationRecording(console)) return;
  // Must come before the flag is cleared, because AnimationStep does nothing once recording is
  // over.
  AnimationStep(console, 0);
  console.animation->recording = false;
}

void StopAnimation(Console& console) { console.animation.reset(); }

int NextFrameDueInMs(const Console& console) {
  const ScreenAnimation* a = console.animation.get();
  if (a == nullptr || a->recording) return -1;
  int64_t now = NowMs(console);
  int64_t due = a->startMs < 0 ? now : a->startMs + a->nextDueMs;
  // A step due in 5 ms still waits 23 ms if the last redraw was 10 ms ago, as PresentScreen would
  // turn down an earlier one.
  due = std::max(due, console.lastPresentMs + kPresentIntervalMs);
  return static_cast<int>(std::max<int64_t>(due - now, 0));
}

int WaitForKey(Console& console) {
  PresentScreen(console, true);
  return console.keyboard != nullptr ? console.keyboard->ReadKey() : kKeyEsc;
}

}  // namespace quorlink
