// A follower table that cannot be allocated fails the reduced entry with WriteError, as an
// output window that cannot be allocated does, and leaves no output. The failure is injected
// by replacing the non-throwing scalar allocation for this test program: the follower table
// is the engine's only such allocation of 32768 bytes.
#include "tests/support/bit_writer.h"
#include "tests/support/legacy_run.h"

#include <gtest/gtest.h>

#include <new>

namespace {
bool FailNextFollowerTable = false;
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

namespace {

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
