// A table block that cannot be allocated: whichever allocation of an extraction fails, the
// entry ends with WriteError, its output is removed and nothing stays allocated (the leak
// checker of the sanitizer build sees to the last part). The array forms of new and delete
// are replaced in this program so that one allocation can be made to fail. What they hand out
// holds stale bytes, as a reused heap block does: in this program no decoder may take an
// allocation for zeros (the rows of a distance before the first byte among them).
#include "engine/unzip.h"

#include "tests/support/bit_writer.h"
#include "tests/support/deflate_streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

namespace {

// 0: no failure; n: the n-th nothrow array allocation from now on fails.
int FailAt = 0;
int NothrowCount = 0;

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) std::memset(p, 0xA5, size);
  return p;
}

}  // namespace

void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (FailAt != 0 && ++NothrowCount == FailAt) return nullptr;
  return Allocate(size);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using testzip::BitWriter;
using testzip::Bytes;
using testzip::HuffmanCode;

// A dynamic block whose longest codes need a sub-table, then a fixed block: allocations of
// OutWindow, the code-length table, the literal/length and distance tables with their
// sub-tables, and the two fixed tables.
Bytes TwoBlocks() {
  std::vector<uint16_t> lengths(258, 0);
  const uint32_t symbols[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 256, 257};
  for (int i = 0; i < 13; ++i) lengths[symbols[i]] = static_cast<uint16_t>(i < 12 ? i + 1 : 12);
  const HuffmanCode literals(lengths);
  const HuffmanCode distances({1, 1});
  BitWriter w;
  testzip::PutDynamicHeader(w, false, literals, distances);
  for (uint32_t s : {'a', 'k', 'j'}) literals.Put(w, s);
  literals.Put(w, 257);
  distances.Put(w, 1);  // length 3, distance 2
  literals.Put(w, 256);
  w.Put(1, 1).Put(1, 2).FixedLiteral('z').FixedLiteral(256);
  return w.Data();
}

TEST(InflateAlloc, EveryFailedAllocationIsAWriteError) {
  testzip::TempDir dir;
  const Bytes content = testzip::ToBytes("akjkjkz");
  testzip::Archive archive;
  archive.entries.push_back(testzip::Entry::Compressed("e.bin", 8, TwoBlocks(), content));
  const std::string zip = testzip::WinPath(dir.Put("a.zip", archive.Build()));
  const std::string target = dir.Win("e.bin");

  int failures = 0;
  for (int k = 1; k < 1000; ++k) {
    SCOPED_TRACE(k);
    NothrowCount = 0;
    FailAt = k;
    const UnzipResult r = ExtractEntry(zip.c_str(), target.c_str(), 0, 0, nullptr, 0);
    FailAt = 0;
    if (r == Ok) break;
    ASSERT_EQ(r, WriteError);
    EXPECT_FALSE(std::filesystem::exists(dir.Native("e.bin")));
    ++failures;
  }
  // OutWindow, the code-length table, at least two literal/length blocks, the distance table,
  // and the 105 blocks of the fixed literal/length table with the fixed distance table.
  EXPECT_GE(failures, 1 + 1 + 2 + 1 + 105 + 1);
  EXPECT_EQ(testzip::ReadFile(dir.Native("e.bin")), content);
}

}  // namespace
