// Inflate (method 8) and the Huffman table builder that Explode shares. The stream is RFC 1951;
// this file fixes how it is decoded: first-level lookup tables with linked sub-tables, a fresh
// pair of tables per block, output through OutWindow in 32768-byte flushes, and the abort and
// end-of-input flags tested before every symbol and every stored byte. The input is untrusted:
// every defect ends as StructureError or ReadError, never as a crash or a hang.
// A fast inner loop decodes straight from InputBuffer while no refill and no flush can fall
// inside a symbol; it reads ahead but gives back what the step-by-step path would not have
// taken, so results, flags, BytesRead and the bits left behind are the same.
// Tests: tests/unit/inflate_*.cpp; fuzz target: fuzz/inflate_fuzz.cpp.
#include "engine/decoders.h"
#include "engine/huffman.h"
#include "engine/state.h"

#include <cstring>
#include <new>

namespace unzip {

namespace {

// The order in which a dynamic header sends the code-length code lengths.
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                         11, 4, 12, 3, 13, 2, 14, 1, 15};

// Symbols 257..285, then 286 and 287, which extra count 99 turns into invalid codes.
constexpr uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,
                                     17, 19, 23, 27, 31, 35, 43, 51,  59,  67,  83,
                                     99, 115, 131, 163, 195, 227, 258, 0, 0};
constexpr uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Distance symbols 0..29. A dynamic block may define symbols 30 and 31 (up to 32 distance
// codes); the two trailing entries make them invalid codes, as 286 and 287 are.
constexpr uint16_t DistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,
                                       17,   25,   33,   49,   65,   97,    129,   193,
                                       257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                       4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
constexpr uint16_t DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};

static_assert(LengthBase[0] == 3 && LengthBase[8] == 11 && LengthBase[27] == 227 &&
              LengthBase[28] == 258);
static_assert(LengthBase[27] + (1 << LengthExtra[27]) - 2 == 257);  // 284 reaches 257 (+1 = 258)
static_assert(DistanceBase[29] + (1 << DistanceExtra[29]) - 1 == 32768);
static_assert(DistanceBase[4] == DistanceBase[3] + 1 && DistanceExtra[4] == 1);

constexpr uint8_t LiteralLookupBits = 9;
constexpr uint8_t DistanceLookupBits = 6;

constexpr uint16_t MaxSymbols = 288;

// Allocates one block of 2^width entries behind its header, chained after `last`. The entries
// are not cleared: the code is made complete with invalid entries, so the build writes every
// one of them (clearing them cost 1% of the instructions on a tree of small files).
HuffmanEntry* NewTableBlock(int32_t width, HuffmanEntry*& first, HuffmanEntry*& last) {
  const uint32_t size = 1u << width;
  HuffmanEntry* block = new (std::nothrow) HuffmanEntry[size + 1];
  if (block == nullptr) return nullptr;
  // Value is informational only (a 2^16 block, possible for a code of 16-bit codes only, wraps
  // to 0): release uses the allocation's own size.
  block[0] = {0, 0, static_cast<uint16_t>(size), nullptr};
  HuffmanEntry* table = block + 1;
  if (last == nullptr) {
    first = table;
  } else {
    last[-1].SubTable = table;
  }
  last = table;
  return table;
}

// How many codes each length has, and where the lengths end. `unassigned` counts the bit
// patterns of the longest length that no code takes.
struct LengthCounts {
  uint32_t count[17];
  int32_t shortest;
  int32_t longest;  // 0 when every length is 0
  int32_t unassigned;
};

// Count: tallies the lengths and checks them. Rejected for a length above 16 and for more
// codes than the lengths allow (over-subscribed); a code that leaves patterns over is fine.
BuildResult CountLengths(const uint16_t* lengths, uint16_t symbolCount, LengthCounts& c) {
  c = LengthCounts{};
  for (uint32_t i = 0; i < symbolCount; ++i) {
    if (lengths[i] > 16) return Rejected;
    ++c.count[lengths[i]];
  }
  if (c.count[0] == symbolCount) return Built;
  c.shortest = 1;
  while (c.count[c.shortest] == 0) ++c.shortest;
  c.longest = 16;
  while (c.count[c.longest] == 0) --c.longest;
  // Each length doubles the patterns the shorter codes left.
  int32_t unassigned = 1 << c.shortest;
  for (int32_t len = c.shortest; len < c.longest; ++len) {
    unassigned -= static_cast<int32_t>(c.count[len]);
    if (unassigned < 0) return Rejected;
    unassigned *= 2;
  }
  unassigned -= static_cast<int32_t>(c.count[c.longest]);
  if (unassigned < 0) return Rejected;
  c.unassigned = unassigned;
  return Built;
}

