// The engine's module-wide state and its shared primitives: input refills, the byte and bit
// readers, the output flush with the running CRC-32, the message pump and the progress poll.
// Tests: tests/unit/engine_primitives_test.cpp.
#include "engine/state.h"

namespace unzip {

uint8_t InputBuffer[InputBufferSize];
// Initialized as an aggregate: its initializers then become the image's data. Default
// construction would leave them to a constructor run at the start, since a handle's
// INVALID_HANDLE_VALUE is no constant expression.
EngineState Engine = {};
uint32_t LastPumpTime = 0;

const uint16_t LowMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                               0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                               0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {

// The CRC runs as five interleaved "braids" over machine words: braid j folds words j, j+5,
// j+10, ... on its own, so five table chains proceed in parallel. Braid table k maps the byte
// at offset k of a word to its share of the CRC five words later, that is advanced over the
// 5 * W - k - 1 bytes in between. The braids are merged byte-serially at the end. Words are
// 8 bytes where a register holds them and 4 on 32-bit machines, where a 64-bit word would be
// two registers and twice the tables.
constexpr int Braids = 5;
constexpr int WordBytes = sizeof(Word);

struct CrcTables {
  uint32_t bytewise[256];
  uint32_t braid[WordBytes][256];
};

// Braid table k is the byte-wise table advanced over 5 * W - k - 1 zero bytes, so each table
// is the one after it advanced by one more byte.
constexpr void FillCrcTables(CrcTables& t) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.bytewise[n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = t.bytewise[n];
    for (int k = Braids * WordBytes - 2; k >= 0; --k) {
      c = (c >> 8) ^ t.bytewise[c & 0xFF];
      if (k < WordBytes) t.braid[k][n] = c;
    }
  }
}

constexpr bool CrcTablesHoldTheKnownValues() {
  CrcTables t{};
  FillCrcTables(t);
  // A braid entry checked by its definition: the byte's CRC advanced byte by byte.
  uint32_t advanced = t.bytewise[0x5A];
  for (int zero = 0; zero < Braids * WordBytes - 1; ++zero)
    advanced = (advanced >> 8) ^ t.bytewise[advanced & 0xFF];
  return t.bytewise[1] == 0x77073096u && t.bytewise[2] == 0xEE0E612Cu &&
         t.bytewise[3] == 0x990951BAu && t.bytewise[255] == 0x2D02EF8Du &&
         t.braid[0][0x5A] == advanced;
}
static_assert(CrcTablesHoldTheKnownValues());

// Filled at the first CRC rather than stored: computed, the 5 KiB of tables (9 KiB with
// 8-byte words) cost the stub's image a few bytes of code and no initialized data.
CrcTables Crc;
bool CrcTablesFilled = false;

void FillCrcTablesOnce() {
  if (CrcTablesFilled) return;
  FillCrcTables(Crc);
  CrcTablesFilled = true;
}

// The shares of four bytes of a word in the braid tables from `rows` on.
inline uint32_t BraidFour(const uint32_t (*rows)[256], uint32_t v) {
  return rows[0][v & 0xFF] ^ rows[1][(v >> 8) & 0xFF] ^ rows[2][(v >> 16) & 0xFF] ^
         rows[3][v >> 24];
}

// One braid step: the word's bytes moved five words ahead. Spelt out: a loop over the bytes
// stays a loop even at -O2.
inline uint32_t BraidWord(Word w) {
  uint32_t c = BraidFour(Crc.braid, static_cast<uint32_t>(w));
  if constexpr (WordBytes == 8) c ^= BraidFour(Crc.braid + 4, static_cast<uint32_t>(w >> 32));
  return c;
}

// The plain CRC step over one whole word.
inline uint32_t CrcOfWord(Word word) {
  for (int k = 0; k < WordBytes; ++k) word = (word >> 8) ^ Crc.bytewise[word & 0xFF];
  return static_cast<uint32_t>(word);
}

// The bytes of the refills the entry may still make (each reads while BytesRead is at most
// CompressedSize + 2), or one refill behind its data (a descriptor).
uint32_t AheadWanted() {
  int64_t left = int64_t{CompressedSize} + 2 - BytesRead;
  if (left < 0) return InputBufferSize;
  int64_t wanted = (left / InputBufferSize + 1) * InputBufferSize;
  return wanted < ReadAheadSize ? static_cast<uint32_t>(wanted) : ReadAheadSize;
}

}  // namespace

bool ReadArchive(uint8_t* to, uint32_t n, DWORD& count) {
  count = 0;
  if (AheadPos == AheadEnd) {
    AheadPos = 0;
    AheadEnd = 0;
    DWORD got = 0;
    if (!ReadFile(ArchiveFile, ReadAhead, AheadWanted(), &got, nullptr)) return false;
    AheadEnd = got;
  }
  count = AheadEnd - AheadPos < n ? AheadEnd - AheadPos : n;
  std::memcpy(to, ReadAhead + AheadPos, count);
  AheadPos += count;
  return true;
}

