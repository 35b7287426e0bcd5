// The encoders' archives extracted by independent decoders from Debian (7z, unar), so that an
// encoder and the engine cannot share one misreading of a format. Neither tool decodes reduce
// (the real reduced archives of the corpus test stand in for it). unar's partial clear for shrink
// fails on real archives too, so unar gets shrunk data without a clear; and unar reads one byte
// past an imploded stream, so its imploded entries carry one byte of slack (which decoding
// never reaches: it ends at the uncompressed size). Skipped when a tool is missing. POSIX only.
#ifndef _WIN32
#include "tests/support/implode_encoder.h"
#include "tests/support/legacy_run.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using testzip::Bytes;
using testzip::Entry;

namespace {

bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct Packed {
  std::string name;
  Entry entry;
};

// A shrunk text of `shrunkSize` bytes and every sample input below 100000 bytes imploded in
// all four variants, each followed by `slack` zero bytes.
std::vector<Packed> Entries(size_t shrunkSize, size_t slack) {
  std::vector<Packed> out;
  const Bytes text = testzip::SampleText(shrunkSize, 21);
  out.push_back({"shrunk.txt", Entry::Compressed("shrunk.txt", 1, testzip::Shrink(text), text)});
  for (uint16_t flags : {0, 2, 4, 6}) {
    const testzip::ImplodeOptions o{(flags & 4) != 0, (flags & 2) != 0};
    for (const auto& in : testzip::SampleInputs()) {
      if (in.data.size() > 100000) continue;
      std::string name = "imploded" + std::to_string(flags) + "-" + std::to_string(out.size());
      Bytes packed = testzip::Implode(in.data, o);
      packed.insert(packed.end(), slack, 0);
      Entry e = Entry::Compressed(name, 6, packed, in.data);
      e.flags = flags;
      out.push_back({name, e});
    }
  }
  return out;
}

void ExpectToolExtracts(const std::string& command, const std::vector<Packed>& entries) {
  testzip::TempDir dir;
  testzip::Archive archive;
  for (const auto& p : entries) archive.entries.push_back(p.entry);
  const std::string zip = dir.Put("enc.zip", archive.Build());
  const std::string out = dir.Native("out");
  const std::string line = command + "'" + out + "' '" + zip + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  for (const auto& p : entries) {
    const auto file = out + "/" + p.name;
    ASSERT_TRUE(std::filesystem::exists(file)) << p.name;
    EXPECT_EQ(testzip::Crc32Of(testzip::ReadFile(file)), p.entry.crc) << p.name;
  }
}

TEST(IndependentDecoders, SevenZipExtractsShrunkAndImplodedArchives) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ExpectToolExtracts("7z x -y -o", Entries(400000, 0));  // the shrunk text needs clears
}

TEST(IndependentDecoders, UnarExtractsImplodedAndClearFreeShrunkArchives) {
  if (!HaveTool("unar")) GTEST_SKIP() << "unar is not installed";
  ExpectToolExtracts("unar -q -f -D -o ", Entries(20000, 1));
}

}  // namespace
#endif
