// Runs one entry of methods 1 to 6 through ExtractEntry for the legacy-method tests, and the
// seeded inputs their round trips use.
#pragma once

#include "engine/packdefs.h"
#include "tests/support/zip_builder.h"

#include <string>
#include <vector>

namespace testzip {

struct Extraction {
  UnzipResult result = Ok;
  Bytes output;  // the extracted file; empty when none remains
};

// An entry whose stored bytes are `compressed` and whose CRC and size are those of `content`.
Entry LegacyEntry(uint16_t method, uint16_t flags, const Bytes& compressed, const Bytes& content);

// Extracts the only entry of an archive made of `entry` (the central directory follows it),
// with `notifyId` as the abort key.
Extraction ExtractSingle(const Entry& entry, int16_t notifyId = 0);

struct SampleInput {
  std::string name;
  Bytes data;
};

// Text, binary, runs, random, 0 and 1 byte, exactly 767, 16384 and 32768 bytes, and one
// input of several MiB; the same bytes in every run.
std::vector<SampleInput> SampleInputs();

// English-like text of `size` bytes, from a fixed seed.
Bytes SampleText(size_t size, uint32_t seed);

}  // namespace testzip
