// The faults of the line simulator: bit errors, dropped bytes, inserted
// noise and garbled bursts, each drawn from a seeded generator so that a
// run can be repeated exactly.
#pragma once

#include <cstdint>
#include <random>

namespace quorlink {

struct FaultSettings {
  double bitErrorRate = 0;  // chance of each data bit being flipped
  double dropRate = 0;      // chance of each byte being lost
  double noiseRate = 0;     // chance of a random byte being inserted after each byte
  int64_t burstEvery = 0;   // every so many bytes, a burst of garbled bytes (0: none)
  int burstLength = 16;
  uint64_t seed = 1;

  bool Any() const { return bitErrorRate > 0 || dropRate > 0 || noiseRate > 0 || burstEvery > 0; }
};

struct FaultCounts {
  int64_t bytesIn = 0;
  int64_t bitsFlipped = 0;
  int64_t dropped = 0;
  int64_t inserted = 0;
  int64_t garbled = 0;
};

class LineFaults {
 public:
  LineFaults(const FaultSettings& settings, uint64_t stream);
  // Passes one byte over the line: stores 0, 1 or 2 bytes in out and
  // returns how many.
  int Pass(uint8_t byte, uint8_t out[2]);
  const FaultCounts& counts() const { return counts_; }

 private:
  double Uniform();
  int64_t BitsToNextError();

  FaultSettings settings_;
  std::mt19937_64 random_;
  int64_t bitsToError_ = -1;  // -1: no bit errors
  int64_t sinceBurst_ = 0;
  int burstLeft_ = 0;
  FaultCounts counts_;
};

}  // namespace quorlink
