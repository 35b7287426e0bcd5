// The package's switches. Tests: tests/unit/launcher_logic_test.cpp.
#include "launcher/switches.h"

#include "launcher/command_line.h"
#include "launcher/settings.h"

const char SwitchList[] =
    "/S\tunattended, log in <WINDIR>\\TEMP\\<name>.log\n"
    "/D=<folder>\textract there\n"
    "/X=<folder>\tonly extract there\n"
    "/LOG=<file>\tlog there\n"
    "/?\tthis list\n"
    "Exit code: the program's; 1 I/O error, 2 wrong switch, 3 cancelled, "
    "4 not all extracted, 5 program not started";

namespace {

bool IsAbsolute(const Text& path) {
  char letter = static_cast<char>(path[0] | 0x20);
  if (letter >= 'a' && letter <= 'z' && path[1] == ':' && path[2] == '\\') return true;
  return path[0] == '\\' && path[1] == '\\' && path.Length() > 2;
}

// The value behind `name` (which ends with "="), when the upper-cased word begins with it.
bool ValueOf(const Text& word, const Text& upper, const char* name, Text& value) {
  if (!upper.StartsWith(name)) return false;
  value = word;
  while (*name++ != 0) value.EraseFront(1);
  return true;
}

// True when the word is a valid switch; fills what it sets.
bool ReadSwitch(const Text& word, Switches& switches) {
  Text upper = UpperCased(word);
  if (upper == "/S") return switches.unattended = true;
  if (upper == "/?") return switches.help = true;
  Text value;
  if (ValueOf(word, upper, "/LOG=", value)) {
    if (!IsAbsolute(value)) return false;
    switches.logFile = value;
    return true;
  }
  bool extractOnly = ValueOf(word, upper, "/X=", value);
  if (!extractOnly && !ValueOf(word, upper, "/D=", value)) return false;
  if (!switches.folder.Empty() || !IsAbsolute(value)) return false;
  if (value.Last() != '\\') value.Append('\\');
  switches.folder = value;
  switches.extractOnly = extractOnly;
  return true;
}

}  // namespace

void ReadSwitches(const char* commandLine, uint32_t first, Switches& switches) {
  for (uint32_t n = first;; ++n) {
    Text word = ArgumentOf(commandLine, n);
    if (word.Empty()) return;
    switches.given = true;
    switches.passedOn.Append(" \"").Append(word).Append('"');
    if (!ReadSwitch(word, switches) && switches.wrong.Empty()) switches.wrong = word;
  }
}
