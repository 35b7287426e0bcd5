// The declarations that the engine and the directory reader share with their callers.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// The result of ExtractEntry and of every decoder.
enum UnzipResult : int32_t {
  Ok = 0,
  CrcError = 1,
  WriteError = 2,
  ReadError = 3,
  StructureError = 4,
  Aborted = 5,
  Unsupported = 6,
  Encrypted = 7,
  Busy = -1,
};

// The CRC-32 of n bytes (the reader checks a Unicode Path field against its header name).
[[nodiscard]] uint32_t Crc32Of(const uint8_t* data, uint32_t n);

// The longest UTF-8 name that can fit 259 UTF-16 units has 777 bytes (3 bytes a unit at most);
// one byte more keeps a longer name recognisably too long.
constexpr int32_t Utf8NameSize = 779;

// The caller-owned record of one central-directory walk and its current entry.
struct ZipSearchRec {
  uint8_t* DirBuf = nullptr;  // directory buffer; null when no walk is open
  uint16_t DirSize = 0;       // bytes the buffer holds; 64000 marks a streaming walk
  uint16_t DirPos = 0;        // offset in DirBuf of the next central header
  uint32_t Time = 0;          // MS-DOS time (low half) and date (high half)
  int32_t Size = 0;           // uncompressed size
  int32_t CompSize = 0;       // compressed size
  int32_t LocalHeaderOffset = 0;
  uint32_t Crc = 0;
  char Name[260] = {};        // at most 259 bytes, slashes turned into backslashes
  uint16_t Method = 0;
  uint16_t Attr = 0;          // MS-DOS attribute byte for host 0, else 0
  uint16_t Flags = 0;         // general-purpose bit flags
  HANDLE File = INVALID_HANDLE_VALUE;  // the archive, kept open by a streaming walk only
  uint16_t DirGap = 0;        // streaming walk: bytes at the end of DirBuf past the file end
  // The name in UTF-8 when flag bit 11 says so, or when a Unicode Path extra field whose CRC
  // matches the header name gives it; slashes turned into backslashes, at most 778 bytes.
  // Empty otherwise: then Name is the entry's name, in the code page of the system.
  char Utf8Name[Utf8NameSize] = {};
};
