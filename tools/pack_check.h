// brodal-pack check: a made package's settings as the stub will read them, and a test
// extraction of its archive with the stub's engine. Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include <string>
#include <vector>

// The subcommand, given the arguments behind its name; the process exit code.
[[nodiscard]] int PackCheck(const std::vector<std::string>& args);
