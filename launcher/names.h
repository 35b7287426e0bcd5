// The names the stages derive from paths, and the command lines they build: file and folder
// parts, the package's base name, the RunOnce value's name and data, the extract stage's
// command, and the test that keeps the REMOVE stage inside the Windows Temp folder.
// Pure logic. Tests: tests/unit/launcher_logic_test.cpp.
#pragma once

#include "launcher/text.h"
#include "platform/platform.h"

#include <cstdint>

// The part behind the last backslash or colon (all of it when there is none).
[[nodiscard]] Text FileNameOf(const Text& path);
// Everything up to and including the last backslash or colon; empty when there is none.
[[nodiscard]] Text FolderPartOf(const Text& path);
// The package name without its last four characters (dot and extension, or whatever stands
// there); a name of three characters or fewer stays whole.
[[nodiscard]] Text BaseNameOf(const Text& packageName);
// The last folder name of the path's folder part, followed by ".uni".
[[nodiscard]] Text CleanupValueName(const Text& path);
// "<windows>\brodal_r.exe" REMOVE "<folder>", each path in double quotes.
[[nodiscard]] Text RunOnceData(const Text& windowsFolder, const Text& folder);
// The program's command: "<program path>", then the run setting's arguments and the words
// given behind "--", each behind a space when there are any.
[[nodiscard]] Text ProgramCommand(const Text& programPath, const Text& arguments,
                                  const Text& addedWords);
// "<stage folder>\brodal.exe" 123 "<package name>".
[[nodiscard]] Text ExtractStageCommand(const Text& stageFolder, const Text& packageName);
// Whether the REMOVE stage may delete `fullPath` (already resolved): it must lie below
// <windows>\Temp\ (ASCII case ignored) and name something there, not the Temp folder itself.
[[nodiscard]] bool MayRemoveFolder(const Text& fullPath, const Text& windowsFolder);
// The path without its trailing backslashes; a drive's root ("C:\\") keeps its own.
[[nodiscard]] Text WithoutTrailingBackslashes(const Text& path);
// True when `name` can be the name of one folder: not empty, not only dots and spaces, no device
// name (CON, COM1, ...), and no character that Windows forbids in a name (control characters
// and < > : " / \ | ? *).
[[nodiscard]] bool IsFolderName(const Text& name);
// True when two final paths of the platform name the same place: its "\\?\" prefix dropped
// ("\\?\UNC\" standing for "\\"), ASCII case ignored, a run of backslashes read as one, trailing
// backslashes ignored. In UTF-16, as the platform gives them: an 8-bit form would give names
// outside the code page by best fit.
[[nodiscard]] bool IsSameFinalPath(const WCHAR* first, const WCHAR* second);
// The root of a full path: X:\ for a drive, \\server\share\ for a share (all of a shorter one).
[[nodiscard]] Text RootOf(const Text& fullPath);
// The closing message of an extraction that failed: where, and that `program` (if any) was
// not started.
[[nodiscard]] Text ExtractionFailedText(const Text& folder, const Text& program);
// Appends the decimal digits of `value` (with a minus sign when negative).
void AppendDecimal(Text& text, int32_t value);
// Appends `text` for a log line: each control character (codes 0 to 31 and 127) as "<" + its
// two hex digits + ">", so that no name or message can end a line or start a forged one.
void AppendLogText(Text& line, const char* text);
