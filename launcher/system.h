// What the launcher asks of Windows before anything else: the Windows folder, the two
// existence tests every stage shares, the folder path made with its parents, and the
// command-line arguments by number.
// Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#pragma once

#include "launcher/text.h"

#include <windows.h>

#include <cstdint>

// GetWindowsDirectoryA, up to its first NUL: C:\WINDOWS, no trailing backslash (a drive's root
// keeps it). Empty when the call fails, which the stages do not test.
[[nodiscard]] Text WindowsFolder();
// <Windows>\Temp: below it every local user may create folders and links.
[[nodiscard]] Text TempFolder();
// GetFullPathNameA: the full path with "." and ".." parts resolved; empty when the call fails
// or the result does not fit 259 characters.
[[nodiscard]] Text FullPathOf(const Text& path);
// The path with the letter case of its existing folders and file as the file system keeps
// them; from the first part that is not there, is . or .., holds a pattern character, or whose
// stored name has another length, it stays as given. Under Wine a name in another case is
// found only by reading its whole folder, at every call that names it.
[[nodiscard]] Text StoredSpellingOf(const Text& path);
// True only when FindFirstFileA finds the path and it is not a folder.
[[nodiscard]] bool IsFile(const Text& path);
// True when the path's attributes say folder.
[[nodiscard]] bool FolderExists(const Text& path);
// Creates the folder and its missing parents; a drive is never created.
void CreateFolderPath(const Text& path);
// Argument 0 is the program file's full path; 1 and up are words of GetCommandLineA.
[[nodiscard]] Text Argument(uint32_t n);
