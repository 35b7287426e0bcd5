// The stub's three settings read as launcher texts: trimming, ASCII upper-casing, the "*" that
// silences every question, and the <WINDIR> prefix of the target folder. The rules themselves
// live in format/package_format.h, which the packer shares. Pure logic, built for the stub and
// natively. Tests: tests/unit/launcher_logic_test.cpp.
#pragma once

#include "launcher/text.h"

#include <cstdint>

// The stub's image on disk, which the build pads the linked program to.
constexpr uint32_t StubImageSize = BRODAL_STUB_SIZE;

// True when the untrimmed run setting holds a "*" anywhere.
[[nodiscard]] bool NoQuestions(const Text& runSetting);
// The run setting without its first "*", trimmed.
[[nodiscard]] Text ProgramToRun(const Text& runSetting);
// The program of ProgramToRun's text: all of it, or the part before its first "|", trimmed.
[[nodiscard]] Text ProgramPart(const Text& programText);
// The program's arguments: the part behind the first "|", trimmed; empty without one.
[[nodiscard]] Text ArgumentsPart(const Text& programText);
// The extraction folder a target setting names: empty for a blank setting; a leading
// <WINDIR> (any case) becomes the Windows folder, with a backslash between when needed.
[[nodiscard]] Text ExpandTargetSetting(const Text& targetSetting, const Text& windowsFolder);
// The stub length that a six-digit length text stands for (its value minus 1); 0 when the
// text holds anything but digits.
[[nodiscard]] uint32_t StubLengthOf(const Text& stubLengthText);
// Whether the copy stage may cut a package of `packageSize` bytes at the stub length of
// `stubLengthText`: six digits, no shorter than the stub's image, not past the package's end.
[[nodiscard]] bool StubLengthFits(const Text& stubLengthText, uint32_t packageSize);
