// brodal-pack list: the stub's own directory walk, run on an archive or a package.
// Tests: tests/unit/pack_list_extract_test.cpp.
#pragma once

#include <string>
#include <vector>

// The subcommand, given the arguments behind its name; the process exit code.
[[nodiscard]] int PackList(const std::vector<std::string>& args);
