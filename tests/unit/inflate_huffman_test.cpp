// BuildHuffmanTable and FreeHuffmanTable: build results, the width handed back, the symbols
// that every code pattern decodes to (against the canonical codes of the tests' own encoder),
// the invalid patterns of incomplete codes, and the block chain of the fixed literal table.
#include "engine/huffman.h"

#include "tests/support/deflate_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using unzip::BuildHuffmanTable;
using unzip::BuildResult;
using unzip::FreeHuffmanTable;
using unzip::HuffmanEntry;

struct Lookup {
  bool invalid;
  uint8_t op;
  uint16_t value;
  int length;  // code bits consumed over all levels
};

// Decodes the pattern `bits` (the code's first bit lowest) the way a decoder walks the tables.
Lookup Decode(const HuffmanEntry* table, int32_t width, uint32_t bits) {
  int consumed = 0;
  const HuffmanEntry* e = &table[bits & ((1u << width) - 1)];
  while (e->Op > 16) {
    if (e->Op == unzip::InvalidOp) return {true, e->Op, 0, consumed};
    consumed += e->Bits;
    bits >>= e->Bits;
    const int sub = e->Op - 16;
    e = &e->SubTable[bits & ((1u << sub) - 1)];
  }
  if (e->Op == unzip::InvalidOp) return {true, e->Op, 0, consumed};
  return {false, e->Op, e->Value, consumed + e->Bits};
}

// RFC 1951's canonical codes, bit-reversed into input order.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t>& lengths) {
  const testzip::HuffmanCode code(lengths);
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    const int len = lengths[s];
    const uint32_t first = code.Code(static_cast<uint32_t>(s));
    uint32_t reversed = 0;
    for (int i = 0; i < len; ++i) reversed |= ((first >> i) & 1) << (len - 1 - i);
    codes[s] = reversed;
  }
  return codes;
}

// Splits random leaves of a full binary tree until it has `symbols` leaves: a complete code.
std::vector<uint16_t> RandomCompleteLengths(std::mt19937& rng, size_t symbols, int maxLength) {
  std::vector<uint16_t> depths = {1, 1};
  while (depths.size() < symbols) {
    const size_t i = rng() % depths.size();
    if (depths[i] >= maxLength) continue;
    ++depths[i];
    depths.push_back(depths[i]);
  }
  std::shuffle(depths.begin(), depths.end(), rng);
  return depths;
}

struct Built {
  BuildResult result;
  HuffmanEntry* table = nullptr;
  int32_t width;
  ~Built() { FreeHuffmanTable(table); }
};

void Build(Built& b, const std::vector<uint16_t>& lengths, uint16_t s, int32_t width,
           const uint16_t* base = nullptr, const uint16_t* extra = nullptr) {
  b.width = width;
  b.result = BuildHuffmanTable(lengths.data(), static_cast<uint16_t>(lengths.size()), s, base,
                               extra, b.table, b.width);
}

struct ResultCase {
  const char* what;
  std::vector<uint16_t> lengths;
  int32_t widthIn;
  BuildResult result;
  int32_t widthOut;
  bool hasTable;
};

