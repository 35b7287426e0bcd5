// The folder zipper of make: a folder becomes a ZIP archive that the stub extracts as the
// folder was. Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include <string>

// Zips `folder` into a new archive at `zipPath`: deflated entries, MS-DOS host with each file's
// attributes and time, a folder entry for each empty folder. False with `error` set on failure.
// `quiet` silences the progress bar.
[[nodiscard]] bool ZipFolder(const std::string& folder, const std::string& zipPath, bool quiet,
                             std::string& error);
