// brodal-pack extract: the stub's extraction run, on an archive or a package, into a folder.
// Tests: tests/unit/pack_list_extract_test.cpp.
#pragma once

#include <string>
#include <vector>

// The subcommand, given the arguments behind its name; the process exit code.
[[nodiscard]] int PackExtract(const std::vector<std::string>& args);