TEST(HuffmanBuild, ResultsAndWidths) {
  const std::vector<ResultCase> cases = {
      {"all lengths 0", {0, 0, 0}, 7, unzip::Built, 0, false},
      {"a length above 16", {1, 17, 1}, 7, unzip::Rejected, 0, false},
      {"three 1-bit codes", {1, 1, 1}, 7, unzip::Rejected, 0, false},
      {"over-subscribed at the longest length", {1, 2, 2, 2}, 7, unzip::Rejected, 0, false},
      {"single 1-bit code", {0, 1}, 7, unzip::Built, 1, true},
      {"single 2-bit code", {2, 0}, 7, unzip::Incomplete, 2, true},
      {"complete, width clamped down to the longest", {2, 2, 2, 2}, 9, unzip::Built, 2, true},
      {"width raised to the shortest", {3, 3, 3, 3, 3, 3, 3, 3}, 1, unzip::Built, 3, true},
      {"width kept between shortest and longest", {1, 2, 3, 4, 5, 6, 6}, 4, unzip::Built, 4,
       true},
      {"one pattern left over", {1, 2, 3, 0, 4}, 7, unzip::Incomplete, 4, true},
      {"over-subscribed by one code", {1, 2, 3, 3, 0, 4}, 7, unzip::Rejected, 0, false},
      {"length 16 is allowed", std::vector<uint16_t>(2, 16), 9, unzip::Incomplete, 16, true},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    Built b;
    Build(b, c.lengths, static_cast<uint16_t>(c.lengths.size()), c.widthIn);
    EXPECT_EQ(b.result, c.result);
    EXPECT_EQ(b.width, c.widthOut);
    EXPECT_EQ(b.table != nullptr, c.hasTable);
  }
}

TEST(HuffmanBuild, SingleOneBitCodeLeavesItsOtherPatternInvalid) {
  Built b;
  Build(b, {0, 0, 1}, 3, 7);
  ASSERT_EQ(b.result, unzip::Built);
  const Lookup used = Decode(b.table, b.width, 0);
  EXPECT_FALSE(used.invalid);
  EXPECT_EQ(used.value, 2);
  EXPECT_EQ(used.length, 1);
  EXPECT_TRUE(Decode(b.table, b.width, 1).invalid);
}

// The fixed distance code as Inflate builds it: 30 five-bit codes, patterns of 30 and 31 invalid.
TEST(HuffmanBuild, FixedDistanceCodeHasInvalidPatternsThirtyAndThirtyOne) {
  const uint16_t base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                             193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
                             6145, 8193, 12289, 16385, 24577};
  const uint16_t extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  Built b;
  Build(b, std::vector<uint16_t>(30, 5), 0, 5, base, extra);
  ASSERT_EQ(b.result, unzip::Incomplete);
  ASSERT_EQ(b.width, 5);
  const std::vector<uint32_t> codes = CanonicalCodes(std::vector<uint16_t>(32, 5));
  for (int sym = 0; sym < 32; ++sym) {
    const Lookup l = Decode(b.table, b.width, codes[sym]);
    SCOPED_TRACE(sym);
    if (sym >= 30) {
      EXPECT_TRUE(l.invalid);
      continue;
    }
    ASSERT_FALSE(l.invalid);
    EXPECT_EQ(l.op, extra[sym]);
    EXPECT_EQ(l.value, base[sym]);
    EXPECT_EQ(l.length, 5);
  }
}

// 7-bit first level; the 8-bit codes hang in 76 one-bit sub-tables and the 9-bit codes in 28
// two-bit ones, all chained behind the first block in order of creation.
TEST(HuffmanBuild, FixedLiteralTableChainsItsSubTables) {
  std::vector<uint16_t> lengths(288);
  for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  Built b;
  Build(b, lengths, 288, 7);
  ASSERT_EQ(b.result, unzip::Built);
  ASSERT_EQ(b.width, 7);
  std::vector<uint16_t> sizes;
  for (const HuffmanEntry* t = b.table; t != nullptr; t = t[-1].SubTable) sizes.push_back(t[-1].Value);
  ASSERT_EQ(sizes.size(), 105u);
  EXPECT_EQ(sizes[0], 128);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 2), 76);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 4), 28);

  const std::vector<uint32_t> codes = CanonicalCodes(lengths);
  for (int sym = 0; sym < 288; ++sym) {
    const Lookup l = Decode(b.table, b.width, codes[sym]);
    SCOPED_TRACE(sym);
    ASSERT_FALSE(l.invalid);
    EXPECT_EQ(l.value, sym);
    EXPECT_EQ(l.op, sym < 256 ? 16 : 15);
    EXPECT_EQ(l.length, lengths[sym]);
  }
}

