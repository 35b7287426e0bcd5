// Reading the stub's settings: the package format's rules applied to the launcher's texts.
// Tests: tests/unit/launcher_logic_test.cpp.
#include "launcher/settings.h"

#include "format/package_format.h"

namespace {

// `span` holds offsets into `from`, with `end` behind the last character, so it must come from
// splitting that same text.
void AppendSpan(Text& to, const Text& from, TextSpan span) {
  to.AppendN(from.c_str() + span.first, span.end - span.first);
}

}  // namespace

bool NoQuestions(const Text& runSetting) {
  return SplitRunSetting(runSetting.c_str(), runSetting.Length()).noQuestions;
}

Text ProgramToRun(const Text& runSetting) {
  RunSettingParts parts = SplitRunSetting(runSetting.c_str(), runSetting.Length());
  Text program;
  // The two spans lie on either side of the first "*", so copying them in turn drops it; a later
  // "*" stays.
  AppendSpan(program, runSetting, parts.before);
  AppendSpan(program, runSetting, parts.after);
  return program;
}

Text ProgramPart(const Text& programText) {
  Text program;
  AppendSpan(program, programText,
             SplitProgramText(programText.c_str(), programText.Length()).program);
  return program;
}

Text ArgumentsPart(const Text& programText) {
  Text arguments;
  AppendSpan(arguments, programText,
             SplitProgramText(programText.c_str(), programText.Length()).arguments);
  return arguments;
}

Text ExpandTargetSetting(const Text& targetSetting, const Text& windowsFolder) {
  TargetExpansion expansion = ExpandTarget(targetSetting.c_str(), targetSetting.Length());
  Text folder;
  if (expansion.windowsFolder) folder.Append(windowsFolder);
  // The order matters: "<WINDIR>Temp" becomes the Windows folder, a backslash, then "Temp".
  if (expansion.backslash) folder.Append('\\');
  AppendSpan(folder, targetSetting, expansion.rest);
  return folder;
}

uint32_t StubLengthOf(const Text& stubLengthText) {
  // The pointer and length select the format's overload, so this is no recursion.
  return StubLengthOf(stubLengthText.c_str(), stubLengthText.Length());
}

bool StubLengthFits(const Text& stubLengthText, uint32_t packageSize) {
  uint32_t stubLength = StubLengthOf(stubLengthText);
  // Text with a non-digit has the length 0 and fails the lower bound. "077825" stands for 77824,
  // and a package of exactly that size still passes.
  return stubLengthText.Length() == StubLengthTextWidth && stubLength >= StubImageSize &&
         stubLength <= packageSize;
}
