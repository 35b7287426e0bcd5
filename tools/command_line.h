// The command line of one brodal-pack subcommand, parsed with getopt_long: --name value and
// --name=value, one-letter forms, options before or after the operands, "--" before operands
// that start with a dash, and -h/--help (on Windows also /? as the first word) for every
// subcommand. Tests: tests/unit/pack_*.cpp.
#pragma once

#include <map>
#include <string>
#include <vector>

// One option: its long name, its one-letter name (0 for none), whether it takes a value, and
// whether it may be given more than once.
struct OptionRule {
  const char* name;
  char letter;
  bool takesValue;
  bool repeats = false;
};

struct ParsedCommandLine {
  std::map<std::string, std::string> values;  // by long name; a flag's value is empty
  std::map<std::string, std::vector<std::string>> repeated;  // every value of a repeating option
  std::vector<std::string> operands;
  bool help = false;

  [[nodiscard]] bool Has(const std::string& name) const { return values.count(name) != 0; }
};

// Parses the arguments behind the subcommand's name. -1 when the subcommand is to run; else
// the exit code after the answer: 0 once -h/--help printed `usage` on standard output, 2 once
// an unknown option or a missing value was reported with the usage on standard error.
[[nodiscard]] int ParseCommandLine(const char* command, const char* usage,
                                   const std::vector<std::string>& args,
                                   const std::vector<OptionRule>& options,
                                   ParsedCommandLine& parsed);

// The outcome of a command line that cannot be run: the message and the usage on standard
// error, exit code 2.
[[nodiscard]] int UsageError(const char* command, const std::string& error, const char* usage);
