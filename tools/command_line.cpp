// The subcommands' command lines through getopt_long. Tests: tests/unit/pack_*.cpp.
#include "tools/command_line.h"

#include "tools/host.h"

#include <getopt.h>

#include <cstdio>

namespace {

// False, with `error` set to a line for the user, on an unknown option or a missing value.
bool ParseOptions(const char* command, const std::vector<std::string>& args,
                  const std::vector<OptionRule>& options, ParsedCommandLine& parsed,
                  std::string& error) {
  // A leading ':' makes a missing value its own answer; the rest is GNU order: options may
  // follow the operands, and "--" ends them.
  std::string letters = ":h";
  std::vector<option> longOptions;
  for (const OptionRule& rule : options) {
    int has = rule.takesValue ? required_argument : no_argument;
    longOptions.push_back({rule.name, has, nullptr, rule.letter});
    if (rule.letter != 0) letters += std::string(1, rule.letter) + (rule.takesValue ? ":" : "");
  }
  longOptions.push_back({"help", no_argument, nullptr, 'h'});
  longOptions.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> words = {command};
  words.insert(words.end(), args.begin(), args.end());
  // The Windows habit "make /?": a first word only, where no option's value can stand.
  if (!args.empty() && IsHostHelpWord(args[0])) {
    parsed.help = true;
    return true;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  auto argc = static_cast<int>(words.size());

  optind = 0;  // a full restart of getopt's state: one process may parse several command lines
  opterr = 0;
  for (;;) {
    int index = -1;
    int code = getopt_long(argc, argv.data(), letters.c_str(), longOptions.data(), &index);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      // The option as the user wrote it: its letter, or the long word without its value.
      std::string word = argv[optind - 1];
      std::string given = optopt != 0 ? "-" + std::string(1, static_cast<char>(optopt))
                                      : word.substr(0, word.find('='));
      error = code == '?' ? "unknown option " + given : given + " needs a value";
      return false;
    }
    if (code == 'h') {
      parsed.help = true;
      continue;
    }
    const OptionRule* rule = nullptr;
    if (index >= 0 && index < static_cast<int>(options.size())) rule = &options[index];
    for (const OptionRule& r : options)
      if (rule == nullptr && r.letter == code) rule = &r;
    if (rule == nullptr) continue;
    if (rule->repeats) parsed.repeated[rule->name].push_back(optarg);
    if (rule->takesValue && !rule->repeats && parsed.Has(rule->name)) {
      error = std::string("--") + rule->name + " is given twice";
      return false;
    }
    parsed.values[rule->name] = rule->takesValue ? optarg : "";
  }
  for (int i = optind; i < argc; ++i) parsed.operands.push_back(argv[i]);
  return true;
}

}  // namespace

int ParseCommandLine(const char* command, const char* usage, const std::vector<std::string>& args,
                     const std::vector<OptionRule>& options, ParsedCommandLine& parsed) {
  std::string error;
  if (!ParseOptions(command, args, options, parsed, error)) return UsageError(command, error, usage);
  if (!parsed.help) return -1;
  PrintText(stdout, usage);
  return 0;
}

int UsageError(const char* command, const std::string& error, const char* usage) {
  Print(stderr, "brodal-pack %s: %s\n%s", command, error.c_str(), usage);
  return 2;
}
