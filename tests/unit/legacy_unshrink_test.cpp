// Unshrink on hand-built streams: the first code, code-size changes, codes not yet defined,
// partial clears (before any entry, on a full table), the refusals, and a cycle in the tree.
#include "engine/unzip.h"
#include "tests/support/bit_writer.h"
#include "tests/support/legacy_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#include "tests/support/short_reads.h"
#endif

using testzip::BitWriter;
using testzip::Bytes;

namespace {

Bytes Text(const char* s) { return testzip::ToBytes(s); }

struct Codes {
  BitWriter w;
  int size = 9;
  Codes& operator()(uint32_t code) {
    w.Put(code, size);
    return *this;
  }
  Codes& Bytes(const char* s) {
    for (; *s != 0; ++s) (*this)(static_cast<uint8_t>(*s));
    return *this;
  }
  Codes& Grow() {
    (*this)(256)(1);
    ++size;
    return *this;
  }
  Codes& Clear() { return (*this)(256)(2); }
};

struct Case {
  const char* what;
  Bytes stream;
  UnzipResult result;
  Bytes expected;  // the output on Ok
};

testzip::Extraction Unshrunk(const Bytes& stream, const Bytes& expected) {
  return testzip::ExtractSingle(testzip::LegacyEntry(1, 0, stream, expected));
}

// 'A' 'B' 257 257 then literals until entry 8192 is filled: only 257 ("AB") is then a parent
// (of 259 "ABA" and 260 "AB" + the first literal).
Codes FullTable(Bytes& expected) {
  Codes c;
  c.Bytes("AB")(257)(257);
  expected = Text("ABABAB");
  for (int i = 0; i < 7933; ++i) {
    const uint8_t b = static_cast<uint8_t>('a' + i % 26);
    c(b);
    expected.push_back(b);
  }
  return c;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"a first code of 256 or more is written as its low byte and stays the "
                   "previous code",
                   Codes()(0x141)('B')(257).w.Data(), Ok,
                   // 257 = 0x141 + 'B'; 0x141 was never defined: its prefix entry ends the walk
                   // with the low byte of -322 after its zero suffix.
                   Bytes{'A', 'B', 0xBE, 0x00, 'B'}});
  cases.push_back({"the sub-code is read at the old size, the next code at the new one",
                   Codes()('A').Grow()('B')(257).w.Data(), Ok, Text("ABAB")});
  cases.push_back({"a code not yet defined is the previous string and its first byte",
                   Codes()('A')(257)(257).w.Data(), Ok, Text("AAAAA")});
  cases.push_back({"a partial clear before any entry leaves no free code",
                   Codes()('A').Clear()('B')(257).w.Data(), Ok, Text("ABBB")});
  {
    Bytes expected;
    Codes c = FullTable(expected);
    // Full: 'Y' adds nothing, 258 is still "BA". The clear frees everything but 257; the next
    // entries take 258, 259, 260 in that order.
    c('Y')(258)('Z').Clear()('Q')(258)(257)(260);
    for (const char* s : {"YBAZ", "Q", "ZQ", "AB", "ZQA"})
      for (const char* p = s; *p != 0; ++p) expected.push_back(static_cast<uint8_t>(*p));
    cases.push_back({"a partial clear on a full table frees the leaves, lowest first",
                     c.w.Data(), Ok, expected});
  }
  cases.push_back({"sub-code 0", Codes()('A')(256)(0).w.Data(), StructureError, {}});
  cases.push_back({"sub-code 3", Codes()('A')(256)(3).w.Data(), StructureError, {}});
  cases.push_back({"a code size above 13",
                   Codes()('A').Grow().Grow().Grow().Grow().Grow().w.Data(), StructureError, {}});
  cases.push_back({"a cycle in the tree: entry 257 made its own prefix",
                   Codes()(257)('B')(257).w.Data(), StructureError, {}});
  return cases;
}

class Unshrink : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    ResetPlatformHooks();
#endif
  }
};

TEST_F(Unshrink, HandBuiltStreams) {
  for (const Case& c : Cases()) {
    const auto x = Unshrunk(c.stream, c.expected);
    EXPECT_EQ(x.result, c.result) << c.what;
    if (c.result == Ok) {
      EXPECT_TRUE(x.output == c.expected) << c.what;
    }
#ifndef _WIN32
    if (c.result != Ok) continue;
    const auto shortReads = [&] {
      const testzip::ShortReads reads(3);
      return Unshrunk(c.stream, c.expected);
    }();
    EXPECT_EQ(shortReads.result, Ok) << c.what << " (short reads)";
    EXPECT_TRUE(shortReads.output == c.expected) << c.what << " (short reads)";
#endif
  }
}

TEST_F(Unshrink, TheFirstCodeIsTakenWhateverTheCompressedSize) {
  // Behind the entry's data comes the central directory, "PK": the first 9-bit code of an
  // empty entry is 0x150, so its low byte 'P' is the output.
  EXPECT_TRUE(Unshrunk({}, Text("P")).output == Text("P"));
  EXPECT_TRUE(Unshrunk({'A'}, Text("A")).output == Text("A"));        // 9 bits, the 9th from 'P'
  EXPECT_TRUE(Unshrunk({'A', 0xFF}, Text("A")).output == Text("A"));  // 7 bits left: too few
}

// The bit budget, 8 x the compressed size, must fit 32 bits; otherwise the entry is refused
// before anything is read.
TEST_F(Unshrink, SizesWithoutAUsableBitBudgetAreUnsupported) {
  const Bytes stream = Codes().Bytes("ABC").w.Data();
  for (uint32_t size : {0x10000000u, 0x7FFFFFFFu, 0x80000000u}) {
    testzip::Archive archive;
    archive.entries.push_back(testzip::LegacyEntry(1, 0, stream, Text("ABC")));
    Bytes zip = archive.Build();
    for (int i = 0; i < 4; ++i) zip[18 + i] = static_cast<uint8_t>(size >> (8 * i));
    testzip::TempDir dir;
    const std::string path = testzip::WinPath(dir.Put("a.zip", zip));
    EXPECT_EQ(ExtractEntry(path.c_str(), dir.Win("out").c_str(), 0, 0, nullptr, 0), Unsupported)
        << size;
  }
  // Sizes that follow in a data descriptor stand for 2147483547 here.
  testzip::Entry e = testzip::LegacyEntry(1, 0, stream, Text("ABC"));
  e.descriptor = true;
  EXPECT_EQ(testzip::ExtractSingle(e).result, Unsupported);
}

}  // namespace
