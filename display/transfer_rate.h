// The rates and projections that the window and the progress line show,
// from the bytes moved in this run of a file (its position less the offset
// it started at) and the real time they took.
#pragma once

#include <cstdint>

namespace quorlink {

// A sender counts a byte as moved once it is queued: its output buffer and
// the kernel's queue (kept to about a subpacket) run up to this far ahead
// of what a paced line can have carried. So many bytes above the line's
// capacity are taken for queued; a line that carries more than that (a USB
// adapter that ignores the speed) shows its real rate.
constexpr int64_t kLineQueueAllowance = 4096;

// Characters a second, or -1 before a whole second has passed or while
// nothing has moved. baud 0 or less: no line rate to compare with.
int64_t CharactersPerSecond(int64_t moved, double seconds, int32_t baud);

// The characters a second as a percentage of the line's, at ten bits a
// character; -1 without a line speed or a rate.
int64_t EfficiencyPercent(int64_t cps, int32_t baud);

// The whole run's time at the rate so far (seconds x total / moved); -1
// while nothing has moved.
double ProjectedSeconds(double seconds, int64_t total, int64_t moved);

}  // namespace quorlink
