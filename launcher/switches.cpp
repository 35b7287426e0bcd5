// The package's switches. Tests: tests/unit/launcher_logic_test.cpp.
#include "launcher/switches.h"

#include "launcher/command_line.h"

#include <cstring>

const char SwitchList[] =
    "/S\tunattended, log in <WINDIR>\\TEMP\\<name>.log\n"
    "/D=<folder>\textract there\n"
    "/X=<folder>\tonly extract there\n"
    "/LOG=<file>\tlog there\n"
    "/?\tthis list\n"
    "-- <words>\tadded to the program's command line\n"
    "Exit code: the program's; 1 I/O error, 2 wrong switch, 3 cancelled, "
    "4 not all extracted, 5 program not started";

namespace {

// Absolute (X:\... or \\server\...), and without a character that no Windows path holds: a
// quote left by a quoting mistake (\" before the closing quote) names no folder.
bool IsUsableAbsolutePath(const char* path) {
  for (const char* c = path; *c != 0; ++c)
    if (static_cast<uint8_t>(*c) < 32 || std::strchr("\"<>|*?", *c) != nullptr) return false;
  char letter = static_cast<char>(path[0] | 0x20);
  if (letter >= 'a' && letter <= 'z' && path[1] == ':' && path[2] == '\\') return true;
  return path[0] == '\\' && path[1] == '\\' && path[2] != 0;
}

// True when the word is a valid switch; fills what it sets.
bool ReadSwitch(const Text& word, Switches& switches) {
  Text upper = UpperCased(word);
  if (upper == "/S") return switches.unattended = true;
  if (upper == "/?") return switches.help = true;
  if (upper.StartsWith("/LOG=")) {
    const char* file = word.c_str() + 5;
    if (!IsUsableAbsolutePath(file)) return false;
    switches.logFile = file;
    return true;
  }
  bool extractOnly = upper.StartsWith("/X=");
  const char* folder = word.c_str() + 3;
  if (!extractOnly && !upper.StartsWith("/D=")) return false;
  if (!switches.folder.Empty() || !IsUsableAbsolutePath(folder)) return false;
  switches.folder = folder;
  if (switches.folder.Last() != '\\') switches.folder.Append('\\');
  switches.extractOnly = extractOnly;
  return true;
}

}  // namespace

void ReadSwitches(const char* commandLine, uint32_t first, Switches& switches) {
  const char* pos = commandLine;
  for (uint32_t n = 0; n < first; ++n)
    if (CutWord(pos).Empty()) return;
  switches.passedOn = pos;  // a word ends at a separator or the end
  for (;;) {
    Text word = CutWord(pos, true);
    if (word.Empty()) break;
    if (word == "--") {
      switches.programWords = Trimmed(Text(pos));
      break;
    }
    bool isSwitch = word[0] == '/';
    if (isSwitch) switches.given = true;
    if (!(isSwitch && ReadSwitch(word, switches)) && switches.wrong.Empty()) switches.wrong = word;
  }
  // Without a switch, other words are ignored; beside one, each is a mistake.
  if (!switches.given) switches.wrong = Text();
}
