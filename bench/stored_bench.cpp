// The stored copy and the CRC against their plain references, in one run:
//   ExtractEntry of a 512 MiB stored entry  vs  cp of the same bytes
//   UpdateCrc over 256 MiB                  vs  zlib's crc32 over the same buffer
// Prints throughput and the ratios (engine / reference; above 1 means faster). Best of three.
#include "engine/state.h"
#include "engine/unzip.h"
#include "tests/support/temp_dir.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the smallest of three timings, so a run slowed by cold caches or other load does not
// count. The callable runs three times, so it must reset any state it changes.
template <typename F>
double BestSeconds(F&& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    run();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

// Xorshift generator with a fixed seed, so every run measures the same bytes. The seed must not be
// zero, because the shifts and xors would then yield only zeros.
testzip::Bytes Noise(size_t size) {
  testzip::Bytes data(size);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    data[i] = static_cast<uint8_t>(x);
  }
  return data;
}

// Takes seconds, not rates, so the ratio divides reference by engine: 0.25 s against 0.5 s prints
// 2.00.
void Report(const char* what, double bytes, double engine, double reference, const char* ref) {
  std::printf("%-14s engine %8.1f MB/s   %-12s %8.1f MB/s   ratio %.2f\n", what,
              bytes / engine / 1e6, ref, bytes / reference / 1e6, reference / engine);
}

}  // namespace

int main() {
  const size_t crcSize = size_t{256} << 20;
  testzip::Bytes buffer = Noise(crcSize);
  uint32_t engineCrc = 0;
  uLong zlibCrc = 0;
  double engine = BestSeconds([&] {
    // UpdateCrc carries on from this global, so each run starts it again at all ones; the final
    // inversion gives the form that zlib's crc32 returns.
    unzip::Crc32 = 0xFFFFFFFF;
    unzip::UpdateCrc(buffer.data(), static_cast<int32_t>(crcSize));
    engineCrc = unzip::Crc32 ^ 0xFFFFFFFF;
  });
  double reference = BestSeconds([&] {
    zlibCrc = crc32(0, buffer.data(), static_cast<uInt>(crcSize));
  });
  if (engineCrc != zlibCrc) {
    std::printf("CRC mismatch: engine %08x, zlib %08lx\n", engineCrc, zlibCrc);
    return 1;
  }
  Report("CRC-32", static_cast<double>(crcSize), engine, reference, "zlib crc32");

  const size_t storedSize = size_t{512} << 20;
  testzip::TempDir dir;
  testzip::Archive archive;
  testzip::Bytes content(storedSize);
  // The noise repeats after 256 MiB, so the entry holds it twice.
  for (size_t i = 0; i < storedSize; ++i) content[i] = buffer[i % crcSize];
  archive.entries = {testzip::Entry::Stored("big.bin", content)};
  std::string zip = dir.Put("big.zip", archive.Build());
  // Both large buffers are given up before the copies are timed.
  content = testzip::Bytes();
  buffer = testzip::Bytes();
  std::string target = dir.Win("out.bin");
  UnzipResult result = Ok;
  engine = BestSeconds([&] {
    // The archive's single entry has its local header at offset 0.
    result = ExtractEntry(testzip::WinPath(zip).c_str(), target.c_str(), 0, 0, nullptr, 0);
  });
  if (result != Ok) {
    std::printf("stored extraction failed: %d\n", result);
    return 1;
  }
  // Copies the whole archive, so cp also moves the few bytes of zip headers around the content.
  std::string cp = "cp '" + zip + "' '" + dir.Native("copy.bin") + "'";
  int status = 0;
  reference = BestSeconds([&] { status = std::system(cp.c_str()); });
  if (status != 0) return 1;
  Report("stored copy", static_cast<double>(storedSize), engine, reference, "cp");
  return 0;
}
