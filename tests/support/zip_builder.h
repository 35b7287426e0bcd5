// Builds ZIP archives field by field for tests: local headers, optional data descriptors, the
// central directory and the end record, each field named so that a test can make exactly the
// defect it needs. Offsets count from the archive's first byte unless a prefix is adjusted for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {

using Bytes = std::vector<uint8_t>;

// The standard ZIP CRC-32 of a byte string (independent of the engine's).
uint32_t Crc32Of(const Bytes& data);
Bytes ToBytes(const std::string& text);
// `size` bytes of a Mersenne Twister seeded with `seed`: data that does not compress.
Bytes RandomBytes(size_t size, uint32_t seed);
// An Info-ZIP Unicode Path extra field (0x7075): `version`, the CRC-32 of `headerName`, `utf8`.
Bytes UnicodePathField(const std::string& utf8, const std::string& headerName, uint8_t version = 1);

struct Entry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t dosTime = 0x5A6B7C8Du;  // 2025-03-11 15:36:26 (time in the low half)
  Bytes data;                      // the entry's data as stored (already compressed)
  uint32_t crc = 0;                // CRC-32 of the uncompressed content
  int32_t uncompressedSize = 0;
  uint8_t host = 0;                // version made by, high byte: 0 MS-DOS, 3 Unix
  uint32_t externalAttributes = 0;
  Bytes localExtra;
  Bytes centralExtra;
  std::string comment;             // file comment in the central header

  // Local header values; by default the central ones (sizes 0 when `descriptor` is set and
  // `localSizesZero` too).
  bool descriptor = false;         // append a data descriptor (flag bit 3 is set by the builder)
  bool descriptorSignature = true; // the descriptor starts with 0x08074B50
  bool localSizesZero = true;      // with a descriptor: local CRC and sizes are 0
  int32_t centralOffsetDelta = 0;  // added to the local-header offset in the central header

  // A stored entry of `content`, with its CRC and sizes.
  static Entry Stored(const std::string& name, const Bytes& content);
  // An entry whose stored bytes are `compressed`, for `content` decompressed.
  static Entry Compressed(const std::string& name, uint16_t method, const Bytes& compressed,
                          const Bytes& content);
  // A folder entry "name/" with the MS-DOS directory attribute.
  static Entry Folder(const std::string& name);
};

struct Archive {
  std::vector<Entry> entries;
  std::string comment;
  Bytes prefix;                    // bytes in front of the first local header
  bool adjustOffsets = true;       // offsets count the prefix (as a self-extractor's do)
  int32_t entryCountDelta = 0;     // added to the end record's entry count
  Bytes trailing;                  // bytes behind the end record

  Bytes Build() const;
  // The offset of entry i's local header in the built file.
  int32_t LocalOffset(size_t i) const;
};

// Writes bytes to a file; returns false on failure.
bool WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);

}  // namespace testzip
