// The command-line word cutter and the stage selection. Tests: launcher_logic_test.cpp.
#include "launcher/command_line.h"

namespace {

bool IsSeparator(char c) {
  uint8_t code = static_cast<uint8_t>(c);
  return code >= 1 && code <= 32;
}

}  // namespace

Text CutWord(const char*& pos) {
  for (;;) {
    while (IsSeparator(*pos)) ++pos;
    if (pos[0] != '"' || pos[1] != '"') break;
    pos += 2;
  }
  Text word;
  while (static_cast<uint8_t>(*pos) > 32 && word.Length() < MaxWordLength) {
    if (*pos != '"') {
      word.Append(*pos++);
      continue;
    }
    ++pos;
    while (*pos != 0 && *pos != '"') {
      if (word.Length() < MaxWordLength) word.Append(*pos);
      ++pos;
    }
    if (*pos == '"') ++pos;
  }
  return word;
}

Text ArgumentOf(const char* commandLine, uint32_t n) {
  const char* pos = commandLine;
  Text word = CutWord(pos);  // the program as it was started
  for (uint32_t i = 1; i <= n; ++i) {
    word = CutWord(pos);
    if (word.Empty()) return word;
  }
  return word;
}

Stage SelectStage(const Text& argument1, const Text& argument2) {
  if (UpperCased(argument1) == "REMOVE") return Stage::Remove;
  if (argument1 == "123") return argument2 == "RD" ? Stage::ExtractOnly : Stage::Extract;
  return Stage::Copy;
}
