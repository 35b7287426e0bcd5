// Helpers for hand-built Deflate streams: canonical codes of a set of code lengths, and a
// dynamic block header written with one fixed, complete code-length code, so that a test can
// state a block's literal/length and distance lengths (or the raw code-length symbols) and
// then write its symbols by number.
#pragma once

#include "tests/support/bit_writer.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace testzip {

// A set of code lengths and its canonical codes (RFC 1951), written by symbol.
class HuffmanCode {
 public:
  explicit HuffmanCode(std::vector<uint16_t> lengths) : lengths_(std::move(lengths)) {
    uint32_t count[17] = {};
    for (uint16_t len : lengths_) ++count[len];
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    codes_.resize(lengths_.size());
    for (size_t s = 0; s < lengths_.size(); ++s) {
      if (lengths_[s] != 0) codes_[s] = next[lengths_[s]]++;
    }
  }
  void Put(BitWriter& w, uint32_t symbol) const {
    w.PutCode(codes_.at(symbol), lengths_.at(symbol));
  }
  const std::vector<uint16_t>& Lengths() const { return lengths_; }
  // The symbol's code, its first bit the most significant.
  uint32_t Code(uint32_t symbol) const { return codes_.at(symbol); }

 private:
  std::vector<uint16_t> lengths_;
  std::vector<uint32_t> codes_;
};

// The code-length code of every hand-built dynamic header: 0..11 and 15 get 4 bits, 12..14 and
// the repeat symbols 16..18 get 5 bits (13/16 + 6/32 = 1, complete).
inline const HuffmanCode& HeaderCode() {
  static const HuffmanCode code({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 5, 5, 5});
  return code;
}

// Block header of a dynamic block up to the code-length code lengths (all 19 sent).
inline void PutDynamicStart(BitWriter& w, bool final, uint32_t literalCount, uint32_t distanceCount,
                            const std::vector<uint16_t>& codeLengthLengths = HeaderCode().Lengths()) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Put(final ? 1 : 0, 1).Put(2, 2);
  w.Put(literalCount - 257, 5).Put(distanceCount - 1, 5).Put(19 - 4, 4);
  for (int sym : order) w.Put(codeLengthLengths[sym], 3);
}

// A code-length symbol of HeaderCode(), with the extra bits of 16, 17 and 18.
inline void PutCodeLength(BitWriter& w, uint32_t symbol, uint32_t extra = 0) {
  HeaderCode().Put(w, symbol);
  if (symbol == 16) w.Put(extra, 2);
  if (symbol == 17) w.Put(extra, 3);
  if (symbol == 18) w.Put(extra, 7);
}

// A whole dynamic header whose lengths are sent one symbol each, without repeats.
inline void PutDynamicHeader(BitWriter& w, bool final, const HuffmanCode& literals,
                             const HuffmanCode& distances) {
  PutDynamicStart(w, final, static_cast<uint32_t>(literals.Lengths().size()),
                  static_cast<uint32_t>(distances.Lengths().size()));
  for (uint16_t len : literals.Lengths()) PutCodeLength(w, len);
  for (uint16_t len : distances.Lengths()) PutCodeLength(w, len);
}

}  // namespace testzip
