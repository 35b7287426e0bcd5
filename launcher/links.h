// Links in the folders the stub works in. Below <Windows>\Temp every local user may create
// folders and links, and the stub runs elevated: a link there would send its writes and
// deletes anywhere on the system. These tests tell such paths apart; the stages refuse them.
// Paths are asked about in UTF-16: the ANSI calls give names outside the code page by best fit.
// Tests: tests/e2e (stage_folder_*, links_below_the_temp_folder, file_links_in_a_removed_tree,
// links_in_the_way_of_entries), tests/unit/launcher_win32_test.cpp.
#pragma once

#include "launcher/text.h"

#include <windows.h>

// The size of the wide path buffers below; a longer path cannot be resolved.
constexpr DWORD LinkPathSize = 2 * MAX_PATH;

// `text` in UTF-16 through the system's code page; false when it does not fit `size`.
[[nodiscard]] bool Widen(const Text& text, WCHAR* wide, DWORD size);
// The final path of an open file or folder (with its "\\?\" prefix) into `final` of `size`
// characters; false when the platform gives none or it does not fit.
[[nodiscard]] bool FinalPathOf(HANDLE file, WCHAR* final, DWORD size);
// The same of an existing path, links followed.
[[nodiscard]] bool FinalPathOf(const WCHAR* path, WCHAR* final, DWORD size);
// The final path that `path` has when it is reached through no link: the final path of its
// folder followed by its name. False when the folder has none or it does not fit `size`.
[[nodiscard]] bool FinalPathThroughFolder(const Text& path, WCHAR* final, DWORD size);

// True when a part of `path` behind `base` leads through a link: the platform's final path of
// the deepest part that exists is not `base`'s final path followed by the same parts. Under
// Wine a link to a file carries no reparse-point attribute, but its final path shows it. Both
// are full paths and `path` begins with `base` (case aside). Nothing below `base` existing yet
// is no link; a part that exists but cannot be resolved counts as one, and so does a base
// that cannot be.
[[nodiscard]] bool LeadsThroughLink(const WCHAR* base, const WCHAR* path);
[[nodiscard]] bool LeadsThroughLink(const Text& base, const Text& path);
