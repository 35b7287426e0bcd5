// What Inflate leaves in the bit reader after Ok: the bits that the step-by-step reading of
// the stream took beyond the final block, and no more, with BytesRead counting the refills.
// The stream's last code is 1 bit long and its lookup 9 bits wide, so the bit reader holds
// more than a byte of what follows; the literals before it run through the fast loop.
#include "engine/decoders.h"
#include "engine/state.h"

#include "tests/support/bit_writer.h"
#include "tests/support/deflate_streams.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#include "tests/support/short_reads.h"
#endif

#include <string>
#include <vector>

using testzip::BitWriter;
using testzip::Bytes;

namespace {


class InflateState : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    ResetPlatformHooks();
#endif
    delete[] unzip::OutWindow;
    unzip::OutWindow = nullptr;
    delete[] unzip::ReadAhead;
    unzip::ReadAhead = nullptr;
  }
  testzip::TempDir dir_;
};

TEST_F(InflateState, BitsBehindTheFinalBlockStayInTheBitReader) {
  // End of block 1 bit, 'a' 2 ... 'h' 9, length 257 9 bits: complete, longest 9.
  std::vector<uint16_t> lengths(258, 0);
  lengths[256] = 1;
  for (int i = 0; i < 8; ++i) lengths['a' + i] = static_cast<uint16_t>(i + 2);
  lengths[257] = 9;
  const testzip::HuffmanCode literals(lengths);
  BitWriter w;
  testzip::PutDynamicHeader(w, true, literals, testzip::HuffmanCode({1, 1}));
  Bytes content;
  for (int i = 0; i < 1500; ++i) {
    const uint8_t c = static_cast<uint8_t>('a' + (i * 7 + i / 13) % 8);
    literals.Put(w, c);
    content.push_back(c);
  }
  literals.Put(w, 256);
  const uint32_t endBit = static_cast<uint32_t>(w.BitCount());
  // What follows the stream: enough that the end of block comes inside the fast loop.
  for (int i = 0; i < 24; ++i) w.Put(0xA5u ^ static_cast<uint32_t>(i * 29), 8);
  const Bytes file = w.Data();
  // The last lookup asks for 9 bits where the end-of-block code starts.
  const uint32_t frontier = (endBit - 1 + 9 + 7) / 8;
  ASSERT_LT(file.size(), 2048u);

  const std::string path = testzip::WinPath(dir_.Put("stream.bin", file));
  const std::string out = dir_.Win("out.bin");
#ifndef _WIN32
  const uint32_t limits[] = {2048, 7, 1};
#else
  const uint32_t limits[] = {2048};
#endif
  for (uint32_t limit : limits) {
    SCOPED_TRACE(limit);
#ifndef _WIN32
    const testzip::ShortReads reads(limit);
#endif
    unzip::ArchiveFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    unzip::OutFile = CreateFileA(out.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(unzip::ArchiveFile, INVALID_HANDLE_VALUE);
    ASSERT_NE(unzip::OutFile, INVALID_HANDLE_VALUE);
    delete[] unzip::OutWindow;
    unzip::OutWindow = new uint8_t[unzip::OutWindowSize]();
    delete[] unzip::ReadAhead;
    unzip::ReadAhead = new uint8_t[unzip::ReadAheadSize];
    unzip::AheadPos = 0;
    unzip::AheadEnd = 0;
    unzip::CompressedSize = static_cast<int32_t>(file.size());
    unzip::BytesRead = 0;
    unzip::UserAborted = false;
    unzip::InputExhausted = false;
    unzip::NotifyWindow = nullptr;
    unzip::NotifyId = 0;
    unzip::LastPercent = 0;
    unzip::Crc32 = 0xFFFFFFFF;

    EXPECT_EQ(unzip::Inflate(), Ok);
    CloseHandle(unzip::ArchiveFile);
    CloseHandle(unzip::OutFile);
    EXPECT_EQ(testzip::ReadFile(dir_.Native("out.bin")), content);

    const uint32_t delivered = limit < file.size() ? limit : static_cast<uint32_t>(file.size());
    const uint32_t refills = (frontier + delivered - 1) / delivered;
    EXPECT_EQ(unzip::BytesRead, static_cast<int32_t>(refills * delivered));
    EXPECT_EQ(static_cast<uint32_t>(unzip::InputPos), frontier - (refills - 1) * delivered);
    ASSERT_EQ(unzip::ReservoirCount, frontier * 8 - endBit);
    uint32_t expected = 0;
    for (uint32_t bit = endBit; bit < frontier * 8; ++bit) {
      expected |= static_cast<uint32_t>((file[bit / 8] >> (bit % 8)) & 1) << (bit - endBit);
    }
    EXPECT_EQ(unzip::BitReservoir, expected);
  }
}

}  // namespace
