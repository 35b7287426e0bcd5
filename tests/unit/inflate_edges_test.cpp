// Inflate at the edges of its input and output: a stream cut short (ReadError), a disk that
// fills at a full window or at the final write (WriteError), an abort raised by a refill in the
// middle of a block (Aborted), a data descriptor read through the bits left behind, and the
// limits of the fast loop: a longest match that ends at the window's end, and the longest
// symbols back to back at every bit alignment.
#include "engine/unzip.h"

#include "tests/support/bit_writer.h"
#include "tests/support/deflate_streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#include "tests/support/short_reads.h"
#endif

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testzip::Archive;
using testzip::BitWriter;
using testzip::Bytes;
using testzip::Entry;

namespace {

constexpr uint32_t EndOfBlock = 256;


class InflateEdges : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    ResetPlatformHooks();
#endif
  }
  // Extracts entry 0 of `zip` (built from `archive`) into a fresh file.
  UnzipResult Run(const Archive& archive, const Bytes& zip, Bytes* output = nullptr) {
    const std::string path = testzip::WinPath(dir_.Put("a.zip", zip));
    const std::string name = "out/e" + std::to_string(runs_++) + ".bin";
    const UnzipResult r = ExtractEntry(path.c_str(), dir_.Win(name).c_str(), 0,
                                       archive.LocalOffset(0), nullptr, 27);
    const bool exists = fs::exists(dir_.Native(name));
    EXPECT_EQ(exists, r == Ok);
    if (output != nullptr && exists) *output = testzip::ReadFile(dir_.Native(name));
    return r;
  }
  testzip::TempDir dir_;
  int runs_ = 0;
};

// Fixed-code literals of `content` in one final block.
Bytes FixedLiterals(const Bytes& content, bool endOfBlock = true) {
  BitWriter w;
  w.Put(1, 1).Put(1, 2);
  for (uint8_t b : content) w.FixedLiteral(b);
  if (endOfBlock) w.FixedLiteral(EndOfBlock);
  return w.Data();
}

Bytes Pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 167) ^ (i >> 5));
  return data;
}

TEST_F(InflateEdges, StreamsCutShortAreReadErrors) {
  struct Case {
    const char* what;
    Bytes stream;
  };
  BitWriter stored;
  stored.Put(1, 1).Put(0, 2).Align().Put(10, 16).Put(0xFFF5, 16).Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9});
  const Case cases[] = {
      // 3 + 3005 x 9 bits end on a byte boundary, and the stale bytes handed out after the end
      // are all-ones codes too: the symbol read from them is a literal, the next test fails.
      {"fixed literals without an end of block", FixedLiterals(Bytes(3005, 0xFF), false)},
      {"a stored block one byte short", stored.Data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive;
    archive.entries.push_back(Entry::Compressed("e.bin", 8, c.stream, {}));
    Bytes zip = archive.Build();
    zip.resize(30 + 5 + c.stream.size());  // the file ends with the entry's data
    EXPECT_EQ(Run(archive, zip), ReadError);
  }
}

