/*
 * Packs one prepared entry into an archive, extracts it through the engine in a temporary folder
 * and returns the result code with the bytes found on disk. LegacyEntry pairs compressed bytes
 * with the CRC and size of the content they stand for, and ExtractSingle runs the extraction. The
 * sample inputs come from generators with fixed seeds, so a failure can be repeated.
 */
#include "tests/support/legacy_run.h"

#include "engine/unzip.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <random>

namespace testzip {

Entry LegacyEntry(uint16_t method, uint16_t flags, const Bytes& compressed, const Bytes& content) {
  Entry e = Entry::Compressed("entry.bin", method, compressed, content);
  e.flags = flags;
  return e;
}

Extraction ExtractSingle(const Entry& entry, int16_t notifyId) {
  TempDir dir;
  Archive archive;
  archive.entries.push_back(entry);
  const std::string zip = WinPath(dir.Put("a.zip", archive.Build()));
  Extraction x;
  x.result = ExtractEntry(zip.c_str(), dir.Win("out.bin").c_str(), 0, archive.LocalOffset(0),
                          nullptr, notifyId);
  // A missing file and an empty one both leave output empty, so the result has to be checked as
  // well.
  if (std::filesystem::exists(dir.Native("out.bin"))) x.output = ReadFile(dir.Native("out.bin"));
  return x;
}

Bytes SampleText(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the",   "engine", "reads",  "a",     "stream", "of",     "codes", "and",  "writes",
      "bytes", "into",   "window", "while", "every",  "refill", "pumps", "messages", "for",
      "user",  "who",    "waits",  "on",    "setup",  "program", "extracting", "files"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    // The standard fixes mt19937's sequence but not what its distributions return, so plain modulo
    // picks the same words with every library.
    const char* w = words[rng() % (sizeof words / sizeof words[0])];
    for (const char* p = w; *p != 0 && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
    if (out.size() < size) out.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  return out;
}

std::vector<SampleInput> SampleInputs() {
  // The binary, noise and random inputs draw from this one generator in turn, so an added draw
  // changes those after it.
  std::mt19937 rng(20261218);
  auto random = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  Bytes binary;  // structured records with small counters, like an executable's tables
  for (uint32_t i = 0; binary.size() < 40000; ++i) {
    for (int k = 0; k < 4; ++k) binary.push_back(static_cast<uint8_t>((i * 7) >> (8 * k)));
    binary.push_back(static_cast<uint8_t>(rng() % 4));
    binary.push_back(0);
  }
  Bytes runs;
  // The first runs are 1, 38, 75 and 112 bytes of the values 144, 1, 2 and 144; the last run is
  // not cut at 50000.
  for (int i = 0; runs.size() < 50000; ++i) runs.insert(runs.end(), 1 + (i * 37) % 700, static_cast<uint8_t>(i % 3 == 0 ? 144 : i));
  Bytes large = SampleText(2 << 20, 7);
  const Bytes noise = random(1 << 20);
  large.insert(large.end(), noise.begin(), noise.end());
  return {{"text", SampleText(60000, 1)},
          {"binary", binary},
          {"runs", runs},
          {"random", random(30000)},
          {"empty", {}},
          {"one byte", {0x41}},
          {"767 bytes", SampleText(767, 2)},
          {"16384 bytes", SampleText(16384, 3)},
          {"32768 bytes", SampleText(32768, 4)},
          {"3 MiB", large}};
}

}  // namespace testzip
