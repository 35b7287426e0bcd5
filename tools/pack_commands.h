// brodal-pack list and extract: the stub's own directory walk and extraction, run on an
// archive or a package from the command line. Tests: tests/unit/pack_list_extract_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The subcommands, given the arguments behind their name; the process exit code.
[[nodiscard]] int PackList(const std::vector<std::string>& args);
[[nodiscard]] int PackExtract(const std::vector<std::string>& args);

// The name of an UnzipResult ("CrcError"), or "result N" for a value that is none.
[[nodiscard]] std::string UnzipResultName(int32_t result);

// What a failed ZipFindFirst means, for a message behind the archive's name.
[[nodiscard]] const char* WalkFailure(int32_t code);
