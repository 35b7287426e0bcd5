// Where an entry of an archive may land. Entry names are untrusted: a name that is absolute,
// names a drive or climbs out with ".." would write outside the target folder, and a joined
// path that does not fit the engine's 260-character buffer must never be cut or overrun.
// Used by the launcher's extraction run and by brodal-pack.
// Tests: tests/unit/reader_entry_path_test.cpp.
#pragma once

#include <cstdint>

constexpr int EntryPathSize = 260;

// True when `name` (backslashes, as the reader reports it) stays below the folder it is joined
// to: it does not start with a backslash, holds no colon, and has no ".." part (nor one that
// the platform would read as "..", such as ".. " or "..."). An empty name is refused too.
[[nodiscard]] bool IsSafeEntryName(const char* name);

// Joins `folder` (a backslash added when it is not empty and lacks one) and `name` into `out`.
// False, with `out` empty, when the result does not fit 259 characters, or 258 for a directory
// entry (`attributes` has 0x10) whose name lacks its trailing backslash, since the engine adds one.
[[nodiscard]] bool JoinEntryPath(const char* folder, const char* name, uint16_t attributes,
                                 char (&out)[EntryPathSize]);
