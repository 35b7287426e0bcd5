// The Huffman decoding tables shared by Inflate and Explode: one-lookup first-level tables
// with linked sub-tables for longer codes, built from code lengths. Implemented in inflate.cpp.
#pragma once

#include <cstdint>

namespace unzip {

// One slot of a decoding table.
struct HuffmanEntry {
  // 0..14: base value with Op extra bits; 15: end of block; 16: literal;
  // 17..32: link, index SubTable with Op - 16 more bits; 99: invalid pattern.
  uint8_t Op;
  // For a code: its length minus the bits taken by the levels above; for a link: the width of
  // the table that holds the link.
  uint8_t Bits;
  // Literal, symbol or base value; in a block header the number of entries of the block.
  uint16_t Value;
  // For a link: the sub-table; in a block header: the next block of the chain.
  HuffmanEntry* SubTable;
};

enum BuildResult : int32_t {
  Built = 0,       // every pattern is a code (also a single 1-bit code, and all lengths 0)
  Incomplete = 1,  // some patterns are invalid entries; the table must still be released
  Rejected = 2,    // a length above 16 or an over-subscribed code; nothing is allocated
  NoMemory = 3,    // a table block could not be allocated; nothing is left allocated
};

constexpr uint8_t EndOfBlockOp = 15;
constexpr uint8_t LiteralOp = 16;
// The largest Op of a final entry: an entry whose Op is above it links to a sub-table that
// Op - LinkThreshold more bits index.
constexpr uint8_t LinkThreshold = 16;
constexpr uint8_t InvalidOp = 99;

// Builds the table for `symbolCount` code lengths (0 = unused, at most 288); symbols below
// `simpleCount` are simple (literals, 256 the end of block), the others take
// base[symbol - simpleCount] and extra[symbol - simpleCount]. `width` is the requested
// first-level width in and the width used out. The lengths are untrusted.
[[nodiscard]] BuildResult BuildHuffmanTable(const uint16_t* lengths, uint16_t symbolCount,
                                            uint16_t simpleCount, const uint16_t* base,
                                            const uint16_t* extra, HuffmanEntry*& table,
                                            int32_t& width);
// Releases a whole chain of blocks that one build made; null is fine.
void FreeHuffmanTable(HuffmanEntry* table);

// The one owner of a built table and its first-level width (the width asked for before the
// build, the width used after it): the table is released with the holder, on every path.
struct TableHolder {
  explicit TableHolder(int32_t requestedWidth) : width(requestedWidth) {}
  TableHolder(const TableHolder&) = delete;
  TableHolder& operator=(const TableHolder&) = delete;
  ~TableHolder() { FreeHuffmanTable(table); }

  HuffmanEntry* table = nullptr;
  int32_t width;
};

}  // namespace unzip
