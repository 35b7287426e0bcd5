// Writes bit streams least significant bit first, the way Deflate packs them, so that tests can
// build a stream field by field: plain fields with Put, Huffman codes (sent from their first,
// most significant bit) with PutCode, and the fixed codes of Deflate by symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testzip {

class BitWriter {
 public:
  // The low `count` bits of `value`, lowest first.
  BitWriter& Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
    return *this;
  }
  // A Huffman code of `length` bits, its most significant bit first.
  BitWriter& PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
    return *this;
  }
  // Fixed literal/length symbol 0..287.
  BitWriter& FixedLiteral(uint32_t symbol) {
    if (symbol < 144) return PutCode(0x30 + symbol, 8);
    if (symbol < 256) return PutCode(0x190 + symbol - 144, 9);
    if (symbol < 280) return PutCode(symbol - 256, 7);
    return PutCode(0xC0 + symbol - 280, 8);
  }
  // Fixed distance symbol 0..31 (five bits).
  BitWriter& FixedDistance(uint32_t symbol) { return PutCode(symbol, 5); }
  // Zero bits up to the next byte boundary.
  BitWriter& Align() {
    while (bitCount_ != 0) PutBit(0);
    return *this;
  }
  BitWriter& Bytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Put(b, 8);
    return *this;
  }
  // Bits written so far.
  size_t BitCount() const { return bytes_.size() * 8 + static_cast<size_t>(bitCount_); }
  // The stream so far; a partial last byte is padded with zero bits.
  std::vector<uint8_t> Data() const {
    std::vector<uint8_t> out = bytes_;
    if (bitCount_ != 0) out.push_back(current_);
    return out;
  }

 private:
  void PutBit(uint32_t bit) {
    current_ = static_cast<uint8_t>(current_ | (bit << bitCount_));
    if (++bitCount_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      bitCount_ = 0;
    }
  }

  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
  int bitCount_ = 0;
};

}  // namespace testzip
