// The internal operations of ExtractEntry, declared for the tests that pin them.
#pragma once

#include "engine/packdefs.h"

#include <cstdint>

namespace unzip {

// Splits text at `separator` in place: text starts a new split, null continues the last one.
// The wide form keeps its own position.
char* NextPathToken(char* text, char separator);
WCHAR* NextPathToken(WCHAR* text, WCHAR separator);
// 0, or the system error code of changing into / creating `path`.
uint32_t ChangeDirProbe(const char* path);
uint32_t ChangeDirProbe(const WCHAR* path);
uint32_t MakeDirProbe(const char* path);
uint32_t MakeDirProbe(const WCHAR* path);
// Sets the last-write time from an MS-DOS date (high half) and time taken as local time.
void SetFileDosTime(HANDLE file, uint32_t dosDateTime);
void ApplyAttributes(const char* path, uint16_t attributes);
void ApplyAttributes(const WCHAR* path, uint16_t attributes);
[[nodiscard]] UnzipResult CopyStored();

}  // namespace unzip
