// Inflate against zlib's deflate: a fixed, seeded set of inputs compressed at every level and
// with every strategy, wrapped in archives; every entry must extract to its input with a good
// CRC, also with the archive delivered in short reads. Native only (zlib is a test dependency
// of the native build).
#ifndef _WIN32

#include "engine/unzip.h"

#include "platform/posix/hooks.h"
#include "tests/support/short_reads.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using testzip::Archive;
using testzip::Bytes;
using testzip::Entry;
using testzip::RandomBytes;

namespace {

// Whole words are appended until the length is reached and the result is then cut, so the size is
// exact even if that splits a word or a "\r\n". Only raw mt19937 output and remainders are used,
// not library distributions, so a seed gives the same text with every standard library.
Bytes Text(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the", "setup", "program", "will", "install", "files", "into", "folder", "of",
      "windows", "system", "and", "a", "to", "is", "Copyright", "(c)", "1996", "version",
      "license", "agreement", "\r\n", "README", "before", "you", "continue", ".", ","};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += words[rng() % (sizeof(words) / sizeof(words[0]))];
    out += rng() % 9 == 0 ? "\r\n" : " ";
  }
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

// Executable-like: small integers, repeated opcodes, zero padding, tables of offsets.
Bytes Binary(size_t size, uint32_t seed) {
  // The remainder of 4 picks the kind of the next piece. The zero padding may be 0 bytes long,
  // which is harmless because the loop goes on until another piece makes it grow.
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:
        for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(rng() % 8));
        break;
      case 1:
        out.insert(out.end(), {0x55, 0x8B, 0xEC, 0x83, 0xEC, static_cast<uint8_t>(rng())});
        break;
      case 2:
        out.insert(out.end(), rng() % 64, 0);
        break;
      default: {
        // The values run from 0x401000 to 0x410FFF and are stored low byte first: 0x401234 becomes
        // 34 12 40 00. The two high bytes hardly change, so the tables hold near-repeats rather
        // than exact ones.
        const uint32_t v = 0x401000 + rng() % 0x10000;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
      }
    }
  }
  out.resize(size);
  return out;
}

// Each run is 1 to 1000 bytes long. A deflate match covers at most 258 bytes, so the longer runs
// need several matches that overlap their own output at distance 1.
Bytes Runs(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) out.insert(out.end(), 1 + rng() % 1000, static_cast<uint8_t>(rng()));
  out.resize(size);
  return out;
}

Bytes Mixed(size_t size, uint32_t seed) {
  Bytes out;
  // The counter both picks the generator and seeds it. From seed 9 the order is Binary, Runs,
  // RandomBytes, Text; one round adds 330000 bytes, so 3 MiB holds nine full rounds and part of a
  // tenth.
  uint32_t part = seed;
  while (out.size() < size) {
    const Bytes piece = part % 4 == 0   ? Text(150000, part)
                        : part % 4 == 1 ? Binary(100000, part)
                        : part % 4 == 2 ? Runs(50000, part)
                                        : RandomBytes(30000, part);
    out.insert(out.end(), piece.begin(), piece.end());
    ++part;
  }
  out.resize(size);
  return out;
}

// Raw deflate (no zlib header), as ZIP stores it.
Bytes Deflate(const Bytes& input, int level, int strategy) {
  // The zeroed structure also leaves the allocator fields null, which makes zlib use its own
  // allocator; deflateInit2 reads them.
  z_stream z{};
  // The negative window size selects the raw form, and 15 means a window of 2^15 = 32768 bytes.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // deflateBound needs the initialised stream because the bound depends on its settings. With that
  // much room a single Z_FINISH call can write everything.
  Bytes out(deflateBound(&z, input.size()) + 16);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END means all input was consumed and the last block is written; Z_OK here would mean
  // the output buffer ran full.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Input {
  const char* name;
  Bytes data;
};

