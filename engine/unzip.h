// The extraction engine's entry point: one entry of a ZIP archive into one file or folder.
#pragma once

#include "engine/packdefs.h"

#include <cstdint>

// Extracts the entry whose local header is at `LocalHeaderOffset` of `ArchivePath` into
// `TargetPath` (a folder when `Attributes` has 0x10 or the path ends in a backslash).
// `NotifyWindow` receives progress as WM_COMMAND with `NotifyId`; without a window,
// `NotifyId` is the virtual key that aborts while held (0: none). The archive is untrusted:
// every defect becomes a result. Not re-entrant: a nested call answers Busy.
[[nodiscard]] UnzipResult ExtractEntry(const char* ArchivePath, const char* TargetPath,
                                       uint16_t Attributes, int32_t LocalHeaderOffset,
                                       HWND NotifyWindow, int16_t NotifyId);
// The same for a UTF-16 target path, the form of entry names that the archive gives in UTF-8:
// the output, its folders, its attributes and its deletion go through the wide calls.
[[nodiscard]] UnzipResult ExtractEntryW(const char* ArchivePath, const WCHAR* TargetPath,
                                        uint16_t Attributes, int32_t LocalHeaderOffset,
                                        HWND NotifyWindow, int16_t NotifyId);

// Keeps `ArchivePath` open until EndArchiveRun, for a run of calls that all name it: they
// share the one handle instead of opening and closing the archive each, with the same results.
// When it cannot be opened, or the path is too long to keep, each call opens and closes the
// archive itself.
void BeginArchiveRun(const char* ArchivePath);
// Closes the archive of the run, so that it can be deleted. Between calls only.
void EndArchiveRun();

// A caller's look at a name that is taken: called by ExtractEntry (ExtractEntryW) with the
// target path when the first creation of a file's output finds something at the path, before
// anything else is done with it; false refuses the entry with WriteError. A caller that readies
// files already at its targets does it here instead of before every call: in a fresh extraction
// nothing is there, and asking about a name that is not there reads the whole folder under
// Wine. Either may be null (no look); both null by default.
void SetTakenTargetCheck(bool (*Check)(const char* TargetPath),
                         bool (*CheckW)(const WCHAR* TargetPath));

// The methods ExtractEntry dispatches: bit n set for method n (0 to 6 and 8).
[[nodiscard]] uint32_t SupportedMethods();
