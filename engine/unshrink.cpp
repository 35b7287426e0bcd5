// Unshrink (method 1): dynamic LZW with codes of 9 to 13 bits, where the compressor raises the
// code size and orders partial clears of the string tree's leaves. All tables live inside the
// 32768-byte OutWindow; free codes form a list threaded through the prefix table; output is
// staged in 767-byte writes; the end is found by a budget of input bits from CompressedSize.
// The stream is untrusted: a bad control code or a cycle in the string tree is StructureError.
// Running out of input is not looked at: the CRC comparison of ExtractEntry judges the bytes.
// Tests: tests/unit/legacy_unshrink_test.cpp; fuzz target: fuzz/unshrink_fuzz.cpp.
#include "engine/decoders.h"
#include "engine/fast_bits.h"
#include "engine/state.h"

#include <cstring>

namespace unzip {

namespace {

constexpr int32_t StageSize = 767;
constexpr int32_t FirstCode = 257;   // the lowest code the string tree can define
constexpr int32_t LastCode = 8192;   // the highest table entry (never readable at 13 bits)
constexpr int32_t TableCodes = LastCode - FirstCode + 1;
constexpr int32_t NoFreeCode = 8193;  // the end of the free list: the table is full
constexpr int32_t NoneFree = -1;      // a partial clear found nothing to free
constexpr int32_t ControlCode = 256;
constexpr uint8_t MinCodeSize = 9;
constexpr uint8_t MaxCodeSize = 13;

// The four areas of OutWindow, in this order, filling it exactly.
constexpr int32_t PrefixOffset = StageSize;
constexpr int32_t SuffixOffset = PrefixOffset + TableCodes * 2;
constexpr int32_t StackOffset = SuffixOffset + TableCodes;
constexpr int32_t StackTop = 8192;  // the stack fills from here downward
static_assert(StackOffset + StackTop + 1 == OutWindowSize);

constexpr uint16_t CandidateBit = 0x8000;  // marks a code during a partial clear
constexpr uint16_t FreeBits = 0xC000;      // any of these set: a free code (negative entry)

// The prefix table starts at an odd offset: its entries are moved bytewise.
int16_t Prefix(int32_t code) {
  int16_t value;
  std::memcpy(&value, OutWindow + PrefixOffset + (code - FirstCode) * 2, sizeof value);
  return value;
}

void SetPrefix(int32_t code, int32_t value) {
  const int16_t narrow = static_cast<int16_t>(value);
  std::memcpy(OutWindow + PrefixOffset + (code - FirstCode) * 2, &narrow, sizeof narrow);
}

uint8_t& Suffix(int32_t code) { return OutWindow[SuffixOffset + code - FirstCode]; }
uint8_t& StackAt(int32_t position) { return OutWindow[StackOffset + position]; }

// One call's decoding state.
struct Shrunk {
  int32_t freeCode = FirstCode;
  uint8_t codeSize = MinCodeSize;
  int32_t previous = 0;
  uint8_t finalByte = 0;
  int32_t stackTop = StackTop;
  int32_t budget = 0;
};

// Stages one byte; a full stage is written out.
[[nodiscard]] bool Emit(uint8_t byte) {
  OutWindow[WindowPos++] = byte;
  if (WindowPos < StageSize) return true;
  WindowPos = 0;
  return FlushOutput(StageSize);
}

// Frees the codes below the next free code that are no such code's parent, lowest first, and
// puts them in front of the free list.
void PartialClear(Shrunk& s) {
  const int32_t end = s.freeCode == NoneFree ? FirstCode : s.freeCode;
  for (int32_t c = FirstCode; c < end; ++c) SetPrefix(c, Prefix(c) | CandidateBit);
  for (int32_t c = FirstCode; c < end; ++c) {
    const int32_t parent = static_cast<uint16_t>(Prefix(c)) & ~CandidateBit;
    if (parent >= FirstCode && parent < end) SetPrefix(parent, Prefix(parent) & ~CandidateBit);
  }
  int32_t first = NoneFree;
  int32_t last = NoneFree;
  for (int32_t c = FirstCode; c < end; ++c) {
    if ((static_cast<uint16_t>(Prefix(c)) & FreeBits) == 0) continue;
    if (last == NoneFree) {
      first = c;
    } else {
      SetPrefix(last, -c);
    }
    last = c;
  }
  if (last != NoneFree) SetPrefix(last, -s.freeCode);
  s.freeCode = first;
}

// The string of a code of 257 or more, walked back to its first byte on the stack. A tree
// with a cycle would walk for ever: a walk longer than the stack is StructureError.
[[nodiscard]] UnzipResult EmitString(Shrunk& s, int32_t code) {
  if (Prefix(code) < 0) {
    // Not defined yet: the code the compressor is about to add, previous string + its first byte.
    StackAt(s.stackTop--) = s.finalByte;
    code = s.previous;
  }
  while (code > ControlCode) {
    if (s.stackTop < 0) return StructureError;  // only a cycle walks this far
    StackAt(s.stackTop--) = Suffix(code);
    code = Prefix(code);
  }
  s.finalByte = static_cast<uint8_t>(code);
  if (!Emit(s.finalByte)) return WriteError;
  for (int32_t p = s.stackTop + 1; p <= StackTop; ++p) {
    if (!Emit(StackAt(p))) return WriteError;
  }
  s.stackTop = StackTop;
  return Ok;
}

void AddEntry(Shrunk& s) {
  if (s.freeCode < FirstCode || s.freeCode >= NoFreeCode) return;  // full, or nothing freed
  const int32_t code = s.freeCode;
  s.freeCode = -Prefix(code);
  SetPrefix(code, s.previous);
  Suffix(code) = s.finalByte;
}

[[nodiscard]] UnzipResult DecodeCodes(Shrunk& s) {
  while (!UserAborted && s.codeSize <= s.budget) {
    const uint16_t code = TakeBits(s.codeSize);
    s.budget -= s.codeSize;
    if (code == ControlCode) {
      const uint16_t sub = TakeBits(s.codeSize);
      s.budget -= s.codeSize;
      if (sub == 1) {
        if (++s.codeSize > MaxCodeSize) return StructureError;  // codes end at 13 bits
      } else if (sub == 2) {
        PartialClear(s);
      } else {
        return StructureError;  // 1 and 2 are the only control sub-codes
      }
      continue;
    }
    if (code < ControlCode) {
      s.finalByte = static_cast<uint8_t>(code);
      if (!Emit(s.finalByte)) return WriteError;
    } else {
      const UnzipResult r = EmitString(s, code);
      if (r != Ok) return r;
    }
    AddEntry(s);
    s.previous = code;
  }
  return Ok;
}

}  // namespace

UnzipResult Unshrink() {
  // The bit budget, 8 x CompressedSize, must fit 32 bits. Larger sizes (in practice only the
  // placeholder of a data descriptor, and sizes past 2 GiB) give no usable end.
  if (static_cast<uint32_t>(CompressedSize) >= 0x10000000u) return Unsupported;

  InputPos = 0;
  InputLast = -1;
  BitReservoir = 0;
  ReservoirCount = 0;
  std::memset(OutWindow, 0, OutWindowSize);
  for (int32_t c = FirstCode; c <= LastCode; ++c) SetPrefix(c, -(c + 1));
  WindowPos = 0;

  Shrunk s;
  // The first code is taken before the budget is consulted, whatever its value.
  s.previous = TakeBits(MinCodeSize);
  s.finalByte = static_cast<uint8_t>(s.previous);
  if (!Emit(s.finalByte)) return WriteError;
  s.budget = CompressedSize * 8 - MinCodeSize;

  const UnzipResult r = DecodeCodes(s);
  if (r != Ok) return r;
  if (UserAborted) return Aborted;
  return FlushOutput(WindowPos) ? Ok : WriteError;
}

}  // namespace unzip
