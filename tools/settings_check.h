// The settings as the stub will use them: the target must be a folder the stub can make, the
// run setting must name a program of the archive, and the extraction folder they give decides
// how long each extracted file's path becomes. Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Windows folder that the packer's checks assume: the usual one, and the one whose length
// the paths of a <WINDIR> target are counted with.
constexpr char AssumedWindowsFolder[] = "C:\\WINDOWS";

// One entry of the stub's directory walk: its name (backslashes) and its MS-DOS attributes.
struct StubEntry {
  std::string name;
  uint16_t attributes;
  bool utf8 = false;  // the name is the entry's UTF-8 name (flag bit 11 or a Unicode Path field)
};

// The target setting as the stub needs it: trimmed, slashes turned into backslashes, with its
// trailing backslash (the stub joins the folder and the program without one). Empty stays
// empty: the extract stage's own folder. False, with `error` saying what to write instead, for
// anything but X:\... and <WINDIR>...: a relative folder, %VAR% or a network path.
[[nodiscard]] bool NormalizeTarget(const std::string& typed, std::string& target,
                                   std::string& error);

// Why the stub could not start the program of `runSetting` (text of `codePage`) after
// extracting `entries`; empty when it names a file entry (compared as Windows compares names)
// that Windows starts as a program, or no program at all.
[[nodiscard]] std::string RunSettingProblem(const std::string& runSetting,
                                            const std::vector<StubEntry>& entries, int codePage);

// A warning for a run setting that Windows starts although it is seldom meant as the program
// (a .scr or a .pif); empty otherwise. RunSettingProblem refuses the other files that are no
// program (.ini, .txt, no extension).
[[nodiscard]] std::string RunSettingWarning(const std::string& runSetting);

// The package's base name as the stub forms it: its file name without the last four characters
// (a name of three or fewer stays whole). It names the stage folder and the unattended log.
[[nodiscard]] std::string BaseNameOf(const std::string& packageName);
// The folder the stub extracts into, with the Windows folder C:\WINDOWS: the expanded target,
// or for an empty one the extract stage's own folder, C:\WINDOWS\TEMP\ + the package's base
// name (its file name without the last four characters) + "\".
[[nodiscard]] std::string ExtractionFolderOf(const std::string& targetSetting,
                                             const std::string& packageName);

// One line for each entry whose path in `folder` (the folder, a backslash, the name) would not
// fit the 259 characters that the stub writes, naming the entry and the path's length.
[[nodiscard]] std::vector<std::string> PathProblems(const std::vector<StubEntry>& entries,
                                                    const std::string& folder);
