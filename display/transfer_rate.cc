/*
 * Turns bytes moved and elapsed time into a rate, a percentage and a projection, with -1 for "no
 * figure yet".
 */
#include "display/transfer_rate.h"

#include <algorithm>
#include <cmath>

namespace quorlink {

int64_t CharactersPerSecond(int64_t moved, double seconds, int32_t baud) {
  if (moved <= 0 || !(seconds >= 1.0)) return -1;
  double counted = static_cast<double>(moved);
  if (baud > 0) {
    double capacity = seconds * baud / 10.0;
    // With 2 s at 19200 baud the capacity is 3840: 6000 moved counts as 3840, but 10000 loses only
    // 4096 and counts as 5904.
    counted -= std::clamp(counted - capacity, 0.0, static_cast<double>(kLineQueueAllowance));
  }
  return static_cast<int64_t>(std::min(counted / seconds, 1e15));
}

int64_t EfficiencyPercent(int64_t cps, int32_t baud) {
  if (cps < 0 || baud <= 0) return -1;
  return static_cast<int64_t>(std::round(std::min(cps * 1000.0 / baud, 1e15)));
}

double ProjectedSeconds(double seconds, int64_t total, int64_t moved) {
  if (moved <= 0) return -1;
  return seconds * (static_cast<double>(total) / moved);
}

}  // namespace quorlink
