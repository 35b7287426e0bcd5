// Names and command lines of the stages. Tests: tests/unit/launcher_logic_test.cpp.
#include "launcher/names.h"

#include "archive/entry_path.h"
#include "format/package_format.h"

#include <cstring>

namespace {

// A text shorter than the prefix ends the loop at its own terminator, which matches no prefix
// character, so nothing behind it is read.
bool StartsWith(const WCHAR* text, const char* prefix) {
  for (; *prefix != 0; ++prefix, ++text)
    if (*text != static_cast<WCHAR>(*prefix)) return false;
  return true;
}

// Where the place that a final path names begins: behind its "\\?\" prefix, and for a share
// ("\\?\UNC\server\...") at the backslash before the server, which stands for the "\\".
const WCHAR* PlaceOf(const WCHAR* finalPath) {
  // This test must come first, because a share's prefix also begins with "\\?\". Skipping 7
  // characters turns "\\?\UNC\srv\data" into "\srv\data"; a plain "\\srv\data" ends up equal, as
  // IsSameFinalPath skips the first of its two backslashes.
  if (StartsWith(finalPath, "\\\\?\\UNC\\")) return finalPath + 7;
  if (StartsWith(finalPath, "\\\\?\\")) return finalPath + 4;
  return finalPath;
}

// Letters beyond a to z stay as they are, so names that differ in the case of an accented letter
// count as different.
WCHAR UpperAscii(WCHAR c) { return c >= 'a' && c <= 'z' ? static_cast<WCHAR>(c - 32) : c; }

}  // namespace

Text FileNameOf(const Text& path) {
  Text name = path;
  name.EraseFront(static_cast<uint32_t>(path.LastSeparator() + 1));
  return name;
}

Text FolderPartOf(const Text& path) {
  Text folder = path;
  folder.Truncate(static_cast<uint32_t>(path.LastSeparator() + 1));
  return folder;
}

Text BaseNameOf(const Text& packageName) {
  Text base = packageName;
  base.Truncate(StageFolderNameLength(base.Length()));
  return base;
}

Text CleanupValueName(const Text& path) {
  Text folder = FolderPartOf(path);
  // Without this cut FileNameOf would find nothing behind the last backslash and return just
  // ".uni". With it, "C:\Temp\abc\x.exe" gives "C:\Temp\abc.uni" and then "abc.uni".
  if (folder.Last() == '\\') folder.Truncate(folder.Length() - 1);
  folder.Append(".uni");
  return FileNameOf(folder);
}

Text RunOnceData(const Text& windowsFolder, const Text& folder) {
  Text data("\"");
  data.Append(windowsFolder).Append("\\brodal_r.exe\" REMOVE \"").Append(folder).Append('"');
  return data;
}

Text ProgramCommand(const Text& programPath, const Text& arguments, const Text& addedWords) {
  Text command("\"");
  command.Append(programPath).Append('"');
  if (!arguments.Empty()) command.Append(' ').Append(arguments);
  if (!addedWords.Empty()) command.Append(' ').Append(addedWords);
  return command;
}

Text ExtractStageCommand(const Text& stageFolder, const Text& packageName) {
  Text command("\"");
  // RunStub reads 123 as argument 1 and the package name as argument 2, so the quotes keep a name
  // with spaces in one argument.
  command.Append(stageFolder).Append("\\brodal.exe\" 123 \"").Append(packageName).Append('"');
  return command;
}

bool MayRemoveFolder(const Text& fullPath, const Text& windowsFolder) {
  Text temp = windowsFolder;
  // The closing backslash keeps out neighbours such as C:\Windows\Temporary. The test compares
  // text only, so any ".." must be resolved before the call.
  temp.Append("\\Temp\\");
  temp = UpperCased(temp);
  Text path = UpperCased(fullPath);
  if (!path.StartsWith(temp.c_str())) return false;
  // A rest of nothing but backslashes is the Temp folder itself, whose whole content is not
  // ours to delete.
  for (uint32_t i = temp.Length(); i < path.Length(); ++i)
    if (path[i] != '\\') return true;
  return false;
}

Text WithoutTrailingBackslashes(const Text& path) {
  Text trimmed = path;
  while (trimmed.Length() > 3 && trimmed.Last() == '\\') trimmed.Truncate(trimmed.Length() - 1);
  return trimmed;
}

bool IsFolderName(const Text& name) {
  // Stays true when the loop never runs, so the same flag refuses an empty name.
  bool onlyDotsAndSpaces = true;
  for (uint32_t i = 0; i < name.Length(); ++i) {
    char c = name[i];
    // The cast keeps characters above 127 from counting as negative and so as control characters.
    // A zero character is refused by the first test, before strchr could match its terminator.
    if (static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr) return false;
    if (c != '.' && c != ' ') onlyDotsAndSpaces = false;
  }
  return !onlyDotsAndSpaces && !IsDeviceName(name.c_str(), name.Length());
}

bool IsSameFinalPath(const WCHAR* first, const WCHAR* second) {
  first = PlaceOf(first);
  second = PlaceOf(second);
  for (;;) {
    // Backslashes of a run after the first, and those at the end, count for nothing.
    while (*first == '\\' && (first[1] == '\\' || first[1] == 0)) ++first;
    while (*second == '\\' && (second[1] == '\\' || second[1] == 0)) ++second;
    // Each side now stands on a name character, the last backslash of a run or the end, so
    // "C:\a\\b\" and "c:\A\b" advance in step.
    if (UpperAscii(*first) != UpperAscii(*second)) return false;
    // The characters are equal here, so one terminator means both paths have ended.
    if (*first == 0) return true;
    ++first;
    ++second;
  }
}

Text RootOf(const Text& fullPath) {
  Text root = fullPath;
  uint32_t end = 3;
  if (fullPath[0] == '\\') {
    uint32_t backslashes = 0;
    // The loop stops just behind the fourth backslash: "\\srv\data\a" gives 11, the length of
    // "\\srv\data\". With fewer backslashes it runs to the end and keeps the whole text.
    for (end = 0; end < fullPath.Length() && backslashes < 4; ++end)
      if (fullPath[end] == '\\') ++backslashes;
  }
  root.Truncate(end);
  return root;
}

Text ExtractionFailedText(const Text& folder, const Text& program) {
  Text message("Extracting the files to ");
  message.Append(folder).Append(" failed.");
  if (!program.Empty()) message.Append(' ').Append(program).Append(" was not started.");
  return message;
}

void AppendDecimal(Text& text, int32_t value) {
  // Negating as unsigned also works for the lowest value, -2147483648, whose magnitude no int32_t
  // can hold; its ten digits just fill the buffer.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  if (value < 0) text.Append('-');
  char digits[10];
  uint32_t n = 0;
  // The body runs once even for 0, which gives "0". Digits come out lowest first, so they are
  // appended from the back.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) text.Append(digits[--n]);
}

void AppendLogText(Text& line, const char* text) {
  constexpr char Hex[] = "0123456789ABCDEF";
  for (const char* c = text; *c != 0; ++c) {
    unsigned char code = static_cast<unsigned char>(*c);
    if (code >= 32 && code != 127) {
      line.Append(*c);
      continue;
    }
    // A line feed, code 10, has the halves 0 and 10 and becomes "<0A>".
    const char escaped[] = {'<', Hex[code >> 4], Hex[code & 15], '>', 0};
    line.Append(escaped);
  }
}
