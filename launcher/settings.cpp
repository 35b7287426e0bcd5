// Reading the stub's settings. Tests: tests/unit/launcher_logic_test.cpp.
#include "launcher/settings.h"

namespace {

bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }

}  // namespace

Text Trimmed(const Text& text) {
  uint32_t first = 0;
  uint32_t end = text.Length();
  while (first < end && IsBlank(text[first])) ++first;
  while (end > first && IsBlank(text[end - 1])) --end;
  Text result;
  result.AppendN(text.c_str() + first, end - first);
  return result;
}

Text UpperCased(const Text& text) {
  Text result;
  for (uint32_t i = 0; i < text.Length(); ++i) {
    char c = text[i];
    result.Append(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return result;
}

bool NoQuestions(const Text& runSetting) { return runSetting.Find('*') >= 0; }

Text ProgramToRun(const Text& runSetting) {
  Text program = runSetting;
  int32_t star = program.Find('*');
  if (star >= 0) program.EraseAt(static_cast<uint32_t>(star));
  return Trimmed(program);
}

Text ExpandTargetSetting(const Text& targetSetting, const Text& windowsFolder) {
  Text folder = Trimmed(targetSetting);
  if (folder.Empty() || !UpperCased(folder).StartsWith("<WINDIR>")) return folder;
  folder.EraseFront(8);
  if (!folder.Empty() && folder[0] != '\\') folder.Prepend("\\");
  folder.Prepend(windowsFolder.c_str());
  return folder;
}

uint32_t StubLengthOf(const Text& stubLengthText) {
  if (stubLengthText.Empty()) return 0;
  uint32_t value = 0;
  for (uint32_t i = 0; i < stubLengthText.Length(); ++i) {
    char c = stubLengthText[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value == 0 ? 0 : value - 1;
}
