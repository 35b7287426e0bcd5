// The settings block inside the stub image: the marker a packer looks for, the stub length
// text and the three fixed-width settings, with no terminators between them. The packer
// patches the file; the stub reads its loaded image, so the block is volatile and every read
// goes to memory. Tests: tests/unit/launcher_win32_test.cpp.
#pragma once

#include "launcher/settings.h"
#include "launcher/text.h"

#include <cstdint>

constexpr uint32_t StubLengthTextOffset = 16;  // behind the 16-byte marker
constexpr uint32_t TargetSettingOffset = StubLengthTextOffset + StubLengthTextWidth;
constexpr uint32_t RunSettingOffset = TargetSettingOffset + TargetSettingWidth;
constexpr uint32_t PromptSettingOffset = RunSettingOffset + RunSettingWidth;
constexpr uint32_t SettingsBlockSize = PromptSettingOffset + PromptSettingWidth;
static_assert(TargetSettingOffset == 22 && RunSettingOffset == 150 && PromptSettingOffset == 278);
static_assert(SettingsBlockSize == 378);

// The block, followed by one NUL that belongs to no field.
extern volatile const char SettingsBlock[SettingsBlockSize + 1];

// The fields as the stub finds them, untrimmed and at full width.
[[nodiscard]] Text StubLengthText();
[[nodiscard]] Text TargetSetting();
[[nodiscard]] Text RunSetting();
[[nodiscard]] Text PromptSetting();
