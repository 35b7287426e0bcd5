// The shared primitives: refills and their read limit, the bit reader, the flush with its CRC,
// and the progress poll with the abort key and the notify window.
#include "engine/state.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#endif

#include <cstring>
#include <vector>

using namespace unzip;
using testzip::Bytes;
using testzip::TempDir;

namespace {

// Calls the engine's input, CRC, progress and output routines directly, with no extraction around
// them. They work on global variables, so a test sets the globals it needs, makes the call and
// reads the results back from the globals. OpenArchive must come first where input is read: it
// puts the input state at the start of a new file, while CompressedSize is left for the test to
// set. TearDown releases what OpenArchive acquired and clears the hooks, since both outlive the
// fixture object.
class Primitives : public ::testing::Test {
 protected:
  void OpenArchive(size_t size) {
    Bytes data(size);
    // Byte i is i * 7 + 1 modulo 256, so the file starts 1, 8, 15, 22; the bit reader test depends
    // on these values.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    std::string path = dir_.Put("archive.bin", data);
    ArchiveFile = CreateFileA(testzip::WinPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(ArchiveFile, INVALID_HANDLE_VALUE);
    ReadAhead = new uint8_t[ReadAheadSize];
    AheadPos = 0;
    AheadEnd = 0;
    InputPos = 0;
    // With InputPos at 0 a last index of -1 means an empty buffer, so the first request for a byte
    // has to refill.
    InputLast = -1;
    BitReservoir = 0;
    ReservoirCount = 0;
    BytesRead = 0;
    InputExhausted = false;
    UserAborted = false;
    NotifyWindow = nullptr;
    NotifyId = 0;
    LastPercent = 0;
  }
  // The handle and the pointer are reset after release because the next test may open no archive
  // and still gets here; a stale value would then be released twice.
  void TearDown() override {
    if (ArchiveFile != INVALID_HANDLE_VALUE) CloseHandle(ArchiveFile);
    ArchiveFile = INVALID_HANDLE_VALUE;
    delete[] ReadAhead;
    ReadAhead = nullptr;
#ifndef _WIN32
    ResetPlatformHooks();
#endif
  }
  TempDir dir_;
};

// InputLast is an index, so 2048 buffered bytes give 2047. The limit is tested before reading: 0
// is not above 1002, so the first refill takes a full 2048 bytes even though the entry has only
// 1000.
TEST_F(Primitives, RefillStopsReadingThreeBytesBehindTheEntry) {
  OpenArchive(6000);
  CompressedSize = 1000;
  RefillInput();
  EXPECT_EQ(BytesRead, 2048);
  EXPECT_EQ(InputLast, 2047);
  EXPECT_FALSE(InputExhausted);
  RefillInput();  // 2048 > 1000 + 2: the file is not touched
  EXPECT_EQ(BytesRead, 2048);
  EXPECT_EQ(InputLast, 2047);
  EXPECT_TRUE(InputExhausted);
  // The file position would also reveal a read that BytesRead did not count.
  EXPECT_EQ(SetFilePointer(ArchiveFile, 0, nullptr, FILE_CURRENT), 2048u);
}

// Here the limit is 2047 + 2 = 2049, and 2048 does not exceed it, so the second refill goes to the
// file.
TEST_F(Primitives, RefillWithinTheLimitStillReads) {
  OpenArchive(6000);
  CompressedSize = 2047;
  RefillInput();
  RefillInput();
  EXPECT_EQ(BytesRead, 4096);
  EXPECT_FALSE(InputExhausted);
}

// UnknownSize keeps the size limit from ending the input first. The second read gets nothing but
// is counted as a whole buffer, 100 + 2048 = 2148, so only InputExhausted tells a caller that the
// bytes are old ones.
TEST_F(Primitives, EmptyReadAtTheEndPresentsAFullStaleBuffer) {
  OpenArchive(100);
  CompressedSize = UnknownSize;
  RefillInput();
  EXPECT_EQ(BytesRead, 100);
  EXPECT_EQ(InputLast, 99);
  RefillInput();
  EXPECT_EQ(BytesRead, 2148);
  EXPECT_EQ(InputLast, 2047);
  EXPECT_TRUE(InputExhausted);
  EXPECT_EQ(InputPos, 0);
}

#ifndef _WIN32
// The hooks are lambdas without captures, so what they count and return has to live outside the
// test.
int pumps = 0;
DWORD ticks = 0;

// A drain needs at least 10 ms since LastPumpTime, which moves only when a drain happens: 509 -
// 500 = 9 does nothing, 510 drains. The difference is unsigned, so it holds when the tick count
// wraps: 4 - 0xFFFFFFFA is 10.
TEST_F(Primitives, RefillsDrainTheQueueAtMostEveryTenMilliseconds) {
  // Nine refills take 18432 bytes, so none of them reaches the end of the file, where the count
  // would differ.
  OpenArchive(40000);
  CompressedSize = UnknownSize;
  pumps = 0;
  LastPumpTime = 0;
  Hooks.OnPump = [] { ++pumps; };
  Hooks.TickCount = [] { return ticks; };
  // The tick count at each refill; the drains so far and LastPumpTime afterwards.
  const struct {
    DWORD tick;
    int pumps;
    uint32_t lastPump;
  } refills[] = {
      {500, 1, 500},  {500, 1, 500},  {509, 1, 500},  {510, 2, 510},
      {519, 2, 510},  {600, 3, 600},  {0xFFFFFFFA, 4, 0xFFFFFFFA},
      {3, 4, 0xFFFFFFFA},  // 9 ms across the wrap
      {4, 5, 4},
  };
  int n = 0;
  for (const auto& refill : refills) {
    ticks = refill.tick;
    RefillInput();
    ++n;
    EXPECT_EQ(pumps, refill.pumps) << "refill " << n;
    EXPECT_EQ(LastPumpTime, refill.lastPump) << "refill " << n;
  }
  EXPECT_EQ(BytesRead, n * 2048);  // every refill read, drained or not
}
#endif

// Bytes are loaded whole and placed above the bits still held. After 3 of 8 bits are dropped, 5
// remain; a request for 16 adds bytes at bit 5 and bit 13, which makes 21.
TEST_F(Primitives, BitReaderTakesBytesLeastSignificantBitFirst) {
  OpenArchive(64);  // bytes 0x01, 0x08, 0x0F, ...
  CompressedSize = 64;
  RequireBits(3);
  EXPECT_EQ(ReservoirCount, 8);
  DropBits(3);
  EXPECT_EQ(BitReservoir, 0x01u >> 3);
  RequireBits(16);  // 5 bits left: two more bytes
  EXPECT_EQ(ReservoirCount, 21);
  EXPECT_EQ(BitReservoir, (0x01u >> 3) | 0x08u << 5 | 0x0Fu << 13);
  DropBits(ReservoirCount % 8);  // to the byte boundary: the whole bytes stay
  EXPECT_EQ(ReservoirCount, 16);
  EXPECT_EQ(BitReservoir, 0x0F08u);
  // The fourth byte, 3 * 7 + 1 = 0x16, comes from the input buffer. The two bytes still in the
  // reservoir are passed over, so a caller that wants them must take them first.
  EXPECT_EQ(NextInputByte(), 0x16);
}

// UpdateCrc works on the raw register: the caller starts it at all ones and inverts the result.
// 0xCBF43926 is the standard CRC-32 check value for these nine digits.
TEST_F(Primitives, UpdateCrcIsTheZipCrc) {
  const char* check = "123456789";
  Crc32 = 0xFFFFFFFF;
  UpdateCrc(reinterpret_cast<const uint8_t*>(check), 9);
  EXPECT_EQ(Crc32 ^ 0xFFFFFFFF, 0xCBF43926u);
  // Any split gives the same CRC as one call, and a count of 0 or less changes nothing.
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * i + 3);
  for (int32_t split : {0, 1, 7, 8, 9, 500, 999}) {
    Crc32 = 0xFFFFFFFF;
    UpdateCrc(data.data(), split);
    UpdateCrc(data.data() + split, -5);
    UpdateCrc(data.data() + split, 1000 - split);
    EXPECT_EQ(Crc32 ^ 0xFFFFFFFF, testzip::Crc32Of(data)) << split;
  }
}

// The fraction is cut off, so 2047 of 2048 gives 99; more bytes than the size are capped at 100,
// and a size of 0 gives 0. In the last case bytes times 100 would not fit in 32 bits.
TEST_F(Primitives, PollProgressReportsTheTruncatedPercentage) {
  OpenArchive(10);
  struct Case {
    int32_t bytesRead, compressedSize;
    int16_t percent;
  } cases[] = {{3000000, 7000000, 42}, {999999, 1000000, 99}, {5000, 4000, 100},
               {2047, 2048, 99},       {0, 0, 0},            {2147483547, 2147483547, 100}};
  for (const Case& c : cases) {
    // Without this reset, a poll that left LastPercent alone would show the previous case's value.
    LastPercent = 0;
    BytesRead = c.bytesRead;
    CompressedSize = c.compressedSize;
    PollProgress();
    EXPECT_EQ(LastPercent, c.percent) << c.bytesRead << "/" << c.compressedSize;
  }
}

#ifndef _WIN32
// The top bit of the key state means that the key is down.
SHORT EscapeHeld(int key) { return key == VK_ESCAPE ? static_cast<SHORT>(0x8000) : 0; }

// With no notify window, NotifyId is taken as a key code. 10 of 1000 bytes is 1 %, the first
// change from 0.
TEST_F(Primitives, AbortKeyIsSampledOnlyWhenThePercentageChanges) {
  OpenArchive(10);
  Hooks.KeyState = EscapeHeld;
  NotifyId = VK_ESCAPE;
  CompressedSize = 1000;
  BytesRead = 0;
  PollProgress();  // still 0 %: not sampled
  EXPECT_FALSE(UserAborted);
  BytesRead = 10;
  PollProgress();
  EXPECT_TRUE(UserAborted);
  Hooks.KeyState = nullptr;  // released before the next change: the flag is assigned, not kept
  BytesRead = 20;
  PollProgress();
  EXPECT_FALSE(UserAborted);
}

// lParam carries the address of a 16-bit word, and the procedure answers by overwriting it.
LRESULT AnswerAbort(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && wParam == 77) *reinterpret_cast<uint16_t*>(lParam) = 0xFFFF;
  return 0;
}

