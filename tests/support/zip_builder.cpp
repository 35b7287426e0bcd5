/*
 * Turns a list of entries into the bytes of a ZIP archive, and supplies the checksums, sample data
 * and file access that go with it. Build writes the prefix, the local headers with their data, the
 * central directory, the end record and the trailing bytes, noting each entry's offset on the way
 * because the central headers need it. Local and central headers both start from HeaderOf, and the
 * entry's settings then make them differ.
 */
#include "tests/support/zip_builder.h"

#include "tests/support/zip_writer.h"

#include <cstdio>
#include <random>

namespace testzip {

namespace {

using zipwriter::Put32;

uint16_t EntryFlags(const Entry& e) {
  return static_cast<uint16_t>(e.descriptor ? (e.flags | 8) : e.flags);
}

// The header fields of `e`, as its central header gives them.
zipwriter::Header HeaderOf(const Entry& e, const Bytes& extra) {
  zipwriter::Header h;
  h.flags = EntryFlags(e);
  h.method = e.method;
  h.dosTime = e.dosTime;
  h.crc = e.crc;
  h.compressedSize = static_cast<uint32_t>(e.data.size());
  h.uncompressedSize = static_cast<uint32_t>(e.uncompressedSize);
  h.name = e.name;
  h.extra = extra;
  return h;
}

void PutLocal(Bytes& out, const Entry& e) {
  zipwriter::Header h = HeaderOf(e, e.localExtra);
  // Zeros only the local copy; the descriptor and the central header still carry the entry's
  // values.
  if (e.descriptor && e.localSizesZero) h.crc = h.compressedSize = h.uncompressedSize = 0;
  zipwriter::PutLocalHeader(out, h);
  out.insert(out.end(), e.data.begin(), e.data.end());
  if (e.descriptor) {
    if (e.descriptorSignature) Put32(out, zipformat::descriptor::Signature);
    Put32(out, e.crc);
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put32(out, static_cast<uint32_t>(e.uncompressedSize));
  }
}

// The delta is added modulo 2^32, so a negative one moves the recorded offset back. Host 3 gives a
// version word of 0x0314.
void PutCentral(Bytes& out, const Entry& e, uint32_t offset) {
  zipwriter::PutCentralHeader(out, HeaderOf(e, e.centralExtra),
                              static_cast<uint16_t>(e.host << 8 | 20), e.externalAttributes,
                              offset + static_cast<uint32_t>(e.centralOffsetDelta), e.comment);
}

}  // namespace

uint32_t Crc32Of(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : data) {
    crc ^= b;
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes UnicodePathField(const std::string& utf8, const std::string& headerName, uint8_t version) {
  uint32_t crc = Crc32Of(ToBytes(headerName));
  // Counts the version byte and the 4 CRC bytes but not the field's own 4-byte header: 3 bytes of
  // text give 8.
  auto size = static_cast<uint16_t>(5 + utf8.size());
  Bytes field = {0x75, 0x70, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), version};
  for (int i = 0; i < 4; ++i) field.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  for (char c : utf8) field.push_back(static_cast<uint8_t>(c));
  return field;
}

Entry Entry::Stored(const std::string& name, const Bytes& content) {
  return Compressed(name, 0, content, content);
}

Entry Entry::Compressed(const std::string& name, uint16_t method, const Bytes& compressed,
                        const Bytes& content) {
  Entry e;
  e.name = name;
  e.method = method;
  e.data = compressed;
  e.crc = Crc32Of(content);
  e.uncompressedSize = static_cast<int32_t>(content.size());
  return e;
}

Entry Entry::Folder(const std::string& name) {
  Entry e;
  // The empty test must come first, since back() is undefined on an empty string.
  e.name = name.empty() || name.back() == '/' ? name : name + "/";
  e.externalAttributes = 0x10;
  return e;
}

// Replays PutLocal for the entries before i, so it matches the offsets Build notes, without
// centralOffsetDelta. An i equal to the entry count gives the start of the central directory.
int32_t Archive::LocalOffset(size_t i) const {
  Bytes out;
  for (size_t k = 0; k < i; ++k) PutLocal(out, entries[k]);
  return static_cast<int32_t>(out.size() + (adjustOffsets ? prefix.size() : 0));
}

Bytes Archive::Build() const {
  Bytes out = prefix;
  // With a 100-byte prefix, the first entry is recorded at 100 when offsets are adjusted and at 0
  // otherwise.
  uint32_t shift = adjustOffsets ? 0 : static_cast<uint32_t>(prefix.size());
  std::vector<uint32_t> offsets;
  for (const Entry& e : entries) {
    offsets.push_back(static_cast<uint32_t>(out.size()) - shift);
    PutLocal(out, e);
  }
  uint32_t directoryStart = static_cast<uint32_t>(out.size()) - shift;
  for (size_t i = 0; i < entries.size(); ++i) PutCentral(out, entries[i], offsets[i]);
  uint32_t directorySize = static_cast<uint32_t>(out.size()) - shift - directoryStart;
  // The end record takes the low 16 bits: no entries and a delta of -1 give 65535.
  uint32_t count = static_cast<uint32_t>(static_cast<int32_t>(entries.size()) + entryCountDelta);
  zipwriter::PutEndRecord(out, static_cast<uint16_t>(count), directorySize, directoryStart, comment);
  out.insert(out.end(), trailing.begin(), trailing.end());
  return out;
}

bool WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose runs even after a failed write, and its own failure counts because buffered bytes may
  // be flushed there.
  return std::fclose(f) == 0 && ok;
}

Bytes ReadFile(const std::string& path) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return data;
}

}  // namespace testzip
