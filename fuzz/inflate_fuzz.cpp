// Fuzz target: the input is a raw Deflate stream, extracted as the one entry of an archive.
// Property: wherever zlib inflates the stream completely without error, the engine returns Ok
// with the same bytes; on any stream it returns a result, without crash, hang or leak.
// Seeds and minimised crashers: fuzz/corpus/inflate_fuzz/.
#include "engine/unzip.h"
#include "fuzz/fuzz_folder.h"
#include "tests/support/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using zipwriter::Bytes;

// zlib's output is capped; a stream that inflates to more counts as not decoded by zlib.
constexpr size_t MaxOutput = 8u << 20;

// A local header for the stream, the stream, and an end record behind it (as an archive would
// have), so that reading ahead past the stream meets ordinary archive bytes.
Bytes OneEntryArchive(const uint8_t* data, size_t size, uint32_t crc, uint32_t usize) {
  zipwriter::Header h;
  h.method = 8;
  h.crc = crc;
  h.compressedSize = static_cast<uint32_t>(size);
  h.uncompressedSize = usize;
  h.name = "e";
  Bytes zip;
  zipwriter::PutLocalHeader(zip, h);
  zip.insert(zip.end(), data, data + size);
  zipwriter::PutEndRecord(zip, 0, 0, 0, "");
  return zip;
}

// True with the whole output when zlib decodes the raw stream to its end.
bool ZlibInflate(const uint8_t* data, size_t size, Bytes& out) {
  static Bytes buffer(MaxOutput);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = buffer.data();
  z.avail_out = static_cast<uInt>(buffer.size());
  const int r = inflate(&z, Z_FINISH);
  out.assign(buffer.begin(), buffer.begin() + static_cast<long>(z.total_out));
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

bool WriteAll(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

Bytes ReadAll(const std::string& path) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& folder = fuzzfolder::Folder("inflate_fuzz");
  if (size > (1u << 20)) return 0;
  Bytes expected;
  const bool zlibDecodes = ZlibInflate(data, size, expected);
  const uint32_t crc =
      zlibDecodes ? static_cast<uint32_t>(crc32(0, expected.data(), static_cast<uInt>(expected.size())))
                  : 0;
  const std::string zip = (folder / "a.zip").string();
  const std::string out = (folder / "out.bin").string();
  if (!WriteAll(zip, OneEntryArchive(data, size, crc, static_cast<uint32_t>(expected.size())))) {
    std::abort();
  }
  const UnzipResult r =
      ExtractEntry(fuzzfolder::WinPath(zip).c_str(), fuzzfolder::WinPath(out).c_str(), 0, 0, nullptr, 0);
  if (r < Ok || r > Unsupported) std::abort();  // no decoder result lies outside 0 to 6
  if (zlibDecodes) {
    if (r != Ok) {
      std::fprintf(stderr, "zlib decodes %zu bytes, the engine answers %d\n", expected.size(), r);
      std::abort();
    }
    if (ReadAll(out) != expected) {
      std::fprintf(stderr, "the engine's output differs from zlib's\n");
      std::abort();
    }
  }
  ::unlink(out.c_str());
  return 0;
}
