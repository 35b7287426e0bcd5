// RunOnce registration and the REMOVE stage. Every failure of the delete is silent: what can
// be deleted is, the rest stays. Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#include "launcher/cleanup.h"

#include "launcher/names.h"
#include "launcher/settings.h"
#include "launcher/system.h"
#include "launcher/unattended.h"

#include <windows.h>

namespace {

const char RunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Asked of the path without trailing backslashes: with one, the platform answers for the
// folder the link points to.
bool IsReparsePoint(const Text& path) {
  Text link = path;
  while (link.Length() > 3 && link.Last() == '\\') link.Truncate(link.Length() - 1);
  DWORD attributes = GetFileAttributesA(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// `path` names the folder and is extended for each entry, then given back unchanged, so a deep
// tree costs one find record per level rather than one path per level.
void DeleteTreeAt(Text& path) {
  if (!FolderExists(path)) return;
  if (IsReparsePoint(path)) {
    RemoveDirectoryA(path.c_str());
    return;
  }
  uint32_t folderLength = path.Length();
  path.Append("\\*.*");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      path.Truncate(folderLength);
      path.Append('\\').Append(found.cFileName);
      if (IsFile(path)) DeleteFileA(path.c_str());
      if (!IsDotName(found.cFileName) && FolderExists(path)) DeleteTreeAt(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  path.Truncate(folderLength);
  RemoveDirectoryA(path.c_str());
}

}  // namespace

void RegisterFolderRemoval(const Text& valueName, const Text& folder) {
  WriteRunOnceValue(valueName, RunOnceData(WindowsFolder(), folder));
}

void WriteRunOnceValue(const Text& valueName, const Text& data) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, RunOnceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  LONG written = RegSetValueExA(key, valueName.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(data.c_str()), data.Length() + 1);
  RegCloseKey(key);
  if (written == ERROR_SUCCESS) return;
  Text message("Failed to set data for '");
  message.Append(valueName).Append('\'');
  FailApplication(message);
}

void RemoveStage(const Text& folder) { RemoveTempFolder(folder); }

bool RemoveTempFolder(const Text& folder) {
  if (folder.Empty()) return true;
  char full[MAX_PATH + 1] = {};
  DWORD length = GetFullPathNameA(folder.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return true;
  Text fullPath(full);
  if (!MayRemoveFolder(fullPath, WindowsFolder())) return true;
  DeleteTree(fullPath);
  return !FolderExists(fullPath);
}

void RemoveRegisteredFolder(const Text& folder) {
  Text valueName = CleanupValueName(folder);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, RunOnceKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return;
  char data[Text::Capacity + 1];
  DWORD size = Text::Capacity;
  DWORD type = 0;
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data),
                       &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    data[size] = 0;
    // The stage folder's path comes back from the system in the case it is stored in.
    if (UpperCased(Text(data)) == UpperCased(RunOnceData(WindowsFolder(), folder))) {
      if (RemoveTempFolder(folder)) {
        RegDeleteValueA(key, valueName.c_str());
        // A folder outside the Temp folder keeps the program's files; only its idle value goes.
        if (!FolderExists(folder)) Log("cleaned up ", folder);
      } else {
        Log("left for the next start: ", folder);
      }
    }
  }
  RegCloseKey(key);
}

void DeleteTree(const Text& folder) {
  Text path = folder;
  DeleteTreeAt(path);
}
