// The settings block inside the stub image: the marker a packer looks for, the stub length
// text and the three fixed-width settings, with no terminators between them. The packer
// patches the file; the stub reads its loaded image, so the block is volatile and every read
// goes to memory. Tests: tests/unit/launcher_win32_test.cpp.
#pragma once

#include "format/package_format.h"
#include "launcher/text.h"

// The block, followed by one NUL that belongs to no field.
extern volatile const char SettingsBlock[SettingsBlockSize + 1];

// The fields as the stub finds them, untrimmed and at full width.
[[nodiscard]] Text StubLengthText();
[[nodiscard]] Text TargetSetting();
[[nodiscard]] Text RunSetting();
[[nodiscard]] Text PromptSetting();
