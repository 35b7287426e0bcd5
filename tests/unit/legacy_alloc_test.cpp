// A follower table or a decoding-table block that cannot be allocated fails the entry with
// WriteError, as an output window that cannot be allocated does, and leaves no output. The
// failures are injected by replacing the non-throwing allocations for this test program: the
// follower table is the engine's only scalar one of 32768 bytes, and table blocks are the
// array ones of any other size (OutWindow takes 32768 bytes). The array ones hand out stale
// bytes, as a reused heap block does: no decoder of this program may take them for zeros (the
// rows of a match before the first byte among them).
#include "tests/support/bit_writer.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/legacy_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

using testzip::Bytes;

namespace {
bool FailNextFollowerTable = false;
bool FailNextTableBlock = false;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size == 32768 && FailNextFollowerTable) {
    FailNextFollowerTable = false;
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size != 32768 && FailNextTableBlock) {
    FailNextTableBlock = false;
    return nullptr;
  }
  try {
    return std::memset(::operator new[](size), 0xA5, size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

TEST(ExplodeMemory, ATableBlockThatCannotBeAllocatedIsAWriteError) {
  const Bytes text = testzip::SampleText(5000, 3);
  const testzip::ImplodeOptions o{true, true};
  const testzip::Entry e = testzip::LegacyEntry(6, o.Flags(), testzip::Implode(text, o), text);
  FailNextTableBlock = true;
  const auto x = testzip::ExtractSingle(e);
  EXPECT_FALSE(FailNextTableBlock);
  EXPECT_EQ(x.result, WriteError);
  EXPECT_TRUE(x.output.empty());
  EXPECT_EQ(testzip::ExtractSingle(e).result, Ok);
}

TEST(UnreduceMemory, AFollowerTableThatCannotBeAllocatedIsAWriteError) {
  testzip::BitWriter w;
  for (int x = 0; x < 256; ++x) w.Put(0, 6);
  w.Put('A', 8).Put('B', 8);
  const testzip::Entry e = testzip::LegacyEntry(2, 0, w.Data(), testzip::ToBytes("AB"));
  FailNextFollowerTable = true;
  const auto x = testzip::ExtractSingle(e);
  EXPECT_FALSE(FailNextFollowerTable);  // the table was asked for
  EXPECT_EQ(x.result, WriteError);
  EXPECT_TRUE(x.output.empty());
  EXPECT_EQ(testzip::ExtractSingle(e).result, Ok);
}

}  // namespace
