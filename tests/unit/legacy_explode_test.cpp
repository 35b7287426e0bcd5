// Explode on hand-built streams with flat trees (every literal 8 bits, every length and
// distance symbol 6 bits): matches before the first byte (before and after the first full
// window), the longest lengths, the 4K and 8K reach, a last match longer than what remains
// (a CRC error: no more than the declared size is written), tree descriptions that overflow,
// underfill or give no complete code, and running out of input.
#include "tests/support/bit_writer.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/legacy_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#include "tests/support/short_reads.h"
#endif

using testzip::BitWriter;
using testzip::Bytes;
using testzip::ImplodeOptions;

namespace {

// A stream with flat trees. A literal tree of 256 codes of 8 bits makes the table builder
// hand back a lookup width of 8, not the 9 asked for.
class Stream {
 public:
  explicit Stream(ImplodeOptions o) : o_(o) {
    if (o_.literalTree) head_ = testzip::TreeDescription(testzip::FlatLengths(256, 8));
    const Bytes flat = testzip::TreeDescription(testzip::FlatLengths(64, 6));
    head_.insert(head_.end(), flat.begin(), flat.end());
    head_.insert(head_.end(), flat.begin(), flat.end());
  }
  Stream& Literal(uint8_t b) {
    w_.Put(1, 1);
    if (o_.literalTree) {
      w_.PutCode(literalCodes_[b], 8);
    } else {
      w_.Put(b, 8);
    }
    out_.push_back(b);
    return *this;
  }
  Stream& Literals(const Bytes& bytes) {
    for (uint8_t b : bytes) Literal(b);
    return *this;
  }
  // Positions before the entry's first byte read as zeros.
  Stream& Match(int distance, int length) {
    const int low = o_.dictionary8K ? 7 : 6;
    const int extra = length - (o_.literalTree ? 3 : 2);
    w_.Put(0, 1).Put((distance - 1) & ((1 << low) - 1), low);
    w_.PutCode(sixBitCodes_[(distance - 1) >> low], 6);
    w_.PutCode(sixBitCodes_[std::min(extra, 63)], 6);
    if (extra >= 63) w_.Put(extra - 63, 8);
    for (int i = 0; i < length; ++i) {
      const long from = static_cast<long>(out_.size()) - distance;
      out_.push_back(from < 0 ? 0 : out_[from]);
    }
    return *this;
  }
  Bytes Data() const {
    Bytes d = head_;
    const Bytes bits = w_.Data();
    d.insert(d.end(), bits.begin(), bits.end());
    return d;
  }
  const Bytes& Output() const { return out_; }

 private:
  ImplodeOptions o_;
  Bytes head_;
  BitWriter w_;
  Bytes out_;
  std::vector<uint32_t> literalCodes_ = testzip::ShannonFanoCodes(testzip::FlatLengths(256, 8));
  std::vector<uint32_t> sixBitCodes_ = testzip::ShannonFanoCodes(testzip::FlatLengths(64, 6));
};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  return b;
}

testzip::Extraction Exploded(ImplodeOptions o, const Bytes& stream, int32_t size,
                             const Bytes& expected) {
  testzip::Entry e = testzip::LegacyEntry(6, o.Flags(), stream, expected);
  e.uncompressedSize = size;
  return testzip::ExtractSingle(e);
}

struct Case {
  std::string what;
  ImplodeOptions options;
  Stream stream;
  int32_t uncompressedSize;  // -1: the stream's output length
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (ImplodeOptions o : {ImplodeOptions{true, true}, ImplodeOptions{true, false},
                           ImplodeOptions{false, true}, ImplodeOptions{false, false}}) {
    const std::string v = std::string(o.literalTree ? "3 trees" : "2 trees") +
                          (o.dictionary8K ? ", 8K: " : ", 4K: ");
    const int dictionary = o.dictionary8K ? 8192 : 4096;
    const int longest = o.literalTree ? 321 : 320;
    cases.push_back({v + "no output", o, Stream(o), 0});
    cases.push_back({v + "a match before the first byte gives zeros", o,
                     std::move(Stream(o).Literals({'A', 'B'}).Match(3, 4)), -1});
    cases.push_back({v + "after the first full window the same match reads the previous one", o,
                     std::move(Stream(o).Literals(Pattern(32768)).Literal('B').Match(3, 4)), -1});
    // 321 - 3 and 320 - 2 are both symbol 63 with the extra byte 255.
    cases.push_back({v + "length symbol 63 with byte 255", o,
                     std::move(Stream(o).Literal('A').Match(1, longest)), -1});
    cases.push_back({v + "the farthest distance", o,
                     std::move(Stream(o).Literals(Pattern(dictionary)).Match(dictionary, 5)), -1});
  }
  return cases;
}

