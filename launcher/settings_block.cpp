// The one settings block of the stub, with the defaults a packer overwrites. The marker text
// stands nowhere else in the stub, so a packer finds the block exactly once.
// Tests: tests/unit/launcher_win32_test.cpp.
#include "launcher/settings_block.h"

volatile const char SettingsBlock[SettingsBlockSize + 1] =
    "BRODAL:SETTINGS1"
    "077825"
    // TargetSetting, 128 spaces: extract into the extract stage's own folder.
    "                                                                "
    "                                                                "
    // RunSetting.
    "SETUP.EXE                                                       "
    "                                                                "
    // PromptSetting: 29 spaces, then the prompt.
    "                             This will extract the files and sta"
    "rt the installation. Please proceed.";

namespace {

Text FieldText(uint32_t offset, uint32_t width) {
  Text text;
  for (uint32_t i = 0; i < width; ++i) text.Append(static_cast<char>(SettingsBlock[offset + i]));
  return text;
}

}  // namespace

Text StubLengthText() { return FieldText(StubLengthTextOffset, StubLengthTextWidth); }
Text TargetSetting() { return FieldText(TargetSettingOffset, TargetSettingWidth); }
Text RunSetting() { return FieldText(RunSettingOffset, RunSettingWidth); }
Text PromptSetting() { return FieldText(PromptSettingOffset, PromptSettingWidth); }
