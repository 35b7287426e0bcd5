// The one ZIP writer of the tests and the fuzz targets: little-endian fields and the three
// records (local header, central header, end record) with the signatures of engine/zip_format.h.
// Header-only, so the fuzz build, which has no test library, uses the same bytes. It writes
// whatever it is given: a test that needs a defect sets the field that carries it.
#pragma once

#include "engine/zip_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zipwriter {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline void PutText(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The fields the local and the central header share.
struct Header {
  uint16_t versionNeeded = 20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosTime = 0x5A6B7C8Du;  // 2025-03-11 15:36:26 (time in the low half)
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  std::string name;
  Bytes extra;
};

// The run of fields from "version needed" to the extra field's length, in both headers.
inline void PutSharedFields(Bytes& out, const Header& h) {
  Put16(out, h.versionNeeded);
  Put16(out, h.flags);
  Put16(out, h.method);
  Put32(out, h.dosTime);
  Put32(out, h.crc);
  Put32(out, h.compressedSize);
  Put32(out, h.uncompressedSize);
  Put16(out, static_cast<uint32_t>(h.name.size()));
  Put16(out, static_cast<uint32_t>(h.extra.size()));
}

// A local file header with its name and extra field (the data follows it).
inline void PutLocalHeader(Bytes& out, const Header& h) {
  Put32(out, zipformat::local::Signature);
  PutSharedFields(out, h);
  PutText(out, h.name);
  out.insert(out.end(), h.extra.begin(), h.extra.end());
}

// A central directory file header with its name, extra field and comment.
inline void PutCentralHeader(Bytes& out, const Header& h, uint16_t versionMadeBy,
                             uint32_t externalAttributes, uint32_t localHeaderOffset,
                             const std::string& comment) {
  Put32(out, zipformat::central::Signature);
  Put16(out, versionMadeBy);
  PutSharedFields(out, h);
  Put16(out, static_cast<uint32_t>(comment.size()));
  Put16(out, 0);  // disk number start
  Put16(out, 0);  // internal attributes
  Put32(out, externalAttributes);
  Put32(out, localHeaderOffset);
  PutText(out, h.name);
  out.insert(out.end(), h.extra.begin(), h.extra.end());
  PutText(out, comment);
}

// The end of central directory record of a one-disk archive.
inline void PutEndRecord(Bytes& out, uint16_t entryCount, uint32_t directorySize,
                         uint32_t directoryOffset, const std::string& comment) {
  Put32(out, zipformat::end::Signature);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // the directory's disk
  Put16(out, entryCount);
  Put16(out, entryCount);
  Put32(out, directorySize);
  Put32(out, directoryOffset);
  Put16(out, static_cast<uint32_t>(comment.size()));
  PutText(out, comment);
}

}  // namespace zipwriter