class Explode : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    ResetPlatformHooks();
#endif
  }
};

TEST_F(Explode, HandBuiltStreams) {
  for (const Case& c : Cases()) {
    const Bytes& expected = c.stream.Output();
    const int32_t size = c.uncompressedSize < 0 ? static_cast<int32_t>(expected.size())
                                                : c.uncompressedSize;
    const auto x = Exploded(c.options, c.stream.Data(), size, expected);
    EXPECT_EQ(x.result, Ok) << c.what;
    EXPECT_TRUE(x.output == expected) << c.what << ": " << x.output.size() << " bytes";
#ifndef _WIN32
    const auto shortReads = [&] {
      const testzip::ShortReads reads(3);
      return Exploded(c.options, c.stream.Data(), size, expected);
    }();
    EXPECT_EQ(shortReads.result, Ok) << c.what << " (short reads)";
    EXPECT_TRUE(shortReads.output == expected) << c.what << " (short reads)";
#endif
  }
}

TEST_F(Explode, ALastMatchPastTheDeclaredSizeIsACrcError) {
  for (ImplodeOptions o : {ImplodeOptions{true, true}, ImplodeOptions{false, false}}) {
    Stream s(o);
    s.Literal('A').Match(1, 5);  // 6 bytes where the header declares 2
    const auto x = Exploded(o, s.Data(), 2, s.Output());
    EXPECT_EQ(x.result, CrcError);
    EXPECT_TRUE(x.output.empty());
  }
}

TEST_F(Explode, BadTreesAreStructureErrors) {
  const Bytes flat64 = testzip::TreeDescription(testzip::FlatLengths(64, 6));
  struct TreeCase {
    const char* what;
    Bytes tree;
  } cases[] = {
      // Four runs of 16 fill the 64 symbols; a fifth run overflows them.
      {"runs past 64 symbols", {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05}},
      {"runs short of 64 symbols", {2, 0xF5, 0xF5, 0xF5}},
      {"64 codes of 7 bits leave half the patterns unused", {3, 0xF6, 0xF6, 0xF6, 0xF6}},
      {"64 codes of 5 bits are too many", {3, 0xF4, 0xF4, 0xF4, 0xF4}},
  };
  for (const TreeCase& c : cases) {
    // The bad tree as the length tree, and as the distance tree behind a complete length tree.
    for (bool asDistanceTree : {false, true}) {
      Bytes stream = asDistanceTree ? flat64 : c.tree;
      const Bytes& second = asDistanceTree ? c.tree : flat64;
      stream.insert(stream.end(), second.begin(), second.end());
      stream.insert(stream.end(), 8, 0xFF);
      EXPECT_EQ(Exploded({false, false}, stream, 4, Bytes(4, 0)).result, StructureError)
          << c.what << (asDistanceTree ? " (distance tree)" : " (length tree)");
    }
  }
  // The literal tree is checked the same way: 255 symbols described.
  Bytes stream = testzip::TreeDescription(testzip::FlatLengths(255, 8));
  stream.insert(stream.end(), flat64.begin(), flat64.end());
  stream.insert(stream.end(), flat64.begin(), flat64.end());
  EXPECT_EQ(Exploded({true, true}, stream, 4, Bytes(4, 0)).result, StructureError);
}

TEST_F(Explode, RunningOutOfInputIsAReadError) {
  // The stream ends after 3 literals of the 100000 bytes promised.
  Stream s({true, true});
  s.Literals({'a', 'b', 'c'});
  EXPECT_EQ(Exploded({true, true}, s.Data(), 100000, Bytes()).result, ReadError);
  // Sizes that follow in a data descriptor: decoding goes on to the end of the archive file.
  testzip::Entry e = testzip::LegacyEntry(6, ImplodeOptions{true, true}.Flags(), s.Data(),
                                          s.Output());
  e.descriptor = true;
  EXPECT_EQ(testzip::ExtractSingle(e).result, ReadError);
}

}  // namespace
