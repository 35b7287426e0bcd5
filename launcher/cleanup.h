// The deferred clean-up: folders registered as RunOnce values of the system, and the REMOVE
// stage that deletes a registered folder at the next start, only below <Windows>\Temp\.
// Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#pragma once

#include "launcher/text.h"

// Registers `folder` under `valueName` for removal by the clean-up runner.
void RegisterFolderRemoval(const Text& valueName, const Text& folder);
// Writes a REG_SZ value under HKLM's RunOnce key. A key that cannot be opened is passed over
// in silence; a value that cannot be written ends the process through the generic error box.
void WriteRunOnceValue(const Text& valueName, const Text& data);
// The REMOVE stage: `folder` is argument 2. Shows nothing.
void RemoveStage(const Text& folder);
// Deletes `folder` with its content when its full path lies below <Windows>\Temp\, is not that
// folder itself, and no part of it between the two is a link. False when something of such a
// folder is left (also when a link on the way keeps it from being deleted).
bool RemoveTempFolder(const Text& folder);
// Removes at once a folder that this package registered for removal, once nothing runs from
// it any more, and deletes its RunOnce value unless something of it is left (a file in use)
// for the next start. A value that names another folder (a later package's) is left alone.
void RemoveRegisteredFolder(const Text& folder);
// Deletes what it can of `folder` and everything in it, walking with the wide calls. It enters
// and deletes only what, opened without following links, has the final path of its parent's
// final path and its listed name; a link is deleted as itself, never entered, and its target
// is never touched (under Wine, where every open follows links, a link therefore stays).
void DeleteTree(const Text& folder);
