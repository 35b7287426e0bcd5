// The texts of the extraction run: the percentage in the status label and the message for
// each engine result and each end of the walk. Pure logic. Tests: launcher_logic_test.cpp.
#pragma once

#include "engine/packdefs.h"
#include "launcher/text.h"

#include <cstdint>

// The running number divided by the entry count, then times 100, both in 64-bit-significand
// precision, truncated; the low 16 bits. The quotient's rounding makes entry 53 of 100 show 52.
// An entry count of 0 (a damaged end record) shows 0: the share done is unknown.
[[nodiscard]] uint16_t Percentage(uint16_t runningNumber, uint16_t entryCount);
// "Extracting, <percentage>% complete".
[[nodiscard]] Text ProgressText(uint16_t runningNumber, uint16_t entryCount);
// The message for an entry's result in `message`; false for Ok and any result that shows
// none. `name` is the entry's Name.
[[nodiscard]] bool EntryMessage(int32_t result, uint16_t method, const char* name, Text& message);
// True for the results after which the run stops.
[[nodiscard]] bool EndsRun(int32_t result);
// The run code after a failed entry stopped the walk.
constexpr int32_t RunStopped = -100;
// The message after the walk for its run code (RunStopped or the walk's ZipWalkResult), or null.
[[nodiscard]] const char* FinalMessage(int32_t runCode);
