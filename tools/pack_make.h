// brodal-pack make: a package from a stub, three settings and a ZIP archive or a folder,
// refused when the stub could not extract the archive. Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include <string>
#include <vector>

// The subcommand, given the arguments behind its name; the process exit code.
[[nodiscard]] int PackMake(const std::vector<std::string>& args);
