// Inline forms of RequireBits and DropBits for the inner loops of Explode, Unshrink and
// Unreduce, where a call per field costs more than the decoding. They take the same bytes at
// the same moments as the primitives of state.h: only a refill leaves the inline path, and it
// goes through RequireBits itself, so message pumping, the abort poll and the end-of-input
// flag behave exactly as there. Tests: tests/unit/legacy_*.cpp.
#pragma once

#include "engine/state.h"

namespace unzip {

// Afterwards ReservoirCount >= n (n at most 25).
inline void NeedBits(uint8_t n) {
  while (ReservoirCount < n) {
    if (InputPos > InputLast) {
      RequireBits(n);
      return;
    }
    BitReservoir |= static_cast<uint32_t>(InputBuffer[InputPos++]) << ReservoirCount;
    ReservoirCount = static_cast<uint8_t>(ReservoirCount + 8);
  }
}

// n at most ReservoirCount, and below 32.
inline void SkipBits(uint8_t n) {
  BitReservoir >>= n;
  ReservoirCount = static_cast<uint8_t>(ReservoirCount - n);
}

// The next n bits (n at most 16), taken off the reservoir.
inline uint16_t TakeBits(uint8_t n) {
  NeedBits(n);
  const auto value = static_cast<uint16_t>(BitReservoir & LowMasks[n]);
  SkipBits(n);
  return value;
}

}  // namespace unzip