void RefillInput() {
  if (static_cast<int64_t>(BytesRead) > static_cast<int64_t>(CompressedSize) + 2) {
    // The entry's data is used up: hand out the old buffer once more and say so.
    InputLast = InputBufferSize - 1;
    InputExhausted = true;
    InputPos = 0;
    return;
  }
  PumpMessages();
  PollProgress();
  DWORD count = 0;
  if (!ReadArchive(InputBuffer, InputBufferSize, count) || count == 0) {
    count = InputBufferSize;
    InputExhausted = true;
  }
  // Archives stay below 2 GiB; a larger file given as one wraps the count instead of overflowing.
  BytesRead = static_cast<int32_t>(static_cast<uint32_t>(BytesRead) + count);
  InputLast = static_cast<int32_t>(count) - 1;
  InputPos = 0;
}

uint8_t NextInputByte() {
  if (InputPos > InputLast) RefillInput();
  return InputBuffer[InputPos++];
}

void RequireBits(uint8_t n) {
  while (ReservoirCount < n) {
    BitReservoir |= static_cast<uint32_t>(NextInputByte()) << ReservoirCount;
    ReservoirCount = static_cast<uint8_t>(ReservoirCount + 8);
  }
}

void DropBits(uint8_t n) {
  // A shift by 32 is undefined; dropping all 32 bits empties the reservoir.
  BitReservoir = n >= 32 ? 0 : BitReservoir >> n;
  ReservoirCount = static_cast<uint8_t>(ReservoirCount - n);
}

bool FlushOutput(uint16_t n) {
  if (n > OutputRoom) {
    OutputOverrun = true;
    return false;
  }
  OutputRoom -= n;
  DWORD written = 0;
  bool complete = WriteFile(OutFile, OutWindow, n, &written, nullptr) && written == n;
  UpdateCrc(OutWindow, n);
  return complete;
}

void UpdateCrc(const uint8_t* data, int32_t n) {
  if (n <= 0) return;
  FillCrcTablesOnce();
  uint32_t crc = Crc32;
  constexpr int32_t Block = Braids * WordBytes;
  if (n >= 2 * Block) {
    uint32_t braid[Braids] = {crc, 0, 0, 0, 0};
    int32_t blocks = n / Block - 1;  // the last whole block merges the braids
    for (; blocks > 0; --blocks, data += Block, n -= Block) {
      Word w0 = braid[0] ^ LoadWord(data);
      Word w1 = braid[1] ^ LoadWord(data + WordBytes);
      Word w2 = braid[2] ^ LoadWord(data + 2 * WordBytes);
      Word w3 = braid[3] ^ LoadWord(data + 3 * WordBytes);
      Word w4 = braid[4] ^ LoadWord(data + 4 * WordBytes);
      braid[0] = BraidWord(w0);
      braid[1] = BraidWord(w1);
      braid[2] = BraidWord(w2);
      braid[3] = BraidWord(w3);
      braid[4] = BraidWord(w4);
    }
    crc = CrcOfWord(braid[0] ^ LoadWord(data));
    for (int j = 1; j < Braids; ++j)
      crc = CrcOfWord(braid[j] ^ LoadWord(data + WordBytes * j) ^ crc);
    data += Block;
    n -= Block;
  }
  while (n-- > 0) crc = Crc.bytewise[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  Crc32 = crc;
}

void PumpMessages() {
  uint32_t now = GetTickCount();
  // Unsigned difference: the wrap of the tick counter is an ordinary step.
  if (now - LastPumpTime < PumpIntervalMs) return;
  LastPumpTime = now;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (NotifyWindow != nullptr && IsDialogMessageA(NotifyWindow, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void PollProgress() {
  if (CompressedSize == 0) return;
  int64_t percent = static_cast<int64_t>(BytesRead) * 100 / CompressedSize;
  if (percent > 100) percent = 100;
  if (static_cast<int16_t>(percent) == LastPercent) return;
  LastPercent = static_cast<int16_t>(percent);
  if (NotifyWindow != nullptr) {
    volatile uint16_t word = static_cast<uint16_t>(percent);
    SendMessageA(NotifyWindow, WM_COMMAND, static_cast<WPARAM>(static_cast<intptr_t>(NotifyId)),
                 reinterpret_cast<LPARAM>(&word));
    UserAborted = word == 0xFFFF;
  } else if (NotifyId != 0) {
    UserAborted = (GetAsyncKeyState(NotifyId) & 0x8000) != 0;
  }
}

}  // namespace unzip

uint32_t Crc32Of(const uint8_t* data, uint32_t n) {
  unzip::FillCrcTablesOnce();
  uint32_t crc = 0xFFFFFFFF;
  for (uint32_t i = 0; i < n; ++i) crc = (crc >> 8) ^ unzip::Crc.bytewise[(crc ^ data[i]) & 0xFF];
  return crc ^ 0xFFFFFFFF;
}
