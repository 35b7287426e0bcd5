// brodal-pack make and check: a package from a stub, three settings and a ZIP archive or a
// folder, refused when the stub could not extract the archive; and the check of a made
// package by a test extraction with the engine. Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Why the stub could not extract the archive file at `path`, one line per problem; empty when
// it can extract every entry.
[[nodiscard]] std::vector<std::string> ArchiveProblems(const std::string& path);

// Zips `folder` into a new archive at `zipPath`: deflated entries, MS-DOS host with each file's
// attributes and time, a folder entry for each empty folder. False with `error` set on failure.
[[nodiscard]] bool ZipFolder(const std::string& folder, const std::string& zipPath,
                             std::string& error);

// The engine's form of a native path: the drive Z: for the root, backslashes.
[[nodiscard]] std::string WinFormOf(const std::string& native);

// The subcommands, given the arguments behind their name; the process exit code.
[[nodiscard]] int PackMake(const std::vector<std::string>& args);
[[nodiscard]] int PackCheck(const std::vector<std::string>& args);