TEST_F(Primitives, NotifyWindowAsksForAnAbortWithFFFF) {
  OpenArchive(10);
  Hooks.WindowProc = AnswerAbort;
  // No such window exists; the value only has to be non-null, as the hook answers the message.
  NotifyWindow = reinterpret_cast<HWND>(1);
  NotifyId = 77;
  CompressedSize = 100;
  BytesRead = 50;
  PollProgress();
  EXPECT_TRUE(UserAborted);
  EXPECT_EQ(LastPercent, 50);
}

// The CRC covers all 100 bytes although the write fails, so a matching CRC does not prove that the
// output was written; the return value has to be checked.
TEST_F(Primitives, FailedFlushStillFoldsTheBytesIntoTheCrc) {
  std::string path = dir_.Native("out.bin");
  OutFile = CreateFileA(testzip::WinPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        0, nullptr);
  ASSERT_NE(OutFile, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> window(OutWindowSize, 'x');
  OutWindow = window.data();
  Hooks.WriteBudget = 10;
  Crc32 = 0xFFFFFFFF;
  EXPECT_FALSE(FlushOutput(100));
  EXPECT_EQ(Crc32 ^ 0xFFFFFFFF, testzip::Crc32Of(Bytes(100, 'x')));
  CloseHandle(OutFile);
  OutFile = INVALID_HANDLE_VALUE;
  // The buffer is local to this test, so the global must not keep pointing to it.
  OutWindow = nullptr;
}
#endif

}  // namespace
