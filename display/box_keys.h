// The keys a box on the status window takes. A box that has just come up
// meets keys that were meant for something else: type-ahead for the far
// shell, a command still being typed when a transfer began. So a box takes
// no key until it has been on the screen for kBoxSettleMs with no key
// typed: keys typed before it showed and in that time are dropped, each
// with a bell, and each starts the time again, so that typing that goes on
// never reaches the box. The ESC that stands for a stop request is never
// dropped.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace quorlink {

constexpr int kBoxSettleMs = 300;

// The key that asks the program to stop whatever runs (Ctrl-C or a stop
// signal, which the keyboard gives as ESC): a box hands it on at once.
bool IsStopRequest(int key);

class BoxKeys {
 public:
  explicit BoxKeys(Console& console) : console_(console) {}

  // Shows the screen and waits for a key. The first call waits until the
  // box has settled (on the console's clock), unless a stop request comes.
  int Next();

 private:
  enum class Waiting { kNothing, kDropped, kStopRequest };
  // Drops the keys waiting now, up to a stop request.
  Waiting DropWaiting();

  Console& console_;
  bool settled_ = false;
};

}  // namespace quorlink
