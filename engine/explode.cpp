// Explode (method 6): a sliding-dictionary stream of literals and matches whose literals,
// lengths and distances are coded with two or three Shannon-Fano trees, sent as run-length
// bit-length lists at the start of the data. The trees become lookup tables with linked
// sub-tables (BuildHuffmanTable) read with inverted bits; OutWindow is a circular 32768-byte
// window written out when full; the end is found by counting output against UncompressedSize.
// The stream is untrusted: bad trees and codes are StructureError, running out is ReadError.
// Tests: tests/unit/legacy_explode_test.cpp; fuzz target: fuzz/explode_fuzz.cpp.
#include "engine/decoders.h"
#include "engine/fast_bits.h"
#include "engine/huffman.h"
#include "engine/state.h"

#include <algorithm>
#include <cstring>

namespace unzip {

namespace {

constexpr int32_t TreeSymbols = 64;     // length and distance trees
constexpr int32_t LiteralSymbols = 256;
constexpr uint16_t WindowMask = OutWindowSize - 1;

template <int Add, int Scale>
constexpr auto MakeBases() {
  struct {
    uint16_t v[TreeSymbols];
  } t{};
  for (int i = 0; i < TreeSymbols; ++i) t.v[i] = static_cast<uint16_t>(i * Scale + Add);
  return t;
}

constexpr auto LengthBasesLiteralTree = MakeBases<3, 1>();  // minimum match 3
constexpr auto LengthBasesNoLiteralTree = MakeBases<2, 1>();  // minimum match 2
constexpr auto DistanceBases8K = MakeBases<1, 128>();
constexpr auto DistanceBases4K = MakeBases<1, 64>();
static_assert(LengthBasesLiteralTree.v[63] == 66 && LengthBasesNoLiteralTree.v[63] == 65);
static_assert(DistanceBases8K.v[63] == 8065 && DistanceBases4K.v[63] == 4033);
// The farthest a match reaches back: the largest base and all 7 low bits of the 8K dictionary.
constexpr uint32_t FarthestDistance = DistanceBases8K.v[63] + 127;
static_assert(FarthestDistance == 8192);

// Only length symbol 63 has extra bits: one more byte of length.
constexpr auto ExtraBits = [] {
  struct {
    uint16_t v[TreeSymbols];
  } t{};
  t.v[63] = 8;
  return t;
}();
static_assert(ExtraBits.v[62] == 0 && ExtraBits.v[63] == 8);

// The run-length form of one tree's bit lengths: a count byte, then bytes of
// (repeat - 1) << 4 | (length - 1). False when the runs do not fill exactly n symbols.
[[nodiscard]] bool ReadTreeLengths(uint16_t* lengths, int32_t n) {
  const int32_t bytes = NextInputByte() + 1;
  int32_t filled = 0;
  for (int32_t i = 0; i < bytes; ++i) {
    const uint8_t b = NextInputByte();
    const int32_t count = (b >> 4) + 1;
    if (filled + count > n) return false;  // the runs overflow the symbol count
    std::fill(lengths + filled, lengths + filled + count, static_cast<uint16_t>((b & 0x0F) + 1));
    filled += count;
  }
  return filled == n;  // fewer runs than symbols underfill it
}

// Reads one tree and builds its table into `holder`.
[[nodiscard]] UnzipResult ReadTree(uint16_t* lengths, int32_t n, uint16_t simple,
                                   const uint16_t* bases, TableHolder& holder) {
  if (!ReadTreeLengths(lengths, n)) return StructureError;
  const BuildResult built =
      BuildHuffmanTable(lengths, static_cast<uint16_t>(n), simple, bases,
                        bases == nullptr ? nullptr : ExtraBits.v, holder.table, holder.width);
  switch (built) {
    case Built:
      return Ok;
    case NoMemory:
      return WriteError;  // as for a window that cannot be allocated: no output can be made
    default:
      return StructureError;  // the trees of this method are complete codes
  }
}

// The final entry for the next code of `table`. Shannon-Fano codes are stored inverted, so
// every lookup takes the complement of the next bits. Null for a pattern that is no code.
const HuffmanEntry* DecodeSymbol(const HuffmanEntry* table, int32_t width) {
  NeedBits(static_cast<uint8_t>(width));
  const HuffmanEntry* e = &table[~BitReservoir & LowMasks[width]];
  while (e->Op > LinkThreshold) {
    if (e->Op == InvalidOp) return nullptr;
    SkipBits(e->Bits);
    const uint8_t x = static_cast<uint8_t>(e->Op - LinkThreshold);
    NeedBits(x);
    e = &e->SubTable[~BitReservoir & LowMasks[x]];
  }
  SkipBits(e->Bits);
  return e;
}

struct Variant {
  const TableHolder* literals;  // null: literals are 8 plain bits
  const TableHolder* lengths;
  const TableHolder* distances;
  uint8_t lowDistanceBits;  // 7 for the 8K dictionary, 6 for 4K
};

// One call's output window state.
struct Window {
  uint16_t w = 0;