// Offsets: the used symbols in the order of their canonical codes, by length and then by
// symbol (a counting sort). Returns how many symbols are used.
uint32_t SortByCode(const uint16_t* lengths, uint16_t symbolCount, const LengthCounts& c,
                    uint16_t* sorted) {
  uint32_t offset[17] = {};
  for (int32_t len = c.shortest + 1; len <= c.longest; ++len)
    offset[len] = offset[len - 1] + c.count[len - 1];
  for (uint32_t i = 0; i < symbolCount; ++i) {
    if (lengths[i] != 0) sorted[offset[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  return offset[c.longest];
}

// The index width of a sub-table that opens below `consumed` bits for a code of `length` bits,
// `pending` codes of that length being left: wide enough for the code, widened while the longer
// codes under the same prefix would fill the wider table (at most `width` bits, never past the
// longest code), and cut so that the end-of-block code of `eobLength` bits ends at its edge.
int32_t SubTableWidth(const LengthCounts& c, int32_t consumed, int32_t length, uint32_t pending,
                      int32_t width, int32_t eobLength) {
  const int32_t cap = c.longest - consumed < width ? c.longest - consumed : width;
  int32_t sub = length - consumed;
  if ((1u << sub) > pending + 1) {
    uint32_t room = (1u << sub) - pending - 1;
    ++sub;
    while (sub < cap) {
      room *= 2;
      if (c.count[consumed + sub] >= room) break;
      room -= c.count[consumed + sub];
      ++sub;
    }
  }
  if (consumed + sub > eobLength && consumed < eobLength) sub = eobLength - consumed;
  return sub;
}

// The entry of a code of `bits` remaining bits for `symbol`: a literal or the end of block
// below `simpleCount`, else its base value and extra-bit count.
HuffmanEntry CodeEntry(uint16_t symbol, uint16_t simpleCount, const uint16_t* base,
                       const uint16_t* extra, int32_t bits) {
  if (symbol < simpleCount)
    return {symbol < 256 ? LiteralOp : EndOfBlockOp, static_cast<uint8_t>(bits), symbol, nullptr};
  return {static_cast<uint8_t>(extra[symbol - simpleCount]), static_cast<uint8_t>(bits),
          base[symbol - simpleCount], nullptr};
}

// The next canonical code after `code` of `length` bits, both held bit-reversed (the first bit
// in bit 0): incrementing flips the bits from bit length - 1 down.
uint32_t NextReversedCode(uint32_t code, int32_t length) {
  uint32_t bit = 1u << (length - 1);
  while (code & bit) {
    code ^= bit;
    bit >>= 1;
  }
  return code ^ bit;
}

// Place: visits the codes in canonical order, `count` holding the patterns left over as invalid
// codes of the longest length behind the used symbols, so that every slot of every table is
// written.
// `levels` is the stack of tables from the first-level table down to the one the present code
// falls into; `consumed` counts the code bits that the tables above the top one index. A code
// longer than consumed + the top table's width opens a sub-table below it, with a link entry
// in the parent at the prefix's index. A code's entry fills every slot of the top table whose
// low bits are the code's remaining bits. When the next code no longer starts with the top
// table's prefix, the walk has left that table and pops levels until the prefix matches again.
BuildResult PlaceCodes(const LengthCounts& c, const uint16_t* sorted, uint32_t used,
                       uint16_t simpleCount, const uint16_t* base, const uint16_t* extra,
                       int32_t width, int32_t eobLength, HuffmanEntry*& table) {
  struct Level {
    HuffmanEntry* table;
    int32_t width;
    uint32_t prefix;
  };
  Level levels[17];
  int32_t level = -1;
  int32_t consumed = 0;
  int32_t currentWidth = 0;
  uint32_t code = 0;
  uint32_t placed = 0;
  HuffmanEntry* last = nullptr;

  for (int32_t length = c.shortest; length <= c.longest; ++length) {
    for (uint32_t pending = c.count[length]; pending > 0; --pending) {
      while (length > consumed + currentWidth) {
        consumed += currentWidth;
        const int32_t sub =
            consumed == 0 ? width : SubTableWidth(c, consumed, length, pending, width, eobLength);
        HuffmanEntry* fresh = NewTableBlock(sub, table, last);
        if (fresh == nullptr) return NoMemory;
        ++level;
        levels[level] = {fresh, sub, consumed > 0 ? code : 0};
        if (consumed > 0) {
          const Level& parent = levels[level - 1];
          const uint32_t index = (code & ((1u << consumed) - 1)) >> (consumed - parent.width);
          parent.table[index] = {static_cast<uint8_t>(LinkThreshold + sub),
                                 static_cast<uint8_t>(parent.width), 0, fresh};
        }
        currentWidth = sub;
      }

      const int32_t bits = length - consumed;
      const HuffmanEntry entry =
          placed < used ? CodeEntry(sorted[placed], simpleCount, base, extra, bits)
                        : HuffmanEntry{InvalidOp, static_cast<uint8_t>(bits), 0, nullptr};
      ++placed;
      HuffmanEntry* current = levels[level].table;
      for (uint32_t i = code >> consumed; i < (1u << currentWidth); i += 1u << bits)
        current[i] = entry;

      code = NextReversedCode(code, length);
      while ((code & ((1u << consumed) - 1)) != levels[level].prefix) {
        --level;
        consumed -= levels[level].width;
      }
      currentWidth = levels[level].width;
    }
  }
  return Built;
}

}  // namespace

// Count, offsets, place: the lengths are counted and checked, the used symbols sorted into the
// order of their canonical codes, and the codes placed into the first-level table and the
// sub-tables below it.
BuildResult BuildHuffmanTable(const uint16_t* lengths, uint16_t symbolCount, uint16_t simpleCount,
                              const uint16_t* base, const uint16_t* extra, HuffmanEntry*& table,
                              int32_t& width) {
  table = nullptr;
  LengthCounts counts;
  const BuildResult checked = CountLengths(lengths, symbolCount, counts);
  if (checked != Built || counts.longest == 0) {
    width = 0;
    return checked;
  }
  if (width < counts.shortest) width = counts.shortest;
  if (width > counts.longest) width = counts.longest;

  uint16_t sorted[MaxSymbols];
  const uint32_t used = SortByCode(lengths, symbolCount, counts, sorted);
  // The patterns left over are placed as invalid codes of the longest length.
  counts.count[counts.longest] += static_cast<uint32_t>(counts.unassigned);
  // Sub-tables are cut so that the end-of-block code ends at a table's edge.
  const int32_t eobLength = symbolCount > 256 ? lengths[256] : 16;
  if (PlaceCodes(counts, sorted, used, simpleCount, base, extra, width, eobLength, table) ==
      NoMemory) {
    FreeHuffmanTable(table);
    table = nullptr;
    width = 0;
    return NoMemory;
  }
  return counts.unassigned != 0 && counts.longest != 1 ? Incomplete : Built;
}

void FreeHuffmanTable(HuffmanEntry* table) {
  while (table != nullptr) {
    HuffmanEntry* block = table - 1;
    table = block->SubTable;
    delete[] block;
  }
}

namespace {

// A table block that cannot be allocated fails the entry like an output that cannot be made.
constexpr UnzipResult NoMemoryResult = WriteError;

// The fast loop holds its bits in a machine word. With 64 bits one load before a symbol
// brings the whole symbol (at most 15 + 5 + 15 + 13 = 48 bits); with 32 bits (i686), where a
// 64-bit word costs two registers and a pair of instructions per shift, a load brings at
// least 24 bits: a literal/length code with its extra bits, then, each with a load of its
// own, the distance code and its extra bits.
using BitWord = Word;
constexpr bool WideBits = sizeof(BitWord) == 8;
constexpr uint32_t FastSymbolBits = WideBits ? 48 : 24;
// It runs while every load of a symbol stays inside the valid bytes of InputBuffer (one
// 8-byte load; or three loads of at most 3 bytes taken and 4 read), so that no refill falls
// inside a symbol, and while a literal or a longest match (258) ends below the window's end,
// so that no flush falls inside it either.
constexpr int32_t FastInputMargin = WideBits ? 8 : 16;
constexpr uint32_t FastWindowLimit = OutWindowSize - 258;

// Looks a symbol up in a table of the given first-level width. False for an invalid pattern
// and for an empty code, which has no table and can give no symbol at all.
[[nodiscard]] bool LookupSymbol(const HuffmanEntry* table, int32_t width,
                                const HuffmanEntry*& entry) {
  if (table == nullptr) return false;
  RequireBits(static_cast<uint8_t>(width));
  const HuffmanEntry* e = &table[BitReservoir & LowMasks[width]];
  while (e->Op > LinkThreshold) {
    if (e->Op == InvalidOp) return false;
    DropBits(e->Bits);
    const uint8_t subWidth = static_cast<uint8_t>(e->Op - LinkThreshold);
    RequireBits(subWidth);
    e = &e->SubTable[BitReservoir & LowMasks[subWidth]];
  }
  DropBits(e->Bits);
  entry = e;
  return true;
}

[[nodiscard]] bool FlushFullWindow() {
  if (!FlushOutput(static_cast<uint16_t>(OutWindowSize))) return false;
  WindowPos = 0;
  WindowTailStale = false;  // the whole window holds the entry's output now
  return true;
}

// A match whose source lies at or behind `pos` in the window reaches before the entry's first
// byte until the window has filled once; those bytes read as zeros. The window is not
// zero-filled when it is made (most entries never reach back so far): the part not written yet
// is zeroed here, the first time a match reaches into it.
void ZeroTheUnwrittenTail(uint32_t pos) {
  if (!WindowTailStale) return;
  std::memset(OutWindow + pos, 0, OutWindowSize - pos);
  WindowTailStale = false;
}

[[nodiscard]] bool PutByte(uint8_t byte) {
  OutWindow[WindowPos++] = byte;
  return WindowPos != OutWindowSize || FlushFullWindow();
}

// Copies a match whose source starts at src (distance already applied, 16-bit arithmetic), in
// pieces that never cross the window's end, flushing where the window fills.
[[nodiscard]] bool CopyMatch(uint32_t length, uint16_t src) {
  if ((src & 0x7FFF) >= WindowPos) ZeroTheUnwrittenTail(WindowPos);
  while (length > 0) {
    src &= 0x7FFF;
    uint32_t piece = OutWindowSize - (src > WindowPos ? src : WindowPos);
    if (piece > length) piece = length;
    ForwardCopy(WindowPos, src, piece);
    WindowPos = static_cast<uint16_t>(WindowPos + piece);
    src = static_cast<uint16_t>(src + piece);
    length -= piece;
    if (WindowPos == OutWindowSize && !FlushFullWindow()) return false;
  }
  return true;
}

enum class FastStop { Edge, EndOfBlock, Invalid };

void Copy4(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 4); }

// Loads all 8 bytes before storing any, so that a source 8 or more bytes back is safe.
void Copy8(uint8_t* dst, const uint8_t* src) {
  uint8_t chunk[8];
  std::memcpy(chunk, src, 8);
  std::memcpy(dst, chunk, 8);
}

// Copies a match whose source lies behind it and which ends below the window's end, with the
// result of a forward byte-by-byte copy. It writes no byte outside the match: the window
// behind it still holds the output that later distances reach back to.
void CopyBehind(uint8_t* dst, uint32_t distance, uint32_t length) {
  const uint8_t* src = dst - distance;
  if (distance >= 8 && length >= 8) {
    for (; length >= 8; length -= 8, dst += 8, src += 8) Copy8(dst, src);
    // The last piece ends where the match ends and rewrites a few bytes with their own values.
    if (length > 0) Copy8(dst + length - 8, src + length - 8);
    return;
  }
  if (distance >= 8 && length >= 4) {
    // Source and destination do not overlap: two 4-byte pieces cover lengths 4 to 7.
    uint8_t head[4];
    std::memcpy(head, src, 4);
    Copy4(dst + length - 4, src + length - 4);
    std::memcpy(dst, head, 4);
    return;
  }
  if (distance == 1) {
    std::memset(dst, *src, length);
    return;
  }
  for (; length > 0; --length) *dst++ = *src++;
}

// Decodes symbols straight from InputBuffer into OutWindow with the bit reader in registers.
// It reads ahead, but keeps track of how far the step-by-step path would have read (which
// takes a byte only when fewer bits are held than a lookup needs) and gives the bytes beyond
// that back at its end: the bytes taken and the bits held are then those of that path. It
// stops before the first symbol that could need a refill or a flush.
[[nodiscard]] FastStop InflateFast(const HuffmanEntry* literals, const HuffmanEntry* distances,
                                   int32_t literalWidth, int32_t distanceWidth) {
  const uint8_t* in = InputBuffer + InputPos;
  const uint8_t* const inLimit = InputBuffer + (InputLast + 1 - FastInputMargin);
  // Above the count, `bits` holds zeros or the very bytes that come next: a load ORs them in
  // at their own place, so loading more than is taken changes nothing.
  BitWord bits = BitReservoir;
  uint32_t count = ReservoirCount;
  // How far RequireBits would have read, in bits counted from the byte at `in` (never above
  // 0: the fast loop holds at least what it would have read).
  int32_t lazyEnd = 0;
  uint32_t pos = WindowPos;
  uint8_t* const window = OutWindow;
  const uint32_t literalMask = LowMasks[literalWidth];
  const uint32_t distanceMask = LowMasks[distanceWidth];
  FastStop stop = FastStop::Edge;

  // Takes whole bytes while fewer than `wanted` bits are held: afterwards at least
  // FastSymbolBits are.
  auto load = [&](uint32_t wanted) {
    if (count >= wanted) return;
    bits |= LoadWord(in) << count;
    const uint32_t taken = (sizeof(BitWord) * 8 - 1 - count) >> 3;
    in += taken;
    count += taken * 8;
    lazyEnd -= static_cast<int32_t>(taken * 8);
  };
  // RequireBits(n) of the step-by-step path, at this point: the bits are held already.
  auto need = [&](uint32_t n) {
    const int32_t end = static_cast<int32_t>(n) - static_cast<int32_t>(count);
    if (end > lazyEnd) lazyEnd = end;
  };
  auto drop = [&](uint32_t n) {
    bits >>= n;
    count -= n;
  };
  // The lookup of LookupSymbol; null when the pattern is invalid. A first-level lookup in the
  // literal table skips its need: the next symbol's lookup, at a later position with the same
  // width, needs at least as much, and the end of the block applies it itself. (Tracking it
  // anyway cost 2 to 4% of the instructions per output byte.)
  auto lookup = [&](const HuffmanEntry* table, uint32_t width, uint32_t mask,
                    bool firstNeed) -> const HuffmanEntry* {
    if (firstNeed) need(width);
    const HuffmanEntry* e = &table[bits & mask];
    // Links are rare: most codes end in the first-level table.
    while (__builtin_expect(e->Op > LinkThreshold, 0)) {
      if (e->Op == InvalidOp) return nullptr;
      drop(e->Bits);
      const uint32_t subWidth = e->Op - uint32_t{LinkThreshold};
      need(subWidth);
      e = &e->SubTable[bits & LowMasks[subWidth]];
    }
    drop(e->Bits);
    return e;
  };

  while (pos < FastWindowLimit && in <= inLimit) {
    load(FastSymbolBits);
    const uint32_t symbolCount = count;
    const HuffmanEntry* e =
        lookup(literals, static_cast<uint32_t>(literalWidth), literalMask, false);
    if (e == nullptr) {
      stop = FastStop::Invalid;
      break;
    }
    if (e->Op == LiteralOp) {
      window[pos++] = static_cast<uint8_t>(e->Value);
      // Literals come in runs; a first-level literal is at most 9 bits, so with at least 33
      // bits left (64-bit word) two more need no load, with at least 9 (32-bit) one more. The
      // third literal saved 5% of the instructions on already-compressed data, where
      // literals dominate, and changed nothing measurable elsewhere.
      const HuffmanEntry* next = &literals[bits & literalMask];
      if (next->Op == LiteralOp) {
        drop(next->Bits);
        window[pos++] = static_cast<uint8_t>(next->Value);
        if constexpr (WideBits) {
          next = &literals[bits & literalMask];
          if (next->Op == LiteralOp) {
            drop(next->Bits);
            window[pos++] = static_cast<uint8_t>(next->Value);
          }
        }
      }
      continue;
    }
    if (e->Op == EndOfBlockOp) {
      // No symbol follows in this block: the end-of-block lookup's own need counts.
      const int32_t end = literalWidth - static_cast<int32_t>(symbolCount);
      if (end > lazyEnd) lazyEnd = end;
      stop = FastStop::EndOfBlock;
      break;
    }
    // The extra bits' own needs end where they are dropped: the final position covers them.
    uint32_t length = static_cast<uint16_t>(e->Value + (bits & LowMasks[e->Op]));
    drop(e->Op);
    if constexpr (!WideBits) load(15);
    e = distances == nullptr
            ? nullptr
            : lookup(distances, static_cast<uint32_t>(distanceWidth), distanceMask, true);
    if (e == nullptr) {
      stop = FastStop::Invalid;
      break;
    }
    if constexpr (!WideBits) load(e->Op);
    const uint32_t distance = e->Value + static_cast<uint32_t>(bits & LowMasks[e->Op]);
    drop(e->Op);
    if (distance <= pos) {
      CopyBehind(window + pos, distance, length);
      pos += length;
      continue;
    }
    // The source starts in the old part of the window (or before the first byte): it may
    // wrap around the window's end; pos + length stays below it.
    if (__builtin_expect(WindowTailStale, false)) ZeroTheUnwrittenTail(pos);
    uint32_t src = (pos - distance) & 0x7FFFu;
    while (length > 0) {
      uint32_t piece = OutWindowSize - src;
      if (piece > length) piece = length;
      ForwardCopy(pos, src, piece);
      pos += piece;
      src = (src + piece) & 0x7FFFu;
      length -= piece;
    }
  }

  // Give back the whole bytes read beyond the step-by-step path's frontier, which lies at
  // least at the present position.
  if (lazyEnd < -static_cast<int32_t>(count)) lazyEnd = -static_cast<int32_t>(count);
  const uint32_t ahead = static_cast<uint32_t>(-lazyEnd) >> 3;
  in -= ahead;
  count -= ahead * 8;
  InputPos = static_cast<int16_t>(in - InputBuffer);
  BitReservoir = static_cast<uint32_t>(bits & ((uint64_t{1} << count) - 1));
  ReservoirCount = static_cast<uint8_t>(count);
  WindowPos = static_cast<uint16_t>(pos);
  return stop;
}

[[nodiscard]] bool FastPathFits(const HuffmanEntry* literals) {
  return literals != nullptr && InputLast + 1 - InputPos >= FastInputMargin &&
         WindowPos < FastWindowLimit;
}

[[nodiscard]] UnzipResult InflateCodes(const HuffmanEntry* literals,
                                       const HuffmanEntry* distances, int32_t literalWidth,
                                       int32_t distanceWidth) {
  for (;;) {
    // Both flags change only inside refills, and the fast loop makes none: testing here is
    // testing before every symbol.
    if (UserAborted || InputExhausted) return UserAborted ? Aborted : ReadError;
    if (FastPathFits(literals)) {
      switch (InflateFast(literals, distances, literalWidth, distanceWidth)) {
        case FastStop::EndOfBlock:
          return Ok;
        case FastStop::Invalid:
          return StructureError;
        case FastStop::Edge:
          continue;
      }
    }
    const HuffmanEntry* e = nullptr;
    if (!LookupSymbol(literals, literalWidth, e)) return StructureError;
    if (e->Op == LiteralOp) {
      if (!PutByte(static_cast<uint8_t>(e->Value))) return WriteError;
      continue;
    }
    if (e->Op == EndOfBlockOp) return Ok;
    RequireBits(e->Op);
    const uint16_t length = static_cast<uint16_t>(e->Value + (BitReservoir & LowMasks[e->Op]));
    DropBits(e->Op);
    // A distance may reach before the first byte written: such a match yields zeros.
    if (!LookupSymbol(distances, distanceWidth, e)) return StructureError;
    RequireBits(e->Op);
    const uint16_t src =
        static_cast<uint16_t>(WindowPos - e->Value - (BitReservoir & LowMasks[e->Op]));
    DropBits(e->Op);
    if (!CopyMatch(length, src)) return WriteError;
  }
}

[[nodiscard]] UnzipResult InflateStored() {
  DropBits(ReservoirCount % 8);
  RequireBits(16);
  const uint16_t len = static_cast<uint16_t>(BitReservoir);
  DropBits(16);
  RequireBits(16);
  if (len != static_cast<uint16_t>(~BitReservoir)) return StructureError;  // NLEN = ~LEN
  DropBits(16);

  uint32_t left = len;
  while (left > 0 && !UserAborted && !InputExhausted) {
    if (ReservoirCount == 0 && InputPos <= InputLast) {
      // The bytes already in InputBuffer are those the bit reader would hand out one by one,
      // without a refill: move them as a block.
      uint32_t piece = static_cast<uint32_t>(InputLast + 1 - InputPos);
      if (piece > left) piece = left;
      if (piece > static_cast<uint32_t>(OutWindowSize - WindowPos)) piece = OutWindowSize - WindowPos;
      std::memcpy(OutWindow + WindowPos, InputBuffer + InputPos, piece);
      InputPos = static_cast<int16_t>(InputPos + piece);
      WindowPos = static_cast<uint16_t>(WindowPos + piece);
      left -= piece;
      if (WindowPos == OutWindowSize && !FlushFullWindow()) return WriteError;
      continue;
    }
    --left;
    RequireBits(8);
    if (!PutByte(static_cast<uint8_t>(BitReservoir))) return WriteError;
    DropBits(8);
  }
  // Tested after the loop, so a last byte that came from an exhausting refill still fails.
  if (UserAborted) return Aborted;
  return InputExhausted ? ReadError : Ok;
}

[[nodiscard]] UnzipResult InflateFixed() {
  uint16_t lengths[MaxSymbols];
  for (int i = 0; i < 144; ++i) lengths[i] = 8;
  for (int i = 144; i < 256; ++i) lengths[i] = 9;
  for (int i = 256; i < 280; ++i) lengths[i] = 7;
  for (int i = 280; i < 288; ++i) lengths[i] = 8;
  TableHolder literals(7);
  // The fixed literal/length code is complete.
  if (BuildHuffmanTable(lengths, 288, 257, LengthBase, LengthExtra, literals.table,
                        literals.width) == NoMemory) {
    return NoMemoryResult;
  }

  // Only the 30 defined distance symbols: the patterns of 30 and 31 stay invalid.
  for (int i = 0; i < 30; ++i) lengths[i] = 5;
  TableHolder distances(5);
  if (BuildHuffmanTable(lengths, 30, 0, DistanceBase, DistanceExtra, distances.table,
                        distances.width) == NoMemory) {
    return NoMemoryResult;
  }
  return InflateCodes(literals.table, distances.table, literals.width, distances.width);
}

// Reads the code lengths of a dynamic block into lengths[0, total) with the code-length code.
[[nodiscard]] UnzipResult ReadCodeLengths(uint16_t* lengths, uint32_t total) {
  TableHolder codeLengths(7);
  switch (BuildHuffmanTable(lengths, 19, 19, nullptr, nullptr, codeLengths.table,
                            codeLengths.width)) {
    case Built:
      break;
    case NoMemory:
      return NoMemoryResult;
    default:
      return StructureError;  // the code-length code must be complete
  }
  // An empty code-length code cannot give the lengths that every block needs.
  if (codeLengths.table == nullptr) return StructureError;
  const HuffmanEntry* const table = codeLengths.table;
  const int32_t width = codeLengths.width;

  uint32_t i = 0;
  uint16_t previous = 0;
  while (i < total) {
    // Most lengths are read from bits already held: the call only when a byte is wanted (0.6%
    // of the instructions on a tree of small files, whose many short blocks each send lengths).
    if (ReservoirCount < width) RequireBits(static_cast<uint8_t>(width));
    const HuffmanEntry& e = table[BitReservoir & LowMasks[width]];
    // The first level spans the whole code; only the spare pattern of a single one-bit code
    // is invalid, and it stands for no symbol.
    if (e.Op == InvalidOp) return StructureError;
    // DropBits, inline (a code is at most 7 bits).
    BitReservoir >>= e.Bits;
    ReservoirCount = static_cast<uint8_t>(ReservoirCount - e.Bits);
    const uint16_t sym = e.Value;
    if (sym < 16) {
      lengths[i++] = sym;
      previous = sym;
      continue;
    }
    uint32_t repeat = 0;
    uint16_t value = 0;
    if (sym == 16) {
      RequireBits(2);
      repeat = (BitReservoir & 3) + 3;
      DropBits(2);
      value = previous;
    } else if (sym == 17) {
      RequireBits(3);
      repeat = (BitReservoir & 7) + 3;
      DropBits(3);
    } else {
      RequireBits(7);
      repeat = (BitReservoir & 0x7F) + 11;
      DropBits(7);
    }
    if (i + repeat > total) return StructureError;  // a repeat must not run past the lengths
    while (repeat-- > 0) lengths[i++] = value;
    previous = value;
  }
  return Ok;
}

[[nodiscard]] UnzipResult InflateDynamic() {
  RequireBits(5);
  const uint32_t literalCount = (BitReservoir & 0x1F) + 257;  // up to 288 are taken as given
  DropBits(5);
  RequireBits(5);
  const uint32_t distanceCount = (BitReservoir & 0x1F) + 1;  // up to 32 are taken as given
  DropBits(5);
  RequireBits(4);
  const uint32_t codeLengthCount = (BitReservoir & 0x0F) + 4;
  DropBits(4);

  uint16_t lengths[320] = {};
  for (uint32_t j = 0; j < codeLengthCount; ++j) {
    RequireBits(3);
    lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(BitReservoir & 7);
    DropBits(3);
  }
  const uint32_t total = literalCount + distanceCount;
  if (const UnzipResult r = ReadCodeLengths(lengths, total); r != Ok) return r;

  TableHolder literals(LiteralLookupBits);
  switch (BuildHuffmanTable(lengths, static_cast<uint16_t>(literalCount), 257, LengthBase,
                            LengthExtra, literals.table, literals.width)) {
    case Built:
      break;
    case NoMemory:
      return NoMemoryResult;
    default:
      return StructureError;  // the literal/length code must be complete
  }
  TableHolder distances(DistanceLookupBits);
  switch (BuildHuffmanTable(lengths + literalCount, static_cast<uint16_t>(distanceCount), 0,
                            DistanceBase, DistanceExtra, distances.table, distances.width)) {
    case Built:
    case Incomplete:  // an incomplete distance code is accepted
      break;
    case NoMemory:
      return NoMemoryResult;
    case Rejected:
      return StructureError;
  }
  return InflateCodes(literals.table, distances.table, literals.width, distances.width);
}

[[nodiscard]] UnzipResult InflateBlock(bool& finalBlock) {
  RequireBits(1);
  finalBlock = (BitReservoir & 1) != 0;
  DropBits(1);
  RequireBits(2);
  const uint32_t type = BitReservoir & 3;
  DropBits(2);
  switch (type) {
    case 0:
      return InflateStored();
    case 1:
      return InflateFixed();
    case 2:
      return InflateDynamic();
    default:
      return StructureError;  // block type 3 is reserved
  }
}

}  // namespace

UnzipResult Inflate() {
  InputPos = 0;
  InputLast = -1;
  WindowPos = 0;
  WindowTailStale = true;
  BitReservoir = 0;
  ReservoirCount = 0;
  bool finalBlock = false;
  do {
    if (const UnzipResult r = InflateBlock(finalBlock); r != Ok) return r;
  } while (!finalBlock);
  // The bits taken beyond the final block stay in the bit reader for a data descriptor.
  return FlushOutput(WindowPos) ? Ok : WriteError;
}

}  // namespace unzip
