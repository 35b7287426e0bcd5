// Texts that the packer's commands share in their messages. Tests: tests/unit/pack_*.cpp.
#include "tools/messages.h"

#include "engine/packdefs.h"

#include <cstdio>

namespace {

// The code point of a bidirectional control whose UTF-8 form starts at `at` (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), or 0: such a character reorders the text
// around it, so that "readme\u202Etxt.exe" shows as "readmeexe.txt".
unsigned BidiControlAt(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  if (byte(0) == 0xD8 && byte(1) == 0x9C) return 0x061C;
  if (byte(0) != 0xE2) return 0;
  unsigned value = 0x2000 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
  bool bidi = (byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F ||
                                   (byte(2) >= 0xAA && byte(2) <= 0xAE))) ||
              (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
  return bidi ? value : 0;
}

}  // namespace

std::string Printable(const std::string& raw) {
  std::string shown;
  for (size_t at = 0; at < raw.size(); ++at) {
    auto code = static_cast<unsigned char>(raw[at]);
    char escaped[12];
    if (unsigned bidi = BidiControlAt(raw, at)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", bidi);
      shown += escaped;
      at += bidi == 0x061C ? 1 : 2;
      continue;
    }
    if (code >= 32 && code != 127) {
      shown += raw[at];
      continue;
    }
    std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
    shown += escaped;
  }
  return shown;
}

std::string UnzipResultName(int32_t result) {
  switch (result) {
    case Ok: return "Ok";
    case CrcError: return "CrcError";
    case WriteError: return "WriteError";
    case ReadError: return "ReadError";
    case StructureError: return "StructureError";
    case Aborted: return "Aborted";
    case Unsupported: return "Unsupported";
    case Encrypted: return "Encrypted";
    case Busy: return "Busy";
  }
  return "result " + std::to_string(result);
}

std::string WalkFailure(ZipWalkResult code, const std::string& reason) {
  std::string why = reason;
  if (why.empty())
    why = code == WalkRefused ? "the end record lies less than 46 bytes from the start of the file, or "
                       "puts the central directory behind itself"
                     : "cannot be read as a ZIP archive: no end record, or a read failed";
  return why + (code == WalkRefused ? " (the stub says: Error in Zip file structure!)"
                           : " (the stub says: Error reading Zipfile!)");
}
