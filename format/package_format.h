// The package format that the stub reads and the packer writes: the settings block inside the
// stub image (the marker, StubLengthText and the three fixed-width settings, no terminators,
// no padding) and the rules for reading the settings: trimming, the "*" and the "|" of the run
// setting and the <WINDIR> prefix of the target, and the name of the package's stage folder.
// Pure, header-only and allocation-free, so the stub (no heap strings) and the packer
// (std::string) share it; its results are spans of the caller's text. The stub never uses
// SettingsMarker at run time: a second copy of the marker in its image would make the block
// ambiguous to a packer. Tests: tests/unit/launcher_logic_test.cpp.
#pragma once

#include <cstdint>

constexpr char SettingsMarker[] = "BRODAL:SETTINGS1";
constexpr uint32_t SettingsMarkerSize = sizeof SettingsMarker - 1;
constexpr uint32_t StubLengthTextOffset = SettingsMarkerSize;
constexpr uint32_t StubLengthTextWidth = 6;
constexpr uint32_t TargetSettingOffset = StubLengthTextOffset + StubLengthTextWidth;
constexpr uint32_t TargetSettingWidth = 128;
constexpr uint32_t RunSettingOffset = TargetSettingOffset + TargetSettingWidth;
constexpr uint32_t RunSettingWidth = 128;
constexpr uint32_t PromptSettingOffset = RunSettingOffset + RunSettingWidth;
constexpr uint32_t PromptSettingWidth = 100;
constexpr uint32_t SettingsBlockSize = PromptSettingOffset + PromptSettingWidth;
static_assert(TargetSettingOffset == 22 && RunSettingOffset == 150 && PromptSettingOffset == 278);
static_assert(SettingsBlockSize == 378);

// The prefix of a target setting that stands for the Windows folder, in any case.
constexpr char WindowsFolderPrefix[] = "<WINDIR>";
constexpr uint32_t WindowsFolderPrefixSize = sizeof WindowsFolderPrefix - 1;

// The stage folder below <WINDIR>\TEMP is named for the package: its file name without the last
// four characters (the ".exe"), whatever they are; a name of three characters or fewer stays whole.
constexpr uint32_t StageFolderNameLength(uint32_t packageNameLength) {
  return packageNameLength > 3 ? packageNameLength - 4 : packageNameLength;
}

// The characters of a text from `first` up to (not including) `end`.
struct TextSpan {
  uint32_t first;
  uint32_t end;
};

// What trimming removes from both ends: every code of 32 or less.
constexpr bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }
// Upper-casing changes a to z only; every other byte stays.
constexpr char UpperCasedChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// `text` without the blanks at both of its ends, as if the character at `skip` (-1: none) were
// not there.
constexpr TextSpan TrimmedSpan(const char* text, uint32_t length, int32_t skip = -1) {
  uint32_t first = 0;
  uint32_t end = length;
  while (first < end && (static_cast<int32_t>(first) == skip || IsBlank(text[first]))) ++first;
  while (end > first && (static_cast<int32_t>(end - 1) == skip || IsBlank(text[end - 1]))) --end;
  return {first, end};
}

// The run setting's two meanings. The program is the setting without its first "*", trimmed:
// the characters of `before` followed by those of `after` (the "*" may stand inside it).
struct RunSettingParts {
  bool noQuestions;  // a "*" anywhere in the untrimmed setting
  TextSpan before;
  TextSpan after;
};
constexpr RunSettingParts SplitRunSetting(const char* runSetting, uint32_t length) {
  int32_t star = -1;
  for (uint32_t i = 0; i < length && star < 0; ++i)
    if (runSetting[i] == '*') star = static_cast<int32_t>(i);
  TextSpan program = TrimmedSpan(runSetting, length, star);
  auto at = static_cast<uint32_t>(star);
  if (star < 0 || at < program.first || at >= program.end)
    return {star >= 0, program, {program.end, program.end}};
  return {true, {program.first, at}, {at + 1, program.end}};
}

// A run setting may carry the program's arguments behind a "|", which no Windows file name
// holds, so no setting without arguments has one: PROGRAM|ARGUMENTS. Within the program text
// (the setting without its first "*", trimmed), the program before the first "|" and the
// arguments behind it, each trimmed; without a "|", the whole text and no arguments.
constexpr char ArgumentsMark = '|';
struct ProgramParts {
  TextSpan program;
  TextSpan arguments;
};
constexpr ProgramParts SplitProgramText(const char* programText, uint32_t length) {
  uint32_t mark = 0;
  while (mark < length && programText[mark] != ArgumentsMark) ++mark;
  if (mark == length) return {{0, length}, {length, length}};
  TextSpan arguments = TrimmedSpan(programText + mark + 1, length - mark - 1);
  return {TrimmedSpan(programText, mark), {arguments.first + mark + 1, arguments.end + mark + 1}};
}

// The extraction folder that a target setting names: the Windows folder when `windowsFolder`,
// then a backslash when `backslash`, then the setting's characters in `rest`. A setting of
// blanks only names no folder: no Windows folder and an empty rest.
struct TargetExpansion {
  bool windowsFolder;
  bool backslash;
  TextSpan rest;
};
constexpr TargetExpansion ExpandTarget(const char* targetSetting, uint32_t length) {
  TextSpan folder = TrimmedSpan(targetSetting, length);
  if (folder.end - folder.first < WindowsFolderPrefixSize) return {false, false, folder};
  for (uint32_t i = 0; i < WindowsFolderPrefixSize; ++i)
    if (UpperCasedChar(targetSetting[folder.first + i]) != WindowsFolderPrefix[i])
      return {false, false, folder};
  folder.first += WindowsFolderPrefixSize;
  return {true, folder.first < folder.end && targetSetting[folder.first] != '\\', folder};
}

// The stub length that a length text stands for (its value minus 1: the text counts the
// archive's first byte from 1); 0 when the text is empty or holds anything but digits.
constexpr uint32_t StubLengthOf(const char* stubLengthText, uint32_t length) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < length; ++i) {
    char c = stubLengthText[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value == 0 ? 0 : value - 1;
}
