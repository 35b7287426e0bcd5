// The command-line word cutter and the stage selection. Tests: launcher_logic_test.cpp.
#include "launcher/command_line.h"

namespace {

bool IsSeparator(char c) {
  uint8_t code = static_cast<uint8_t>(c);
  return code >= 1 && code <= 32;
}

// Appends `count` times `c` while the word has room.
void AppendUpTo(Text& word, char c, uint32_t count) {
  for (; count > 0 && word.Length() < MaxWordLength; --count) word.Append(c);
}

}  // namespace

Text CutWord(const char*& pos, bool backslashesEscape) {
  for (;;) {
    while (IsSeparator(*pos)) ++pos;
    if (pos[0] != '"' || pos[1] != '"') break;
    pos += 2;
  }
  Text word;
  bool quoted = false;
  while (*pos != 0 && (quoted || !IsSeparator(*pos))) {
    if (!quoted && word.Length() >= MaxWordLength) break;  // the rest starts the next word
    uint32_t backslashes = 0;
    while (backslashesEscape && pos[backslashes] == '\\') ++backslashes;
    if (backslashes > 0) {
      pos += backslashes;
      bool literalQuote = false;
      if (*pos == '"') {
        literalQuote = backslashes % 2 == 1;
        backslashes /= 2;
      }
      AppendUpTo(word, '\\', backslashes);
      if (literalQuote) AppendUpTo(word, *pos++, 1);
      continue;  // an even run leaves its quote to open or close the section
    }
    if (*pos == '"')
      quoted = !quoted;
    else
      AppendUpTo(word, *pos, 1);  // a full word passes over the rest of its quoted section
    ++pos;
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