  [[nodiscard]] bool Advance(uint16_t n) {
    w = static_cast<uint16_t>(w + n);
    if (w < OutWindowSize) return true;
    w = 0;
    return FlushOutput(OutWindowSize);
  }
};

// Copies a match in pieces that never cross the end of OutWindow. A source before the entry's
// first byte reads the zeros DecodeItems put at the window's end.
[[nodiscard]] bool CopyMatch(Window& out, uint16_t d, uint32_t n) {
  while (n > 0) {
    d &= WindowMask;
    const uint32_t e = std::min<uint32_t>(OutWindowSize - std::max(d, out.w), n);
    n -= e;
    ForwardCopy(out.w, d, e);
    d = static_cast<uint16_t>(d + e);
    if (!out.Advance(static_cast<uint16_t>(e))) return false;
  }
  return true;
}

[[nodiscard]] UnzipResult DecodeItems(const Variant& v) {
  BitReservoir = 0;
  ReservoirCount = 0;
  // Until the window has filled once, a match that reaches before the entry's first byte reads
  // from its last FarthestDistance bytes: they are zeros.
  std::memset(OutWindow + OutWindowSize - FarthestDistance, 0, FarthestDistance);
  Window out;
  int32_t s = UncompressedSize;
  while (s > 0 && !UserAborted && !InputExhausted) {
    if (TakeBits(1) == 1) {
      --s;
      uint8_t byte;
      if (v.literals != nullptr) {
        const HuffmanEntry* e = DecodeSymbol(v.literals->table, v.literals->width);
        if (e == nullptr) return StructureError;
        byte = static_cast<uint8_t>(e->Value);
      } else {
        byte = TakeBits(8);
      }
      OutWindow[out.w] = byte;
      if (!out.Advance(1)) return WriteError;
      continue;
    }
    const uint16_t low = TakeBits(v.lowDistanceBits);
    const HuffmanEntry* dist = DecodeSymbol(v.distances->table, v.distances->width);
    if (dist == nullptr) return StructureError;
    const uint16_t d = static_cast<uint16_t>(out.w - low - dist->Value);
    const HuffmanEntry* len = DecodeSymbol(v.lengths->table, v.lengths->width);
    if (len == nullptr) return StructureError;
    uint32_t n = len->Value;
    if (len->Op != 0) n += TakeBits(8);
    // The whole match counts and is written, even past the uncompressed size.
    s -= static_cast<int32_t>(n);
    if (!CopyMatch(out, d, n)) return WriteError;
  }
  if (UserAborted) return Aborted;
  if (!FlushOutput(out.w)) return WriteError;
  return InputExhausted ? ReadError : Ok;
}

}  // namespace

UnzipResult Explode() {
  InputPos = 0;
  InputLast = -1;
  const bool literalTree = (EntryFlags & 4) != 0;
  const bool dictionary8K = (EntryFlags & 2) != 0;

  uint16_t lengths[LiteralSymbols];
  TableHolder literals(9);
  TableHolder matchLengths(7);
  TableHolder distances(CompressedSize > 200000 ? 8 : 7);

  UnzipResult r = Ok;
  if (literalTree) r = ReadTree(lengths, LiteralSymbols, LiteralSymbols, nullptr, literals);
  if (r == Ok) {
    r = ReadTree(lengths, TreeSymbols, 0,
                 literalTree ? LengthBasesLiteralTree.v : LengthBasesNoLiteralTree.v,
                 matchLengths);
  }
  if (r == Ok) {
    r = ReadTree(lengths, TreeSymbols, 0, dictionary8K ? DistanceBases8K.v : DistanceBases4K.v,
                 distances);
  }
  if (r != Ok) return r;
  return DecodeItems({literalTree ? &literals : nullptr, &matchLengths, &distances,
                      static_cast<uint8_t>(dictionary8K ? 7 : 6)});
}

}  // namespace unzip
