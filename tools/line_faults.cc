/*
 * Damages a byte stream one byte at a time, first by bursts, then bit flips, loss and inserted
 * noise; all draw from one generator, so reordering them changes what a seed reproduces.
 */
#include "tools/line_faults.h"

#include <cmath>

namespace quorlink {

LineFaults::LineFaults(const FaultSettings& settings, uint64_t stream)
    : settings_(settings), random_(settings.seed * 0x9E3779B97F4A7C15ULL + stream) {
  if (settings_.bitErrorRate > 0) bitsToError_ = BitsToNextError();
}

double LineFaults::Uniform() { return static_cast<double>(random_() >> 11) * 0x1.0p-53; }

// The gap to the next flipped bit is geometric, so a low error rate costs
// one draw per error instead of one per bit.
int64_t LineFaults::BitsToNextError() {
  double p = settings_.bitErrorRate;
  if (p >= 1) return 0;
  // Keeps log away from zero; with p = 0.5, u = 0.25 gives 2 good bits before the flip.
  double u = 1.0 - Uniform();  // in (0, 1]
  return static_cast<int64_t>(std::floor(std::log(u) / std::log1p(-p)));
}

int LineFaults::Pass(uint8_t byte, uint8_t out[2]) {
  ++counts_.bytesIn;
  if (settings_.burstEvery > 0 && ++sinceBurst_ >= settings_.burstEvery) {
    sinceBurst_ = 0;
    burstLeft_ = settings_.burstLength;
  }
  if (burstLeft_ > 0) {
    --burstLeft_;
    ++counts_.garbled;
    byte = static_cast<uint8_t>(random_());
  }
  if (bitsToError_ >= 0) {
    // Counted from this byte's lowest bit: at 3 with a next gap of 6, bit 3 flips and 10 - 8 = 2
    // carries over.
    while (bitsToError_ < 8) {
      byte ^= static_cast<uint8_t>(1u << bitsToError_);
      ++counts_.bitsFlipped;
      bitsToError_ += 1 + BitsToNextError();
    }
    bitsToError_ -= 8;
  }
  int n = 0;
  if (settings_.dropRate > 0 && Uniform() < settings_.dropRate) {
    ++counts_.dropped;
  } else {
    out[n++] = byte;
  }
  // Tested after a loss too, so noise can come out alone.
  if (settings_.noiseRate > 0 && Uniform() < settings_.noiseRate) {
    ++counts_.inserted;
    out[n++] = static_cast<uint8_t>(random_());
  }
  return n;
}

}  // namespace quorlink