TEST_F(InflateEdges, DeflatedEntryWithDescriptorAndSizesZero) {
  BitWriter stored;
  stored.Put(1, 1).Put(0, 2).Align().Put(4, 16).Put(0xFFFB, 16).Bytes({'d', 'a', 't', 'a'});
  struct Case {
    const char* what;
    Bytes stream;
    Bytes content;
  };
  const Case cases[] = {
      // The final block ends inside a byte: the descriptor starts at the next boundary.
      {"a fixed block", FixedLiterals(testzip::ToBytes("descriptor")), testzip::ToBytes("descriptor")},
      {"a stored block", stored.Data(), testzip::ToBytes("data")},
      {"a block large enough for refills", FixedLiterals(Pattern(5000)), Pattern(5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive;
    Entry e = Entry::Compressed("e.bin", 8, c.stream, c.content);
    e.descriptor = true;
    archive.entries.push_back(e);
    archive.entries.push_back(Entry::Stored("next.txt", testzip::ToBytes("next")));
    Bytes output;
    EXPECT_EQ(Run(archive, archive.Build(), &output), Ok);
    EXPECT_EQ(output, c.content);
#ifndef _WIN32
    for (uint32_t limit : {1u, 7u, 2047u}) {
      SCOPED_TRACE(limit);
      const testzip::ShortReads reads(limit);
      output.clear();
      EXPECT_EQ(Run(archive, archive.Build(), &output), Ok);
      EXPECT_EQ(output, c.content);
    }
#endif
  }
}

#ifndef _WIN32

// Output of 51601 bytes: one full window, then a final write of 18833 bytes.
Bytes LongRun() {
  BitWriter w;
  w.Put(1, 1).Put(1, 2).FixedLiteral('a');
  for (int i = 0; i < 200; ++i) w.FixedLiteral(285).FixedDistance(0);
  w.FixedLiteral(EndOfBlock);
  return w.Data();
}

TEST_F(InflateEdges, FailedWritesAreWriteErrors) {
  BitWriter stored;
  const Bytes storedContent = Pattern(40000);
  stored.Put(1, 1).Put(0, 2).Align().Put(40000, 16).Put(40000 ^ 0xFFFF, 16).Bytes(storedContent);
  struct Case {
    const char* what;
    Bytes stream;
    Bytes content;
    int64_t budget;
  };
  const Case cases[] = {
      {"codes, at the full window", LongRun(), Bytes(51601, 'a'), 1000},
      {"codes, at the final write", LongRun(), Bytes(51601, 'a'), 51600},
      {"stored, at the full window", stored.Data(), storedContent, 32767},
      {"stored, at the final write", stored.Data(), storedContent, 39999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive;
    archive.entries.push_back(Entry::Compressed("e.bin", 8, c.stream, c.content));
    Hooks.WriteBudget = c.budget;
    EXPECT_EQ(Run(archive, archive.Build()), WriteError);
    // Exactly enough room: the final write (or the empty one behind a full window) succeeds.
    Hooks.WriteBudget = static_cast<int64_t>(c.content.size());
    Bytes output;
    EXPECT_EQ(Run(archive, archive.Build(), &output), Ok);
    EXPECT_EQ(output, c.content);
  }
}

// The output of literals and matches, a match copied forward byte by byte from zeros where it
// reaches before the first byte: what the stream must decode to.
struct Expected {
  Bytes out;
  void Literal(uint8_t b) { out.push_back(b); }
  void Match(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i)
      out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
  }
};

TEST_F(InflateEdges, LongestMatchEndingExactlyAtTheWindowsEnd) {
  // 32,510 literals and a match of 258 at distance 1 fill the 32 KiB window to its last byte;
  // the literals behind it start the next window.
  BitWriter w;
  Expected want;
  w.Put(1, 1).Put(1, 2);
  for (uint32_t i = 0; i < 32510; ++i) {
    const uint8_t b = static_cast<uint8_t>(i * 7 + (i >> 8));
    w.FixedLiteral(b);
    want.Literal(b);
  }
  w.FixedLiteral(285).FixedDistance(0);
  want.Match(258, 1);
  for (uint8_t b : testzip::ToBytes("after the window's end")) {
    w.FixedLiteral(b);
    want.Literal(b);
  }
  w.FixedLiteral(EndOfBlock);
  ASSERT_EQ(want.out.size(), 32768u + 22u);
  Archive archive;
  archive.entries.push_back(Entry::Compressed("e.bin", 8, w.Data(), want.out));
  Bytes output;
  EXPECT_EQ(Run(archive, archive.Build(), &output), Ok);
  EXPECT_EQ(output, want.out);
}

TEST_F(InflateEdges, LongestCodesBackToBackAtEveryBitAlignment) {
  // Complete codes with lengths 1 to 14 and two of 15: the 15-bit literal, length symbol 284
  // with its 5 extra bits and distance symbol 29 with its 13 extra bits make a 63-bit symbol
  // pair, the most a symbol can take. 1-bit literals before each pair move it through every
  // bit position of a 64-bit word.
  constexpr uint32_t Padding = 'x', Longest = 'A', EndSymbol = EndOfBlock, Length284 = 284;
  std::vector<uint16_t> literalLengths(286, 0);
  const uint32_t shortToLong[14] = {Padding, EndSymbol, 'b', 'c', 'd', 'e', 'f',
                                    'g',     'h',       'i', 'j', 'k', 'l', 'm'};
  for (uint16_t i = 0; i < 14; ++i) literalLengths[shortToLong[i]] = static_cast<uint16_t>(i + 1);
  literalLengths[Longest] = 15;
  literalLengths[Length284] = 15;
  std::vector<uint16_t> distanceLengths(30, 0);
  for (uint16_t i = 0; i < 14; ++i) distanceLengths[i] = static_cast<uint16_t>(i + 1);
  distanceLengths[14] = 15;
  distanceLengths[29] = 15;
  const testzip::HuffmanCode literals(literalLengths), distances(distanceLengths);

  BitWriter w;
  Expected want;
  testzip::PutDynamicHeader(w, true, literals, distances);
  for (uint32_t pair = 0; pair < 600; ++pair) {
    for (uint32_t i = 0; i < pair % 64; ++i) {
      literals.Put(w, Padding);
      want.Literal(Padding);
    }
    literals.Put(w, Longest);
    want.Literal(Longest);
    const uint32_t lengthExtra = pair % 31;  // 227 to 257
    const uint32_t distanceExtra = (pair * 2731) % 8192;  // 24,577 to 32,768
    literals.Put(w, Length284);
    w.Put(lengthExtra, 5);
    distances.Put(w, 29);
    w.Put(distanceExtra, 13);
    want.Match(227 + lengthExtra, 24577 + distanceExtra);
  }
  literals.Put(w, EndSymbol);
  Archive archive;
  archive.entries.push_back(Entry::Compressed("e.bin", 8, w.Data(), want.out));
  Bytes output;
  EXPECT_EQ(Run(archive, archive.Build(), &output), Ok);
  EXPECT_EQ(output, want.out);
}

int KeyPolls = 0;
SHORT HeldFromSecondPoll(int key) {
  return key == 27 && ++KeyPolls >= 2 ? static_cast<SHORT>(0x8000) : 0;
}

TEST_F(InflateEdges, AbortRaisedByARefillInMidBlock) {
  // About 6300 compressed bytes each: the first refill reports 32 percent with the key up, the
  // second one 64 percent with the key down, in the middle of the block.
  const Bytes content = Pattern(6000);
  BitWriter stored;
  stored.Put(1, 1).Put(0, 2).Align().Put(6000, 16).Put(6000 ^ 0xFFFF, 16).Bytes(content);
  const Bytes streams[] = {FixedLiterals(content), stored.Data()};
  for (const Bytes& stream : streams) {
    Archive archive;
    archive.entries.push_back(Entry::Compressed("e.bin", 8, stream, content));
    KeyPolls = 0;
    Hooks.KeyState = HeldFromSecondPoll;
    EXPECT_EQ(Run(archive, archive.Build()), Aborted);
    EXPECT_EQ(KeyPolls, 2);
  }
}

#endif

}  // namespace
