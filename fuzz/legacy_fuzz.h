// Shared by the fuzz targets of the legacy methods (explode, unshrink, unreduce). The input is
// one selector byte, the uncompressed size in the next three bytes (little-endian, at most
// 1 MiB), then the entry's compressed bytes; it is extracted as the one entry of an archive.
// Property checked by each target: ExtractEntry answers one of the results its decoder can
// give (or CrcError after an Ok), without crash, hang or leak.
#pragma once

#include "engine/unzip.h"
#include "fuzz/fuzz_folder.h"
#include "tests/support/zip_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

namespace legacyfuzz {

using zipwriter::Bytes;

struct Input {
  uint8_t selector = 0;
  uint32_t uncompressedSize = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// False for inputs too short to hold the selector and the size.
inline bool Split(const uint8_t* data, size_t size, Input& in) {
  if (size < 4) return false;
  in.selector = data[0];
  in.uncompressedSize = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
  in.data = data + 4;
  in.size = size - 4;
  return true;
}

// A local header, the data, and an end record behind it, so that reading past the data meets
// ordinary archive bytes.
inline Bytes OneEntryArchive(const Input& in, uint16_t method, uint16_t flags) {
  zipwriter::Header h;
  h.versionNeeded = 10;
  h.flags = flags;
  h.method = method;
  h.crc = 0;  // any output that is not empty fails it
  h.compressedSize = static_cast<uint32_t>(in.size);
  h.uncompressedSize = in.uncompressedSize;
  h.name = "e";
  Bytes zip;
  zipwriter::PutLocalHeader(zip, h);
  zip.insert(zip.end(), in.data, in.data + in.size);
  zipwriter::PutEndRecord(zip, 0, 0, 0, "");
  return zip;
}

// Extracts the entry in a folder of its own and returns the result.
inline UnzipResult Extract(const Bytes& zip) {
  const std::filesystem::path& folder = fuzzfolder::Folder("legacy_fuzz");
  const std::string path = (folder / "a.zip").string();
  const std::string out = (folder / "out.bin").string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(zip.data(), 1, zip.size(), f) != zip.size()) std::abort();
  if (std::fclose(f) != 0) std::abort();
  const UnzipResult r =
      ExtractEntry(fuzzfolder::WinPath(path).c_str(), fuzzfolder::WinPath(out).c_str(), 0, 0, nullptr, 0);
  ::unlink(out.c_str());
  return r;
}

// Aborts unless `r` is one of `allowed`.
inline void Expect(UnzipResult r, std::initializer_list<UnzipResult> allowed) {
  for (UnzipResult a : allowed)
    if (r == a) return;
  std::fprintf(stderr, "unexpected result %d\n", static_cast<int>(r));
  std::abort();
}

}  // namespace legacyfuzz
