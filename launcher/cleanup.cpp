// RunOnce registration and the REMOVE stage. Every failure of the delete is silent: what can
// be deleted is, the rest stays. Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#include "launcher/cleanup.h"

#include "launcher/links.h"
#include "launcher/names.h"
#include "launcher/system.h"
#include "launcher/unattended.h"

#include <windows.h>

namespace {

const char RunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// Further tries of the delete, 100 ms apart, before a folder is left for the next start.
constexpr int RemoveRetries = 20;

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A file link is deleted as itself: DeleteFileA removes the link, not what it points to. A file
// that is reached through a link all the same is left alone: Wine shows a link to a file as a
// plain file, and deleting it there deletes what it points to.
bool MayDeleteFile(const Text& root, const Text& path, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !LeadsThroughLink(root, path);
}

// The extraction applies the archive's attributes: a read-only file would keep itself and
// every folder above it. A link is left as it is, so that its target keeps its attributes.
void ClearProtection(const Text& path, DWORD attributes) {
  constexpr DWORD Protection =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & Protection) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// `path` names the folder and is extended for each entry, then given back unchanged, so a deep
// tree costs one find record per level rather than one path per level. `root` is the folder
// the delete began with.
void DeleteTreeAt(Text& path, const Text& root) {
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
      if (IsFile(path) && MayDeleteFile(root, path, found.dwFileAttributes)) {
        ClearProtection(path, found.dwFileAttributes);
        DeleteFileA(path.c_str());
      }
      if (!IsDotName(found.cFileName) && FolderExists(path)) DeleteTreeAt(path, root);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  path.Truncate(folderLength);
  ClearProtection(path, GetFileAttributesA(path.c_str()));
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
  Text fullPath = FullPathOf(folder);
  if (fullPath.Empty() || !MayRemoveFolder(fullPath, WindowsFolder())) return true;
  // A link in a part above the folder would take the delete elsewhere: nothing is deleted.
  if (LeadsThroughLink(TempFolder(), FolderPartOf(WithoutTrailingBackslashes(fullPath))))
    return false;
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
      // A process that has just ended (a console program's console host under Wine) may
      // still hold the folder for a moment.
      bool removed = RemoveTempFolder(folder);
      for (int retry = 0; !removed && retry < RemoveRetries; ++retry) {
        Sleep(100);
        removed = RemoveTempFolder(folder);
      }
      if (removed) {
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
  DeleteTreeAt(path, folder);
}
