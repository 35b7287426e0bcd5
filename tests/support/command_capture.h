// Runs a brodal-pack subcommand inside the test process with its standard output and error
// captured in files, so tests can assert the exact lines a user sees.
#pragma once

#include "tests/support/temp_dir.h"

#include <string>
#include <vector>

namespace testzip {

struct CommandOutcome {
  int code;
  std::string out;
  std::string err;
};

using Subcommand = int (*)(const std::vector<std::string>&);

CommandOutcome RunCaptured(Subcommand command, const std::vector<std::string>& args,
                           const TempDir& dir);

}  // namespace testzip
