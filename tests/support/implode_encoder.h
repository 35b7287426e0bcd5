// An imploder for tests (method 6), written from APPNOTE's description of imploding: literals
// and matches whose literals (with three trees), lengths and upper distance bits are coded
// with Shannon-Fano trees, each tree sent first as a run-length list of its bit lengths. The
// pieces are exposed so that tests can hand-build streams with exactly the trees they need.
#pragma once

#include "tests/support/bit_writer.h"
#include "tests/support/zip_builder.h"

#include <cstdint>
#include <vector>

namespace testzip {

struct ImplodeOptions {
  bool literalTree = true;  // general-purpose flag bit 2: three trees, minimum match 3
  bool dictionary8K = true;  // flag bit 1: 8K dictionary, 7 low distance bits
  uint16_t Flags() const {
    return static_cast<uint16_t>((literalTree ? 4 : 0) | (dictionary8K ? 2 : 0));
  }
};

// The imploded form of `data`.
Bytes Implode(const Bytes& data, const ImplodeOptions& options);

// A tree's bit lengths (1 to 16 each) in run-length form: a count byte, then one byte per run
// of up to 16 equal lengths, (run - 1) << 4 | (length - 1).
Bytes TreeDescription(const std::vector<int>& lengths);

// The Shannon-Fano codes of APPNOTE for these bit lengths, each to be sent from its most
// significant bit (BitWriter::PutCode with its length).
std::vector<uint32_t> ShannonFanoCodes(const std::vector<int>& lengths);

// `symbols` bit lengths of `bits` each (a complete tree when symbols is 2^bits).
std::vector<int> FlatLengths(int symbols, int bits);

}  // namespace testzip
