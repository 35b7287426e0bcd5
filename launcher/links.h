// Links in the folders the stub works in. Below <Windows>\Temp every local user may create
// folders and links, and the stub runs elevated: a link there would send its writes and
// deletes anywhere on the system. These tests tell such paths apart; the stages refuse them.
// Tests: tests/e2e (stage_folder_*, links_below_the_temp_folder, file_links_in_a_removed_tree).
#pragma once

#include "launcher/text.h"

#include <windows.h>

// The final path of an open file or folder as the platform resolves it, links followed
// ("\\?\C:\..."); empty when it cannot be had.
[[nodiscard]] Text FinalPathOf(HANDLE file);
// The same for an existing path; empty when it cannot be opened.
[[nodiscard]] Text FinalPathOf(const Text& path);

// True when `path` itself carries the reparse-point attribute (a symbolic link, a junction, a
// mount point). Asked of the path without trailing backslashes: with one, the platform answers
// for the folder the link points to.
[[nodiscard]] bool IsReparsePoint(const Text& path);

// True when a part of `path` behind `base` leads through a link: the platform's final path of
// the deepest part that exists is not `base`'s final path followed by the same parts. Under
// Wine a link to a file carries no reparse-point attribute, but its final path shows it. Both
// are full paths and `path` begins with `base` (case aside). Nothing below `base` existing yet
// is no link; a part that exists but cannot be opened counts as one.
[[nodiscard]] bool LeadsThroughLink(const Text& base, const Text& path);
