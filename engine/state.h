// The engine's module-wide state and the primitives every decoder shares: buffered input with
// a byte reader and a least-significant-bit-first bit reader, the output window with its flush
// and running CRC-32, the message pump and the progress poll. One instance per process: the
// engine extracts one entry at a time. Nothing here allocates. Tests: tests/unit/engine_*.cpp.
#pragma once

#include "engine/packdefs.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace unzip {

constexpr int32_t InputBufferSize = 2048;
// The archive is read in stretches of up to this many bytes, which the refills then hand out
// 2048 at a time: under Wine each read of the file is a round trip that costs more than the
// refill itself.
constexpr uint32_t ReadAheadSize = 65536;
constexpr int32_t OutWindowSize = 32768;
// Stands for unknown sizes of an entry with a data descriptor: the largest int32 minus 100.
constexpr int32_t UnknownSize = 2147483547;
// OutputRoom when nothing limits the output.
constexpr uint32_t NoOutputLimit = 0xFFFFFFFF;

// Reset by each decoder at its start unless noted; ExtractEntry prepares the rest.
extern uint8_t InputBuffer[InputBufferSize];  // the next stretch of the archive
extern int16_t InputPos;          // next byte to hand out; decoders set 0
extern int32_t InputLast;         // last valid index; -1 = empty; decoders set -1
extern uint32_t BitReservoir;     // bit 0 is the next input bit
extern uint8_t ReservoirCount;    // valid bits in BitReservoir
extern uint8_t* OutWindow;        // 32768 bytes, owned by ExtractEntry for one call
extern uint8_t* ReadAhead;        // ReadAheadSize bytes, owned like OutWindow
extern uint32_t AheadPos;         // next byte of ReadAhead to hand out
extern uint32_t AheadEnd;         // bytes read into ReadAhead; none left when AheadPos equals it
extern uint16_t WindowPos;        // bytes at the start of OutWindow not flushed yet
extern bool WindowTailStale;      // Inflate: OutWindow from WindowPos on holds none of its output
extern int32_t CompressedSize;    // from the local header (UnknownSize with a descriptor)
extern int32_t BytesRead;         // archive bytes taken for this entry; ExtractEntry sets 0
extern int32_t UncompressedSize;  // from the local header
extern uint32_t Crc32;            // running CRC; ExtractEntry presets and complements it
extern uint16_t EntryFlags;       // general-purpose flags of the local header
extern int16_t LastPercent;       // last progress reported; ExtractEntry sets 0
extern HWND NotifyWindow;         // progress receiver, or 0; set by ExtractEntry
extern int16_t NotifyId;          // command id, or without a window the abort key (0: none)
extern bool UserAborted;          // set by PollProgress; ExtractEntry clears it
extern bool InputExhausted;       // set by RefillInput; ExtractEntry clears it
extern uint32_t LastPumpTime;     // tick count of the latest PumpMessages; 0 before the first
extern HANDLE ArchiveFile;        // open for one ExtractEntry call
extern HANDLE OutFile;            // open from its creation to the end of the call
extern uint32_t OutputRoom;       // bytes FlushOutput may still write; ExtractEntry sets it
extern bool OutputOverrun;        // FlushOutput refused bytes past OutputRoom

// Entry n is 2^n - 1, for cutting n bits off BitReservoir.
extern const uint16_t LowMasks[17];

// Up to n bytes of the archive from where the entry has read to, through ReadAhead: count 0 at
// the end of the file, false when the read fails. A read ahead asks for no more than the
// refills of the entry would read (or one refill behind its data, for a descriptor), so an
// entry never reads past what its 2048-byte refills would take; it only needs fewer calls.
[[nodiscard]] bool ReadArchive(uint8_t* to, uint32_t n, DWORD& count);
// Reads the next 2048 bytes of the archive into InputBuffer; past the entry's data, or at a
// failed or empty read, presents stale bytes and sets InputExhausted.
void RefillInput();
// The next input byte; never fails (stale bytes after InputExhausted).
[[nodiscard]] uint8_t NextInputByte();
// Afterwards ReservoirCount >= n (n at most 25).
void RequireBits(uint8_t n);
void DropBits(uint8_t n);
// Writes OutWindow[0..n) to OutFile and folds it into Crc32; true when all n bytes were written.
// Bytes past OutputRoom are not written: it sets OutputOverrun and returns false.
[[nodiscard]] bool FlushOutput(uint16_t n);
void UpdateCrc(const uint8_t* data, int32_t n);
// Drains the thread's message queue and notes the tick count in LastPumpTime, when
// PumpIntervalMs or more have passed since the last drain. A drain is a round trip to the window
// system that costs more than a refill (under Wine an X11 poll too), and a window drained every
// 10 ms looks as fresh as one drained at every refill; Windows' own tick moves every 15.6 ms.
void PumpMessages();
constexpr uint32_t PumpIntervalMs = 10;
// Reports a changed percentage of BytesRead and samples the abort request.
void PollProgress();

// A machine word: 8 bytes where a register holds them, 4 on 32-bit machines, where a 64-bit
// word would take two registers.
using Word = std::conditional_t<(sizeof(void*) >= 8), uint64_t, uint32_t>;

// The word at p, little-endian like every machine the engine runs on (x86).
inline Word LoadWord(const uint8_t* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Copies len bytes within OutWindow from src to dst with the result of a forward byte-by-byte
// copy: an overlapping source behind the destination repeats its pattern, one ahead of it is
// read before it is overwritten. Neither range may cross the window's end. The one window copy
// of every decoder's matches; most are short, where a byte loop costs less than a call.
inline void ForwardCopy(uint32_t dst, uint32_t src, uint32_t len) {
  uint8_t* to = OutWindow + dst;
  const uint8_t* from = OutWindow + src;
  if (src < dst && dst - src >= len) {
    std::memcpy(to, from, len);
    return;
  }
  for (uint32_t i = 0; i < len; ++i) to[i] = from[i];
}

}  // namespace unzip
