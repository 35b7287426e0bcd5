// Texts that the packer's commands share in their messages: names made printable, the names of
// the engine's results and what a failed directory walk means. Tests: tests/unit/pack_*.cpp.
#pragma once

#include "archive/zip_read.h"

#include <cstdint>
#include <string>

// A name or setting fit for a message: control bytes as \xHH, bidirectional controls as
// \uHHHH.
[[nodiscard]] std::string Printable(const std::string& raw);

// The name of an UnzipResult ("CrcError"), or "result N" for a value that is none.
[[nodiscard]] std::string UnzipResultName(int32_t result);

// What a failed ZipFindFirst means, for a message behind the archive's name: `reason` (what is
// wrong with the end record or the directory, when known) and the stub's own message.
[[nodiscard]] std::string WalkFailure(ZipWalkResult code, const std::string& reason);