// Every symbol of many random codes decodes through the tables to itself with its full length,
// whatever the first-level width; simple symbols below s, base and extra above.
TEST(HuffmanBuild, RandomCodesDecodeEverySymbol) {
  std::mt19937 rng(1951);
  std::vector<uint16_t> base(288), extra(288);
  for (int i = 0; i < 288; ++i) {
    base[i] = static_cast<uint16_t>(1000 + i);
    extra[i] = static_cast<uint16_t>(i % 14);
  }
  for (int round = 0; round < 300; ++round) {
    const size_t symbols = 2 + rng() % 287;
    const int maxLength = 1 + static_cast<int>(rng() % 15);
    if ((1u << maxLength) < symbols) continue;
    std::vector<uint16_t> lengths = RandomCompleteLengths(rng, symbols, maxLength);
    lengths.insert(lengths.begin() + static_cast<long>(rng() % lengths.size()), 0);  // an unused symbol
    const uint16_t s = static_cast<uint16_t>(rng() % (lengths.size() + 1));
    const int32_t width = 1 + static_cast<int32_t>(rng() % 10);
    SCOPED_TRACE(round);
    Built b;
    Build(b, lengths, s, width, base.data(), extra.data());
    ASSERT_EQ(b.result, unzip::Built);
    const std::vector<uint32_t> codes = CanonicalCodes(lengths);
    for (size_t sym = 0; sym < lengths.size(); ++sym) {
      if (lengths[sym] == 0) continue;
      const Lookup l = Decode(b.table, b.width, codes[sym]);
      ASSERT_FALSE(l.invalid) << sym;
      ASSERT_EQ(l.length, lengths[sym]) << sym;
      if (sym < s) {
        ASSERT_EQ(l.value, sym);
        ASSERT_EQ(l.op, sym < 256 ? 16 : 15);
      } else {
        ASSERT_EQ(l.value, base[sym - s]);
        ASSERT_EQ(l.op, extra[sym - s]);
      }
    }
  }
}

// Dropping codes from a complete code leaves their patterns invalid, every other one intact.
TEST(HuffmanBuild, IncompleteCodesMarkExactlyTheMissingPatternsInvalid) {
  std::mt19937 rng(286);
  for (int round = 0; round < 200; ++round) {
    const size_t symbols = 4 + rng() % 60;
    std::vector<uint16_t> full = RandomCompleteLengths(rng, symbols, 9);
    std::vector<uint16_t> partial = full;
    partial[rng() % partial.size()] = 0;
    partial[rng() % partial.size()] = 0;
    SCOPED_TRACE(round);
    Built b;
    Build(b, partial, static_cast<uint16_t>(partial.size()), 5);
    const bool oneBitLeft =
        std::count(partial.begin(), partial.end(), 0) == static_cast<long>(partial.size()) - 1 &&
        *std::max_element(partial.begin(), partial.end()) == 1;
    ASSERT_EQ(b.result, oneBitLeft ? unzip::Built : unzip::Incomplete);
    const std::vector<uint32_t> codes = CanonicalCodes(partial);
    for (size_t sym = 0; sym < partial.size(); ++sym) {
      if (partial[sym] == 0) continue;
      const Lookup l = Decode(b.table, b.width, codes[sym]);
      ASSERT_FALSE(l.invalid);
      ASSERT_EQ(l.value, sym);
      ASSERT_EQ(l.length, partial[sym]);
    }
    // Exactly the patterns that no remaining code covers are invalid.
    const int longest = *std::max_element(partial.begin(), partial.end());
    uint32_t validPatterns = 0;
    for (uint32_t pattern = 0; pattern < (1u << longest); ++pattern) {
      if (!Decode(b.table, b.width, pattern).invalid) ++validPatterns;
    }
    uint32_t kraft = 0;
    for (uint16_t len : partial) {
      if (len != 0) kraft += 1u << (longest - len);
    }
    EXPECT_EQ(validPatterns, kraft);
  }
}

}  // namespace
