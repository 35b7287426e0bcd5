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

// The next stretch of the archive. It stands apart from EngineState: some of the state's
// fields start other than zero, which puts the state in the image's initialized data, where
// 2 KiB of zeros would cost the stub's image as much.
extern uint8_t InputBuffer[InputBufferSize];

// Everything else one extraction keeps, in one structure, so that a call nested inside a
// running one puts the running one's state aside whole (ExtractEntry). Reset by each decoder
// at its start unless noted; ExtractEntry prepares the rest.
struct EngineState {
  int16_t InputPos = 0;             // next byte to hand out; decoders set 0
  int32_t InputLast = -1;           // last valid index; -1 = empty; decoders set -1
  uint32_t BitReservoir = 0;        // bit 0 is the next input bit
  uint8_t ReservoirCount = 0;       // valid bits in BitReservoir
  uint8_t* OutWindow = nullptr;     // 32768 bytes, owned by ExtractEntry for one call
  uint8_t* ReadAhead = nullptr;     // ReadAheadSize bytes, owned like OutWindow
  uint32_t AheadPos = 0;            // next byte of ReadAhead to hand out
  uint32_t AheadEnd = 0;            // bytes read into ReadAhead; none left when AheadPos equals it
  uint16_t WindowPos = 0;           // bytes at the start of OutWindow not flushed yet
  bool WindowTailStale = false;     // Inflate: OutWindow from WindowPos on holds none of its output
  int32_t CompressedSize = 0;       // from the local header (UnknownSize with a descriptor)
  int32_t BytesRead = 0;            // archive bytes taken for this entry; ExtractEntry sets 0
  int32_t UncompressedSize = 0;     // from the local header
  uint32_t Crc32 = 0;               // running CRC; ExtractEntry presets and complements it
  uint16_t EntryFlags = 0;          // general-purpose flags of the local header
  int16_t LastPercent = 0;          // last progress reported; ExtractEntry sets 0
  HWND NotifyWindow = nullptr;      // progress receiver, or 0; set by ExtractEntry
  int16_t NotifyId = 0;             // command id, or without a window the abort key (0: none)
  bool UserAborted = false;         // set by PollProgress; ExtractEntry clears it
  bool InputExhausted = false;      // set by RefillInput; ExtractEntry clears it
  HANDLE ArchiveFile = INVALID_HANDLE_VALUE;  // open for one ExtractEntry call
  HANDLE OutFile = INVALID_HANDLE_VALUE;      // open from its creation to the end of the call
  uint32_t OutputRoom = NoOutputLimit;  // bytes FlushOutput may still write; ExtractEntry sets it
  bool OutputOverrun = false;       // FlushOutput refused bytes past OutputRoom
  bool EngineBusy = false;          // set for the duration of one ExtractEntry call
  char* TokenPos = nullptr;         // position of NextPathToken in its text; null: none
  WCHAR* WideTokenPos = nullptr;    // the same for wide texts
};

// The one instance. The decoders and the primitives name each field by itself, through the
// references below: each is a fixed address, which the inner loops and the bit reader reach
// directly (no base pointer to load or keep in a register on a register-poor i686), and these
// are the names the engine's contract gives.
extern EngineState Engine;
inline constexpr auto& InputPos = Engine.InputPos;
inline constexpr auto& InputLast = Engine.InputLast;
inline constexpr auto& BitReservoir = Engine.BitReservoir;
inline constexpr auto& ReservoirCount = Engine.ReservoirCount;
inline constexpr auto& OutWindow = Engine.OutWindow;
inline constexpr auto& ReadAhead = Engine.ReadAhead;
inline constexpr auto& AheadPos = Engine.AheadPos;
inline constexpr auto& AheadEnd = Engine.AheadEnd;
inline constexpr auto& WindowPos = Engine.WindowPos;
inline constexpr auto& WindowTailStale = Engine.WindowTailStale;
inline constexpr auto& CompressedSize = Engine.CompressedSize;
inline constexpr auto& BytesRead = Engine.BytesRead;
inline constexpr auto& UncompressedSize = Engine.UncompressedSize;
inline constexpr auto& Crc32 = Engine.Crc32;
inline constexpr auto& EntryFlags = Engine.EntryFlags;
inline constexpr auto& LastPercent = Engine.LastPercent;
inline constexpr auto& NotifyWindow = Engine.NotifyWindow;
inline constexpr auto& NotifyId = Engine.NotifyId;
inline constexpr auto& UserAborted = Engine.UserAborted;
inline constexpr auto& InputExhausted = Engine.InputExhausted;
inline constexpr auto& ArchiveFile = Engine.ArchiveFile;
inline constexpr auto& OutFile = Engine.OutFile;
inline constexpr auto& OutputRoom = Engine.OutputRoom;
inline constexpr auto& OutputOverrun = Engine.OutputOverrun;
inline constexpr auto& EngineBusy = Engine.EngineBusy;
inline constexpr auto& TokenPos = Engine.TokenPos;
inline constexpr auto& WideTokenPos = Engine.WideTokenPos;

// The tick count of the latest PumpMessages; 0 before the first. The pump's clock, not one
// extraction's: it goes on through a nested call.
extern uint32_t LastPumpTime;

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
