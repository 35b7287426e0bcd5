// Inflate on hand-built streams, through ExtractEntry as the extraction run calls it: every
// failure the decoder reports, the edge cases of blocks, codes and matches, and the choices
// for inputs the format leaves open. Rows that expect Ok run again with the archive delivered
// in short reads, so that refills fall at every point of the stream.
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
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testzip::Archive;
using testzip::BitWriter;
using testzip::Bytes;
using testzip::Entry;
using testzip::HuffmanCode;
using testzip::TempDir;

namespace {

constexpr uint32_t EndOfBlock = 256;

Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

// A linear congruential generator whose unsigned arithmetic wraps, so equal arguments give equal
// bytes. The distance 32768 row relies on this: it calls Pattern(32768) once for the stream and
// once for the expected output.
Bytes Pattern(size_t size, uint32_t seed = 7) {
  Bytes data(size);
  uint32_t x = seed;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

// `a` is taken by value and extended, so the caller's vector stays as it was.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Literal/length lengths for a dynamic block: the given symbols get `length`, the rest 0.
std::vector<uint16_t> Lengths(size_t count, std::initializer_list<uint32_t> symbols,
                              uint16_t length) {
  // The symbols index the vector unchecked, so each must be below `count`: symbol 257 needs a
  // count of at least 258.
  std::vector<uint16_t> lengths(count, 0);
  for (uint32_t s : symbols) lengths[s] = length;
  return lengths;
}

// One row of the table. `write` emits the whole deflate stream, block headers included, into an
// empty writer. Rows that expect an error leave `expected` empty: it still goes into the archive
// entry but is not compared with any output.
struct StreamCase {
  const char* what;
  std::function<void(BitWriter&)> write;
  Bytes expected;  // the output for Ok rows
  UnzipResult result;
};

// The table is built on the first call and kept. The two shared codes are static as well, which
// lets the row lambdas name them without a capture and run long after this function has returned.
const std::vector<StreamCase>& Cases() {
  // 'a' 'b', end of block and length symbol 257 (length 3), two bits each: complete.
  static const HuffmanCode fourLiterals(Lengths(258, {'a', 'b', EndOfBlock, 257}, 2));
  // Distance symbol 0 gets the one-bit code 0, and pattern 1 stays unassigned. Rows below use both
  // patterns.
  static const HuffmanCode oneBitDistance({1});
  static const std::vector<StreamCase> cases = {
      {"an empty final fixed block", [](BitWriter& w) { w.Put(1, 1).Put(1, 2).FixedLiteral(EndOfBlock); },
       {}, Ok},
      {"a final stored block of length 0",
       [](BitWriter& w) { w.Put(1, 1).Put(0, 2).Align().Put(0, 16).Put(0xFFFF, 16); }, {}, Ok},
      {"a stored block, then a fixed block ending inside a byte",
       [](BitWriter& w) {
         // 0xFFFC is the complement of the length 3. A stored block ends on a byte boundary, so
         // the next block header starts in a fresh byte.
         w.Put(0, 1).Put(0, 2).Align().Put(3, 16).Put(0xFFFC, 16).Bytes({'a', 'b', 'c'});
         // 3 header bits, 8 for 'd' and 7 for the end of block make 18 bits, which end two bits
         // into the third byte.
         w.Put(1, 1).Put(1, 2).FixedLiteral('d').FixedLiteral(EndOfBlock);
       },
       testzip::ToBytes("abcd"), Ok},
      {"a stored block whose NLEN is not the complement of LEN",
       [](BitWriter& w) { w.Put(1, 1).Put(0, 2).Align().Put(3, 16).Put(0xFFFB, 16).Bytes({1, 2, 3}); },
       {}, StructureError},
      {"block type 3", [](BitWriter& w) { w.Put(1, 1).Put(3, 2).Put(0, 16); }, {}, StructureError},
      {"a literal and a match of length 258 at distance 1",
       [](BitWriter& w) {
         // Symbol 285 means length 258 without extra bits. At distance 1 the match overlaps its
         // own output, so each byte copied is the source of the next: 1 + 258 = 259 bytes.
         w.Put(1, 1).Put(1, 2).FixedLiteral('a').FixedLiteral(285).FixedDistance(0);
         w.FixedLiteral(EndOfBlock);
       },
       Repeat('a', 259), Ok},
      {"length 258 spelt as symbol 284 with all extra bits set",
       [](BitWriter& w) {
         // Symbol 284 starts at length 227, and 227 + 31 = 258, the same length that symbol 285
         // stands for. This spelling has to decode as well.
         w.Put(1, 1).Put(1, 2).FixedLiteral('z').FixedLiteral(284).Put(31, 5).FixedDistance(0);
         w.FixedLiteral(EndOfBlock);
       },
       Repeat('z', 259), Ok},
      {"a match of distance 32768 copies the byte in the slot being written",
       [](BitWriter& w) {
         // 32768 bytes fill the 32 KiB window exactly, so the match in the next block writes from
         // slot 0 again. The block is not final, and 0x7FFF is the complement of 0x8000.
         w.Put(0, 1).Put(0, 2).Align().Put(32768, 16).Put(0x7FFF, 16).Bytes(Pattern(32768));
         // Distance symbol 29 starts at 24577, and 24577 + 8191 = 32768, the largest distance.
         // Source and target are then the same slot, which must still hold the byte written one
         // window earlier.
         w.Put(1, 1).Put(1, 2).FixedLiteral(258).FixedDistance(29).Put(8191, 13);  // length 4
         w.FixedLiteral(EndOfBlock);
       },
       [] {
         // The match repeats the first four bytes of the pattern behind its last one.
         Bytes p = Pattern(32768);
         return Concat(p, Bytes(p.begin(), p.begin() + 4));
       }(),
       Ok},
      {"a distance before the first byte yields zeros",
       [](BitWriter& w) {
         // Distance symbol 4 with extra bit 0 is distance 5. With one byte written, the four
         // sources lie at positions -4 to -1, all before the output, so each yields 0 and 'a' is
         // not copied.
         w.Put(1, 1).Put(1, 2).FixedLiteral('a').FixedLiteral(258).FixedDistance(4).Put(0, 1);
         w.FixedLiteral('b').FixedLiteral(EndOfBlock);
       },
       Bytes{'a', 0, 0, 0, 0, 'b'}, Ok},
      {"fixed literal/length code 286",
       [](BitWriter& w) { w.Put(1, 1).Put(1, 2).FixedLiteral('a').FixedLiteral(286).FixedDistance(0); },
       {}, StructureError},
      {"fixed literal/length code 287",
       [](BitWriter& w) { w.Put(1, 1).Put(1, 2).FixedLiteral(287).FixedDistance(0); }, {},
       StructureError},
      {"fixed distance code 30",
       [](BitWriter& w) { w.Put(1, 1).Put(1, 2).FixedLiteral('a').FixedLiteral(257).FixedDistance(30); },
       {}, StructureError},
      {"fixed distance code 31",
       [](BitWriter& w) { w.Put(1, 1).Put(1, 2).FixedLiteral('a').FixedLiteral(257).FixedDistance(31); },
       {}, StructureError},
      {"a single one-bit distance code is accepted",
       [](BitWriter& w) {
         // One code of one bit leaves half of the patterns unused, yet a block with a single
         // distance is legal and must not be refused as incomplete.
         testzip::PutDynamicHeader(w, true, fourLiterals, oneBitDistance);
         fourLiterals.Put(w, 'a');
         fourLiterals.Put(w, 257);
         w.Put(0, 1);  // distance symbol 0: distance 1
         fourLiterals.Put(w, 'b');
         fourLiterals.Put(w, EndOfBlock);
       },
       testzip::ToBytes("aaaab"), Ok},
      {"the unused pattern of a single one-bit distance code",
       [](BitWriter& w) {
         testzip::PutDynamicHeader(w, true, fourLiterals, oneBitDistance);
         fourLiterals.Put(w, 'a');
         fourLiterals.Put(w, 257);
         // The header is the one accepted in the row above; the error comes only when the bit 1 is
         // read as a distance.
         w.Put(1, 1);
       },
       {}, StructureError},
      {"an incomplete literal/length code fails before its first symbol",
       [](BitWriter& w) {
         // Three two-bit codes cover 3 of 4 patterns. Both symbols written behind the header have
         // valid codes, so the stream would decode if the incomplete code were let through; the
         // error has to come from building the table.
         const HuffmanCode literals(Lengths(257, {'a', 'b', EndOfBlock}, 2));
         testzip::PutDynamicHeader(w, true, literals, oneBitDistance);
         literals.Put(w, 'a');
         literals.Put(w, EndOfBlock);
       },
       {}, StructureError},
      {"an over-subscribed distance code",
       [](BitWriter& w) {
         // Three one-bit codes claim 3/2 of the patterns. The block uses no distance at all, so
         // only the check of the code itself can fail.
         testzip::PutDynamicHeader(w, true, fourLiterals, HuffmanCode({1, 1, 1}));
         fourLiterals.Put(w, EndOfBlock);
       },
       {}, StructureError},
      {"an incomplete distance code is accepted",
       [](BitWriter& w) {
         // Symbol 0 has length 0 and no code; symbols 1 and 2 get 00 and 01. Unlike a
         // literal/length code, a distance code may leave patterns over.
         const HuffmanCode distances({0, 2, 2});  // distances 2 and 3; patterns 10 and 11 unused
         testzip::PutDynamicHeader(w, true, fourLiterals, distances);
         fourLiterals.Put(w, 'a');
         fourLiterals.Put(w, 'b');
         fourLiterals.Put(w, 257);
         // Symbol 1 is distance 2, so the match of length 3 behind "ab" copies 'a', 'b' and then
         // the 'a' it has just written.
         distances.Put(w, 1);
         fourLiterals.Put(w, EndOfBlock);
       },
       testzip::ToBytes("ababa"), Ok},
      {"the unused pattern of an incomplete distance code",
       [](BitWriter& w) {
         const HuffmanCode distances({0, 2, 2});
         testzip::PutDynamicHeader(w, true, fourLiterals, distances);
         fourLiterals.Put(w, 'a');
         fourLiterals.Put(w, 257);
         w.PutCode(3, 2);  // pattern 11: no code
       },
       {}, StructureError},
      {"an over-subscribed literal/length code",
       [](BitWriter& w) {
         // Five two-bit codes claim 5/4 of the patterns.
         testzip::PutDynamicHeader(w, true, HuffmanCode(Lengths(258, {'a', 'b', 'c', EndOfBlock, 257}, 2)),
                                   oneBitDistance);
         w.Put(0, 16);
       },
       {}, StructureError},
      {"an over-subscribed code-length code",
       [](BitWriter& w) {
         std::vector<uint16_t> lengths = testzip::HeaderCode().Lengths();
         lengths[12] = 3;  // 3 bits where 4 and 5 bits fill the code already
         testzip::PutDynamicStart(w, true, 257, 1, lengths);
         w.Put(0, 32);
       },
       {}, StructureError},
      {"literals only, with an empty distance code",
       [](BitWriter& w) {
         // A single distance length of 0 declares that the block has no distances. The build tests
         // above show such a code giving Built with width 0 and no table, so literals must decode
         // without one.
         testzip::PutDynamicHeader(w, true, fourLiterals, HuffmanCode({0}));
         fourLiterals.Put(w, 'b');
         fourLiterals.Put(w, 'a');
         fourLiterals.Put(w, EndOfBlock);
       },
       testzip::ToBytes("ba"), Ok},
      {"a length symbol with an empty distance code",
       [](BitWriter& w) {
         // The same header as above, but symbol 257 now needs a distance and there is no table to
         // look it up in. This must end in an error instead of a lookup.
         testzip::PutDynamicHeader(w, true, fourLiterals, HuffmanCode({0}));
         fourLiterals.Put(w, 'b');
         fourLiterals.Put(w, 257);
         w.Put(0, 8);
       },
       {}, StructureError},
      {"an empty literal/length code",
       [](BitWriter& w) {
         // With every length 0 not even the end of block has a code. BuildHuffmanTable reports
         // Built for such lengths, so its result alone does not reveal the error.
         testzip::PutDynamicHeader(w, true, HuffmanCode(std::vector<uint16_t>(257, 0)),
                                   oneBitDistance);
         w.Put(0, 16);
       },
       {}, StructureError},
      {"an empty code-length code",
       [](BitWriter& w) {
         // All 19 code-length codes are absent, so none of the 258 announced lengths can be read.
         testzip::PutDynamicStart(w, true, 257, 1, std::vector<uint16_t>(19, 0));
         w.Put(0, 32);
       },
       {}, StructureError},
      {"an incomplete code-length code",
       [](BitWriter& w) {
         std::vector<uint16_t> lengths = testzip::HeaderCode().Lengths();
         // Taking one symbol out of a complete code leaves its pattern unassigned. The code-length
         // code must be complete, even where the missing symbol is never used.
         lengths[18] = 0;
         testzip::PutDynamicStart(w, true, 257, 1, lengths);
         w.Put(0, 32);
       },
       {}, StructureError},
      {"the unused pattern of a single one-bit code-length code",
       [](BitWriter& w) {
         std::vector<uint16_t> lengths(19, 0);
         // A single one-bit code builds as Built, not Incomplete, so the header gets past the
         // build and fails only at the pattern without a code.
         lengths[2] = 1;
         testzip::PutDynamicStart(w, true, 257, 1, lengths);
         w.Put(0, 3).Put(1, 1).Put(0, 32);  // three lengths 2, then the unused pattern
       },
       {}, StructureError},
      {"a repeat 16 running past the last length",
       [](BitWriter& w) {
         // The literal/length and distance lengths form one sequence of 257 + 1 = 258 entries, and
         // a repeat is checked against what is left of the whole sequence.
         testzip::PutDynamicStart(w, true, 257, 1);
         for (int i = 0; i < 256; ++i) testzip::PutCodeLength(w, 2);
         testzip::PutCodeLength(w, 16, 0);  // 3 more, 2 are left
         w.Put(0, 32);
       },
       {}, StructureError},
      {"a repeat 17 running past the last length",
       [](BitWriter& w) {
         testzip::PutDynamicStart(w, true, 257, 1);
         // 253 lengths leave 5 of the 258. Repeat 17 counts 3 plus its extra bits, here 3 + 3 = 6,
         // one too many.
         for (int i = 0; i < 253; ++i) testzip::PutCodeLength(w, 0);
         testzip::PutCodeLength(w, 17, 3);  // 6 zeros, 5 are left
         w.Put(0, 32);
       },
       {}, StructureError},
      {"a repeat 18 running past the last length",
       [](BitWriter& w) {
         testzip::PutDynamicStart(w, true, 257, 1);
         testzip::PutCodeLength(w, 18, 127);  // 138 zeros
         testzip::PutCodeLength(w, 18, 109);  // 120 zeros, 120 are left: fits
         testzip::PutCodeLength(w, 18, 0);    // 11 more
         w.Put(0, 32);
       },
       {}, StructureError},
      {"a leading repeat 16 repeats the length 0",
       [](BitWriter& w) {
         // Lengths 0..2 from the 16; 'a' 'b' 256 257 two bits each, the rest 0; one distance.
         testzip::PutDynamicStart(w, true, 258, 1);
         // Repeat 16 copies the previous length, and here there is none. It has to count as 0: any
         // other value would give symbols 0 to 2 codes and spoil the complete code of the four
         // two-bit symbols.
         testzip::PutCodeLength(w, 16, 0);    // 0..2
         // Repeat 18 counts 11 plus its extra bits: 11 + 83 = 94 zeros, up to the symbol before
         // 'a' (97).
         testzip::PutCodeLength(w, 18, 83);   // 3..96
         testzip::PutCodeLength(w, 2);        // 'a'
         testzip::PutCodeLength(w, 2);        // 'b'
         testzip::PutCodeLength(w, 18, 127);  // 99..236
         testzip::PutCodeLength(w, 18, 8);    // 237..255
         testzip::PutCodeLength(w, 2);        // 256
         testzip::PutCodeLength(w, 2);        // 257
         testzip::PutCodeLength(w, 1);        // distance 0
         fourLiterals.Put(w, 'a');
         fourLiterals.Put(w, 'b');
         fourLiterals.Put(w, EndOfBlock);
       },
       testzip::ToBytes("ab"), Ok},
      {"288 literal/length and 32 distance codes are read",
       [](BitWriter& w) {
         // 288 and 32 are the largest counts the two five-bit header fields can express (257 + 31
         // and 1 + 31), although the format gives meaning only to 286 and 30 symbols. The surplus
         // codes must be read, since they take part in the code.
         std::vector<uint16_t> literalLengths(288, 9);  // 256 x 9 bits + 32 x 6 bits: complete
         for (int s = 256; s < 288; ++s) literalLengths[s] = 6;
         const HuffmanCode literals(literalLengths);
         const HuffmanCode distances(std::vector<uint16_t>(32, 5));
         testzip::PutDynamicHeader(w, true, literals, distances);
         literals.Put(w, 'x');
         literals.Put(w, 258);  // length 4
         // Distance symbol 0 is distance 1, so 'x' is followed by four copies of itself.
         distances.Put(w, 0);
         literals.Put(w, EndOfBlock);
       },
       testzip::ToBytes("xxxxx"), Ok},
      {"dynamic distance symbol 30 is an invalid code",
       [](BitWriter& w) {
         // Symbol 30 has a regular code here and the code is complete, so the header is accepted;
         // the error arises when the symbol is used.
         const HuffmanCode distances(std::vector<uint16_t>(32, 5));
         testzip::PutDynamicHeader(w, true, fourLiterals, distances);
         fourLiterals.Put(w, 'a');
         fourLiterals.Put(w, 257);
         distances.Put(w, 30);
       },
       {}, StructureError},
      {"dynamic literal/length symbol 287 is an invalid code",
       [](BitWriter& w) {
         // Symbol 287 is one of four two-bit codes, so the code is complete and only decoding that
         // symbol can fail.
         const HuffmanCode literals(Lengths(288, {'a', EndOfBlock, 257, 287}, 2));
         testzip::PutDynamicHeader(w, true, literals, oneBitDistance);
         literals.Put(w, 'a');
         literals.Put(w, 287);
         w.Put(0, 16);
       },
       {}, StructureError},
  };
  return cases;
}

// Runs streams through a real archive and output file in a temporary directory of its own for each
// test.
class InflateStreams : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    // The hooks are global, so settings left behind would reach the next test.
    ResetPlatformHooks();
#endif
  }
  // Extracts `stream` as a deflated entry whose content is `expected`.
  UnzipResult Extract(const Bytes& stream, const Bytes& expected, Bytes* output = nullptr,
                      bool truncate = false) {
    Archive archive;
    // Method 8 is deflate. The entry carries the compressed stream together with the content it
    // should decode to.
    archive.entries.push_back(Entry::Compressed("e.bin", 8, stream, expected));
    Bytes zip = archive.Build();
    // Cut the file behind the entry's data, so that the input ends there.
    if (truncate) zip.resize(30 + 5 + stream.size());
    const std::string path = dir_.Put("a.zip", zip);
    // A new output name for each run: with a reused one, a file left by an earlier success would
    // defeat the existence check below.
    const std::string name = "out/e" + std::to_string(runs_++) + ".bin";
    const UnzipResult r = ExtractEntry(testzip::WinPath(path).c_str(), dir_.Win(name).c_str(), 0,
                                       archive.LocalOffset(0), nullptr, 0);
    const bool exists = fs::exists(dir_.Native(name));
    // Output must exist after Ok and must be gone after any failure, including one that comes when
    // bytes have already been decoded.
    EXPECT_EQ(exists, r == Ok);
    // `output` is written only if the file exists; otherwise the caller's vector keeps its old
    // content.
    if (output != nullptr && exists) *output = testzip::ReadFile(dir_.Native(name));
    return r;
  }
  TempDir dir_;
  int runs_ = 0;
};


TEST_F(InflateStreams, HandBuiltStreams) {
  for (const StreamCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    c.write(w);
    const Bytes stream = w.Data();
    Bytes output;
    // A wrong result ends the whole test at this row, and the trace names it.
    ASSERT_EQ(Extract(stream, c.expected, &output), c.result);
    // Rows that expect an error have no output to compare and are not repeated with short reads.
    if (c.result != Ok) continue;
    EXPECT_EQ(output, c.expected);
#ifndef _WIN32
    // A limit of 1 puts a refill before every input byte; the others move the refills to different
    // places in headers, codes and extra bits.
    for (uint32_t limit : {1u, 2u, 7u, 2047u}) {
      SCOPED_TRACE(limit);
      // The object needs a name so that it lives until the end of the iteration and covers the
      // extraction below.
      const testzip::ShortReads reads(limit);
      // Emptied first, so that a failed run cannot pass the comparison with the bytes of the run
      // before.
      output.clear();
      EXPECT_EQ(Extract(stream, c.expected, &output), Ok);
      EXPECT_EQ(output, c.expected);
    }
#endif
  }
}

}  // namespace
