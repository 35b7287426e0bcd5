// brodal-pack: the packer's command line. Dispatches to one subcommand per file
// (tools/pack_<name>.cpp); a new subcommand is one row of the table below.
// Tests: tests/unit/pack_*.cpp.
#include "tools/host.h"
#include "tools/pack_check.h"
#include "tools/pack_extract.h"
#include "tools/pack_list.h"
#include "tools/pack_make.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of the command table. `run` gets the words after the command name, and its return value
// becomes the exit code of the process; the two texts are used only for the usage output.
struct Subcommand {
  const char* name;
  const char* synopsis;
  const char* description;
  int (*run)(const std::vector<std::string>& args);
};

// Row order is the order of the usage listing. A description that continues on a second line
// carries its own six spaces, to line up with the indent that Usage puts before the first.
const Subcommand Subcommands[] = {
    {"make", "make [OPTIONS] INPUT -o PACKAGE",
     "a package from the stub, the settings and INPUT (a ZIP archive or a folder); refused\n"
     "      when the stub could not extract the archive or start the run setting", PackMake},
    {"check", "check PACKAGE",
     "show a package's settings, check them and test-extract its archive with the stub's\n"
     "      engine", PackCheck},
    {"list", "list ARCHIVE",
     "one line per central-directory entry, in the stub's order", PackList},
    {"extract", "extract [OPTIONS] ARCHIVE DIR",
     "extract every entry into DIR as the stub does", PackExtract},
};

void Usage(FILE* out) {
  Print(out, "usage: brodal-pack COMMAND [OPTIONS] ARGUMENTS\n"
             "       brodal-pack COMMAND --help | --help | --version\n\ncommands:\n");
  for (const Subcommand& s : Subcommands)
    Print(out, "  %s\n      %s\n", s.synopsis, s.description);
  Print(out,
        "\nARCHIVE may be a bare ZIP archive or a package (a stub with its settings block\n"
        "followed by an archive): a package's archive part is cut into a temporary file\n"
        "first, as the stub cuts it. Options take --name VALUE or --name=VALUE; \"--\" ends\n"
        "them, for names that start with a dash.\n\n"
        "exit codes: 0 done (extract: every entry Ok); 1 the archive or an entry failed;\n"
        "2 wrong command line.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words = CommandLineWords(argc, argv);
  // A missing command is an error, so the usage goes to stderr with code 2; requested help goes to
  // stdout with code 0.
  if (words.empty()) {
    Usage(stderr);
    return 2;
  }
  const char* command = words[0].c_str();
  // Tested before the table, so a row with one of these names would never run. Only the first word
  // counts here: "make --help" reaches PackMake with "--help" as its argument.
  if (!std::strcmp(command, "help") || !std::strcmp(command, "--help") ||
      !std::strcmp(command, "-h") || IsHostHelpWord(command)) {
    Usage(stdout);
    return 0;
  }
  if (!std::strcmp(command, "--version")) {
    Print(stdout, "brodal-pack %s\n", BRODAL_VERSION);
    return 0;
  }
  // `words` is not empty at this point, so begin() + 1 is valid; "list a.zip" leaves just "a.zip".
  std::vector<std::string> args(words.begin() + 1, words.end());
  for (const Subcommand& s : Subcommands)
    if (!std::strcmp(command, s.name)) return s.run(args);
  Print(stderr, "brodal-pack: unknown command \"%s\"\n\n", command);
  Usage(stderr);
  return 2;
}
