// Unreduce (methods 2 to 5, compression factors 1 to 4): the follower sets at the start of the
// data, then every byte coded against the set of the byte decoded before it, and the expansion
// of escape byte 144 into a literal 144 or a copy. The window is the first 16384 bytes of
// OutWindow. Nothing in the stream is checked: a damaged stream decodes to wrong bytes, which
// the CRC comparison of ExtractEntry reports; running out of input just ends the entry.
// Tests: tests/unit/legacy_unreduce_test.cpp; fuzz target: fuzz/unreduce_fuzz.cpp.
#include "engine/decoders.h"
#include "engine/fast_bits.h"
#include "engine/state.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace unzip {

namespace {

constexpr uint16_t ReduceWindow = 16384;
constexpr uint8_t EscapeByte = 144;
constexpr int32_t SetEntries = 64;
constexpr int32_t MinCopy = 3;

// Indexed by the compression factor (1 to 4); entry 0 is unused.
constexpr uint8_t ReduceLengthMask[5] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
constexpr uint8_t ReduceDistanceShift[5] = {0, 7, 6, 5, 4};
constexpr uint8_t ReduceDistanceMask[5] = {0, 0x01, 0x03, 0x07, 0x0F};

// The longest copy is a full length byte on top of the mask; the farthest distance takes all
// distance bits of the lead byte and a whole distance byte.
constexpr int32_t LongestCopy(int f) { return ReduceLengthMask[f] + 255 + MinCopy; }
constexpr int32_t FarthestDistance(int f) { return ReduceDistanceMask[f] * 256 + 255 + 1; }
static_assert(LongestCopy(1) == 385 && LongestCopy(2) == 321 && LongestCopy(3) == 289 &&
              LongestCopy(4) == 273);
static_assert(FarthestDistance(1) == 512 && FarthestDistance(2) == 1024 &&
              FarthestDistance(3) == 2048 && FarthestDistance(4) == 4096);
static_assert(ReduceLengthMask[1] >> ReduceDistanceShift[1] == 0 &&
              (0xFF >> ReduceDistanceShift[4]) == ReduceDistanceMask[4]);

// Index bits for a follower set of N entries: the bits of N - 1, at least 1.
constexpr uint8_t FollowerIndexBits[SetEntries] = {
    0, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
static_assert(FollowerIndexBits[2] == 1 && FollowerIndexBits[3] == 2 && FollowerIndexBits[8] == 3 &&
              FollowerIndexBits[9] == 4 && FollowerIndexBits[32] == 5 &&
              FollowerIndexBits[33] == 6 && FollowerIndexBits[63] == 6);

uint8_t FollowerLength[256];  // set length per byte value; rewritten by every call

// Every set has room for 64 followers, so a follower is found by direct indexing.
struct FollowerTable {
  uint16_t sets[256][SetEntries];
};
static_assert(sizeof(FollowerTable) == 32768);

// One call's working state.
struct Reduced {
  uint16_t (*sets)[SetEntries] = nullptr;
  int factor = 1;
  uint16_t out = 0;
  int32_t remaining = 0;
  uint8_t previous = 0;
  uint8_t state = 0;
  uint8_t lead = 0;
  int32_t length = 0;
};

// The sets are sent for byte values 255 down to 0. Neither flag is looked at while they load.
void ReadFollowerSets(uint16_t (*sets)[SetEntries]) {
  for (int x = 255; x >= 0; --x) {
    FollowerLength[x] = TakeBits(6);
    for (int i = 0; i < FollowerLength[x]; ++i) sets[x][i] = TakeBits(8);
  }
}

uint8_t DecodeByte(const Reduced& r) {
  const uint8_t n = FollowerLength[r.previous];
  if (n == 0 || TakeBits(1) == 1) return TakeBits(8);
  // An index at or past the set's length reads an entry never loaded: byte 0.
  return static_cast<uint8_t>(r.sets[r.previous][TakeBits(FollowerIndexBits[n])]);
}

[[nodiscard]] bool AdvanceWindow(Reduced& r, uint16_t n) {
  r.out = static_cast<uint16_t>(r.out + n);
  if (r.out < ReduceWindow) return true;
  r.out = 0;
  return FlushOutput(ReduceWindow);
}

[[nodiscard]] bool WriteByte(Reduced& r, uint8_t byte) {
  OutWindow[r.out] = byte;
  return AdvanceWindow(r, 1);
}

// A copy is never cut to what remains: the whole length counts, and is written. A source
// before the entry's first byte reads the zeros Unreduce put at the window's end.
[[nodiscard]] bool Copy(Reduced& r, uint16_t distance) {
  uint16_t n = static_cast<uint16_t>(r.length + MinCopy);
  r.remaining -= n;
  uint16_t src = static_cast<uint16_t>(r.out - distance);
  while (n > 0) {
    src &= ReduceWindow - 1;
    uint16_t piece = static_cast<uint16_t>(ReduceWindow - std::max(src, r.out));
    piece = std::min(piece, n);
    n = static_cast<uint16_t>(n - piece);
    ForwardCopy(r.out, src, piece);
    src = static_cast<uint16_t>(src + piece);
    if (!AdvanceWindow(r, piece)) return false;
  }
  return true;
}

[[nodiscard]] bool Expand(Reduced& r, uint8_t c) {
  switch (r.state) {
    case 0:
      if (c == EscapeByte) {
        r.state = 1;
        return true;
      }
      --r.remaining;
      return WriteByte(r, c);
    case 1:
      if (c == 0) {
        r.state = 0;
        --r.remaining;
        return WriteByte(r, EscapeByte);
      }
      r.lead = c;
      r.length = c & ReduceLengthMask[r.factor];
      r.state = r.length == ReduceLengthMask[r.factor] ? 2 : 3;
      return true;
    case 2:
      r.length += c;
      r.state = 3;
      return true;
    default: {
      r.state = 0;
      const int32_t high = (r.lead >> ReduceDistanceShift[r.factor]) & ReduceDistanceMask[r.factor];
      return Copy(r, static_cast<uint16_t>(high * 256 + c + 1));
    }
  }
}

}  // namespace

UnzipResult Unreduce(uint16_t method) {
  InputExhausted = false;
  BitReservoir = 0;
  ReservoirCount = 0;
  InputPos = 0;
  InputLast = -1;

  Reduced r;
  r.remaining = UncompressedSize;
  r.factor = method - 1;
  // The one owner of the follower table; without it no byte can be decoded.
  std::unique_ptr<FollowerTable> table(new (std::nothrow) FollowerTable());
  if (!table) return WriteError;
  r.sets = table->sets;
  ReadFollowerSets(r.sets);
  // Until the window has filled once, a copy that reaches before the entry's first byte reads
  // from its last FarthestDistance bytes: they are zeros.
  std::memset(OutWindow + ReduceWindow - FarthestDistance(r.factor), 0,
              FarthestDistance(r.factor));

  while (r.remaining > 0 && !InputExhausted && !UserAborted) {
    const uint8_t c = DecodeByte(r);
    if (!Expand(r, c)) return WriteError;
    r.previous = c;
  }
  if (UserAborted) return Aborted;
  return FlushOutput(r.out) ? Ok : WriteError;
}

}  // namespace unzip
