// The launcher's basic Windows queries.
// Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#include "launcher/system.h"

#include "launcher/command_line.h"
#include "launcher/names.h"

#include <windows.h>

Text WindowsFolder() {
  char buffer[257] = {};
  GetWindowsDirectoryA(buffer, 256);
  buffer[256] = 0;
  return Text(buffer);
}

Text TempFolder() {
  Text temp = WindowsFolder();
  temp.Append("\\Temp");
  return temp;
}

Text FullPathOf(const Text& path) {
  char full[MAX_PATH + 1] = {};
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return length == 0 || length >= MAX_PATH ? Text() : Text(full);
}

namespace {

// A name the folder search would read as a pattern, not as itself.
bool IsPattern(const Text& name) {
  for (const char* c = name.c_str(); *c != 0; ++c)
    if (*c == '*' || *c == '?' || *c == '<' || *c == '>' || *c == '"') return true;
  return false;
}

}  // namespace

Text StoredSpellingOf(const Text& path) {
  Text stored;
  bool looking = true;
  uint32_t start = 0;
  while (start < path.Length()) {
    uint32_t end = start;
    while (end < path.Length() && path[end] != '\\') ++end;
    Text name;
    name.AppendN(path.c_str() + start, end - start);
    // . and .. are no names: the folder search would answer with the folder or its parent.
    if (name == "." || name == "..") looking = false;
    // A drive, an empty part and everything behind the first part not found stay as given.
    if (looking && !name.Empty() && name.Last() != ':' && !IsPattern(name)) {
      Text query = stored;
      query.Append(name);
      WIN32_FIND_DATAA found;
      HANDLE search = FindFirstFileA(query.c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) FindClose(search);
      // Another length (a short name written out) could change which entry paths fit.
      looking = search != INVALID_HANDLE_VALUE && Text(found.cFileName).Length() == name.Length();
      if (looking) name = found.cFileName;
    }
    stored.Append(name);
    if (end < path.Length()) stored.Append('\\');
    start = end + 1;
  }
  return stored;
}

bool IsFile(const Text& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const Text& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CreateFolderPath(const Text& path) {
  if (path.Empty()) return;
  Text folder = path;
  if (folder.Last() == '\\') folder.Truncate(folder.Length() - 1);
  if (folder.Length() < 3 || FolderExists(folder)) return;
  CreateFolderPath(FolderPartOf(folder));
  CreateDirectoryA(folder.c_str(), nullptr);
}

Text Argument(uint32_t n) {
  if (n == 0) {
    char path[261] = {};
    GetModuleFileNameA(nullptr, path, 261);
    path[260] = 0;
    return Text(path);
  }
  return ArgumentOf(GetCommandLineA(), n);
}