// The sizes 32767, 32768 and 32769 lie around deflate's greatest match distance. The empty input
// still compresses to a stream with a final block, so its entry has data to decode.
std::vector<Input> Inputs() {
  return {
      {"empty", {}},
      {"one byte", {'x'}},
      {"text", Text(200000, 1)},
      {"binary", Binary(200000, 2)},
      {"long runs", Runs(200000, 3)},
      {"random", RandomBytes(100000, 4)},
      {"text of 32767 bytes", Text(32767, 5)},
      {"text of 32768 bytes", Text(32768, 6)},
      {"text of 32769 bytes", Text(32769, 7)},
      {"runs of 32768 bytes", Runs(32768, 8)},
      {"mixed, 3 MiB", Mixed(3 << 20, 9)},
  };
}

struct Config {
  const char* name;
  int level;
  int strategy;
};

// Level 0 writes stored blocks and Z_FIXED rules out dynamic codes, so the block types are all
// reached between the 14 ways. The order matters: ExtractAll uses the position here as the entry's
// index.
std::vector<Config> Configs() {
  std::vector<Config> configs;
  static const char* const levels[] = {"level 0", "level 1", "level 2", "level 3", "level 4",
                                       "level 5", "level 6", "level 7", "level 8", "level 9"};
  for (int level = 0; level <= 9; ++level) configs.push_back({levels[level], level, Z_DEFAULT_STRATEGY});
  configs.push_back({"filtered", 6, Z_FILTERED});
  configs.push_back({"Huffman only", 6, Z_HUFFMAN_ONLY});
  configs.push_back({"RLE", 6, Z_RLE});
  configs.push_back({"fixed", 6, Z_FIXED});
  return configs;
}


class InflateZlib : public ::testing::Test {
 protected:
  // TearDown also runs after a failed assertion, so one test's hooks do not carry over into the
  // next.
  void TearDown() override { ResetPlatformHooks(); }

  // One archive with the input compressed every way; each entry must extract exactly.
  void ExtractAll(const Input& input, uint32_t readLimit) {
    Archive archive;
    const std::vector<Config> configs = Configs();
    for (const Config& c : configs) {
      // 8 is ZIP's method number for deflate. The uncompressed input goes along with the
      // compressed bytes.
      archive.entries.push_back(Entry::Compressed(c.name, 8, Deflate(input.data, c.level, c.strategy),
                                                  input.data));
    }
    const std::string zip = testzip::WinPath(dir_.Put("a.zip", archive.Build()));
    const testzip::ShortReads reads(readLimit);
    for (size_t i = 0; i < configs.size(); ++i) {
      SCOPED_TRACE(configs[i].name);
      const std::string target = "out/" + std::to_string(i);
      // The entry is found by the offset of its local header, not by name. A failed ASSERT leaves
      // only ExtractAll, so the calling test goes on with its next input.
      ASSERT_EQ(ExtractEntry(zip.c_str(), dir_.Win(target).c_str(), 0, archive.LocalOffset(i),
                             nullptr, 0),
                Ok);
      ASSERT_TRUE(testzip::ReadFile(dir_.Native(target)) == input.data);
    }
  }
  testzip::TempDir dir_;
};

TEST_F(InflateZlib, EveryLevelAndStrategyExtractsExactly) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    ExtractAll(input, 2048);
  }
}

TEST_F(InflateZlib, ShortReadsGiveTheSameBytes) {
  const std::vector<Input> inputs = Inputs();
  for (const Input& input : inputs) {
    // This leaves out only the 3 MiB input; the other ten are extracted 14 ways under each of the
    // three limits.
    if (input.data.size() > 300000) continue;
    SCOPED_TRACE(input.name);
    // A limit of 1 puts a read boundary between any two bytes of the archive, so decoding has to
    // resume in the middle of headers and codes alike.
    for (uint32_t limit : {1u, 7u, 2047u}) {
      SCOPED_TRACE(limit);
      ExtractAll(input, limit);
    }
  }
}

}  // namespace

#endif
