// The engine's module-wide state and its shared primitives: input refills, the byte and bit
// readers, the output flush with the running CRC-32, the message pump and the progress poll.
// Tests: tests/unit/engine_primitives_test.cpp.
#include "engine/state.h"

namespace unzip {

uint8_t InputBuffer[InputBufferSize];
int16_t InputPos = 0;
int32_t InputLast = -1;
uint32_t BitReservoir = 0;
uint8_t ReservoirCount = 0;
uint8_t* OutWindow = nullptr;
uint16_t WindowPos = 0;
int32_t CompressedSize = 0;
int32_t BytesRead = 0;
int32_t UncompressedSize = 0;
uint32_t Crc32 = 0;
uint16_t EntryFlags = 0;
int16_t LastPercent = 0;
HWND NotifyWindow = nullptr;
int16_t NotifyId = 0;
bool UserAborted = false;
bool InputExhausted = false;
uint32_t LastPumpTime = 0;
HANDLE ArchiveFile = INVALID_HANDLE_VALUE;
HANDLE OutFile = INVALID_HANDLE_VALUE;

const uint16_t LowMasks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                               0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                               0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {

// CrcSlices[0] is the classic byte-at-a-time table; slice k advances a byte that stands k
// positions earlier, so eight bytes fold in with eight independent lookups.
struct CrcSliceTables {
  uint32_t slice[8][256];
};

constexpr CrcSliceTables MakeCrcSlices() {
  CrcSliceTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t.slice[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k)
      t.slice[k][n] = t.slice[0][t.slice[k - 1][n] & 0xFF] ^ (t.slice[k - 1][n] >> 8);
  return t;
}

constexpr CrcSliceTables CrcSlices = MakeCrcSlices();

static_assert(CrcSlices.slice[0][1] == 0x77073096u && CrcSlices.slice[0][2] == 0xEE0E612Cu &&
              CrcSlices.slice[0][3] == 0x990951BAu && CrcSlices.slice[0][255] == 0x2D02EF8Du);

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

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
  if (!ReadFile(ArchiveFile, InputBuffer, InputBufferSize, &count, nullptr) || count == 0) {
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
  DWORD written = 0;
  bool complete = WriteFile(OutFile, OutWindow, n, &written, nullptr) && written == n;
  UpdateCrc(OutWindow, n);
  return complete;
}

void UpdateCrc(const uint8_t* data, int32_t n) {
  if (n <= 0) return;
  const auto& t = CrcSlices.slice;
  uint32_t crc = Crc32;
  while (n >= 8) {
    uint32_t low = Load32(data) ^ crc;
    uint32_t high = Load32(data + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
          t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
          t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    data += 8;
    n -= 8;
  }
  while (n-- > 0) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  Crc32 = crc;
}

void PumpMessages() {
  LastPumpTime = GetTickCount();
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
