// Cutting the stub's command line into words and choosing the stage from them. Pure logic:
// the caller hands in the text of GetCommandLineA. Tests: tests/unit/launcher_logic_test.cpp.
#pragma once

#include "launcher/text.h"

#include <cstdint>

// The longest word the cutter collects.
constexpr uint32_t MaxWordLength = 4096;

// Cuts the word that starts at or after `pos` and moves `pos` behind it. Runs of codes 1 to 32
// and pairs of double quotes before the word are passed over; a double quote opens a section
// that keeps spaces. A word stops at 4096 characters: the rest of a quoted section it stands
// in is passed over, and the next word starts behind that section. Empty at the end.
// `backslashesEscape` reads backslashes as every Windows program reads its arguments: 2n of
// them before a double quote give n and leave the quote to open or close a section, 2n+1 give
// n and the quote itself; elsewhere they are taken as they are.
[[nodiscard]] Text CutWord(const char*& pos, bool backslashesEscape = false);
// Argument n (1 or more) of a command line whose first word is the program as it was
// started; empty when the line ends before it.
[[nodiscard]] Text ArgumentOf(const char* commandLine, uint32_t n);

enum class Stage { Copy, Extract, ExtractOnly, Remove };

// REMOVE in any case, then 123 (with RD as argument 2 for the extraction-only form), both
// compared exactly; anything else is the copy stage.
[[nodiscard]] Stage SelectStage(const Text& argument1, const Text& argument2);
