// Unreduce on hand-built streams: the follower coding (plain bytes, index widths, an index past
// the set, the escape as a previous byte), the expansion of 144, the longest and farthest
// copies, copies reaching before the first byte, a last copy longer than what remains (a CRC
// error: no more than the declared size is written), and entries whose sizes follow in a data
// descriptor.
#include "tests/support/bit_writer.h"
#include "tests/support/legacy_run.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#include "tests/support/short_reads.h"
#endif

#include <map>

using testzip::BitWriter;
using testzip::Bytes;

namespace {

using Sets = std::map<int, Bytes>;

// The follower sets for byte values 255 down to 0; values not in `sets` have none.
BitWriter WithSets(const Sets& sets) {
  BitWriter w;
  for (int x = 255; x >= 0; --x) {
    auto it = sets.find(x);
    w.Put(it == sets.end() ? 0 : static_cast<uint32_t>(it->second.size()), 6);
    if (it != sets.end()) w.Bytes(it->second);
  }
  return w;
}

// With no follower sets every byte is 8 plain bits.
Bytes Plain(const Bytes& decoded) { return WithSets({}).Bytes(decoded).Data(); }

Bytes Repeat(size_t n, uint8_t b) { return Bytes(n, b); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 4096 bytes without the escape byte.
Bytes Distinct4096() {
  Bytes b(4096);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 % 251 + (i >> 8));
  for (auto& x : b)
    if (x == 144) x = 145;
  return b;
}

struct Case {
  const char* what;
  uint16_t method;
  Bytes stream;
  int32_t uncompressedSize;
  Bytes expected;
};

std::vector<Case> Cases() {
  const Bytes d = Distinct4096();
  std::vector<Case> cases;
  cases.push_back({"no output: the sets are still read", 2, Plain({}), 0, {}});
  cases.push_back({"144 then 0 is one 144", 3, Plain({'A', 144, 0, 'B'}), 3, {'A', 144, 'B'}});
  {
    // Follower sets: 0 -> x y z (2 index bits), 'Q' -> A (1 bit), 'A' -> m n o, 144 -> 0.
    BitWriter w = WithSets({{0, {'x', 'y', 'z'}}, {'Q', {'A'}}, {'A', {'m', 'n', 'o'}},
                            {144, {0}}});
    w.Put(0, 1).Put(1, 2);   // after 0: index 1, 'y'
    w.Put('Q', 8);           // after 'y' (no set): 8 plain bits
    w.Put(0, 1).Put(0, 1);   // after 'Q': index 0, 'A'
    w.Put(0, 1).Put(3, 2);   // after 'A': index 3 is past the set: byte 0
    w.Put(1, 1).Put('A', 8); // after 0: flag 1, a plain 'A'
    w.Put(1, 1).Put(144, 8); // after 'A': a plain 144 (the escape)
    w.Put(0, 1).Put(0, 1);   // after 144 its own set: 0, so a literal 144
    cases.push_back({"follower coding against the byte decoded last", 2, w.Data(), 6,
                     {'y', 'Q', 'A', 0, 'A', 144}});
  }
  cases.push_back({"factor 1, lead 0x7F and 255: 385 bytes", 2, Plain({'A', 144, 0x7F, 255, 0}),
                   386, Repeat(386, 'A')});
  cases.push_back({"factor 4, lead 0xF3 and 0xFF: 6 bytes from 4096 back", 5,
                   Plain(Concat({d, {144, 0xF3, 0xFF}})), 4102,
                   Concat({d, Bytes(d.begin(), d.begin() + 6)})});
  cases.push_back({"a copy reaching before the first byte gives zeros, then the entry's bytes", 2,
                   Plain({'A', 'B', 144, 0x01, 2}), 6, {'A', 'B', 0, 'A', 'B', 0}});
  return cases;
}

class Unreduce : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    ResetPlatformHooks();
#endif
  }
};

testzip::Extraction Unreduced(const Case& c) {
  testzip::Entry e = testzip::LegacyEntry(c.method, 0, c.stream, c.expected);
  e.uncompressedSize = c.uncompressedSize;
  return testzip::ExtractSingle(e);
}

TEST_F(Unreduce, HandBuiltStreams) {
  for (const Case& c : Cases()) {
    const auto x = Unreduced(c);
    EXPECT_EQ(x.result, Ok) << c.what;
    EXPECT_TRUE(x.output == c.expected) << c.what << ": " << x.output.size() << " bytes";
#ifndef _WIN32
    const auto shortReads = [&] {
      const testzip::ShortReads reads(3);
      return Unreduced(c);
    }();
    EXPECT_EQ(shortReads.result, Ok) << c.what << " (short reads)";
    EXPECT_TRUE(shortReads.output == c.expected) << c.what << " (short reads)";
#endif
  }
}

TEST_F(Unreduce, ALastCopyPastTheDeclaredSizeIsACrcError) {
  const auto x = Unreduced({"5 bytes where the header declares 2", 3, Plain({'A', 144, 0x01, 0}), 2,
                            Repeat(5, 'A')});
  EXPECT_EQ(x.result, CrcError);
  EXPECT_TRUE(x.output.empty());
}

// Without sizes the stream is decoded until the archive ends; the CRC of the descriptor then
// finds the bytes decoded from what follows the entry.
TEST_F(Unreduce, SizesInADataDescriptorDecodeToTheEndAndFailTheCrc) {
  const Bytes content = testzip::ToBytes("reduced with its sizes behind the data");
  testzip::Entry e = testzip::LegacyEntry(4, 0, Plain(content), content);
  e.descriptor = true;
  EXPECT_EQ(testzip::ExtractSingle(e).result, CrcError);
}

}  // namespace
