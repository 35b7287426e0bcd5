// Texts that the packer's commands share in their messages. Tests: tests/unit/pack_*.cpp.
#include "tools/messages.h"

#include "engine/packdefs.h"

#include <cstdio>

std::string Printable(const std::string& raw) {
  std::string shown;
  for (char c : raw) {
    auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code != 127) {
      shown += c;
      continue;
    }
    char escaped[5];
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
