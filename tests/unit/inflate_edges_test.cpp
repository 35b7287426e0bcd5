// Inflate at the edges of its input and output: a stream cut short (ReadError), a disk that
// fills at a full window or at the final write (WriteError), an abort raised by a refill in the
// middle of a block (Aborted), and a data descriptor read through the bits left behind.
#include "engine/unzip.h"

#include "tests/support/bit_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#include "tests/support/short_reads.h"
#endif

#include <filesystem>
#include <string>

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
