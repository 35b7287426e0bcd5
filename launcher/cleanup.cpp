// RunOnce registration and the REMOVE stage. Every failure of the delete is silent: what can
// be deleted is, the rest stays. Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#include "launcher/cleanup.h"

#include "launcher/links.h"
#include "launcher/names.h"
#include "launcher/status_windows.h"
#include "launcher/system.h"
#include "launcher/unattended.h"

#include <wchar.h>
#include <windows.h>

namespace {

const char RunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// Further tries of the delete, 100 ms apart, before a folder is left for the next start.
constexpr int RemoveRetries = 20;

// The walk's path in the platform's final form ("\\?\C:\..."), extended by each entry's name
// and given back; an entry whose path would not fit is left where it is.
constexpr DWORD WalkPathSize = 4096;
WCHAR WalkPath[WalkPathSize];
WCHAR WalkFinal[WalkPathSize];
// One find record serves the whole walk: each name is used before the next one is listed.
WIN32_FIND_DATAW Found;

bool IsDotName(const WCHAR* name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Opens the entry at WalkPath as itself, or fails when what opens is not that entry: Wine
// follows a link whatever it is asked, and the final path then names the link's target. Under
// Wine a link can therefore not be removed without its target, and stays.
HANDLE OpenEntry(DWORD access, DWORD& attributes) {
  HANDLE entry = CreateFileW(WalkPath, access | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
  if (entry == INVALID_HANDLE_VALUE) return entry;
  BY_HANDLE_FILE_INFORMATION info;
  if (FinalPathOf(entry, WalkFinal, WalkPathSize) && IsSameFinalPath(WalkFinal, WalkPath) &&
      GetFileInformationByHandle(entry, &info)) {
    attributes = info.dwFileAttributes;
    return entry;
  }
  CloseHandle(entry);
  return INVALID_HANDLE_VALUE;
}

void DeleteEntry(bool folder);

// Deletes what WalkPath, a folder, holds.
void DeleteContent() {
  size_t length = wcslen(WalkPath);
  if (length + 2 >= WalkPathSize) return;
  wcscpy(WalkPath + length, L"\\*");
  HANDLE search = FindFirstFileW(WalkPath, &Found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (IsDotName(Found.cFileName) || length + 1 + wcslen(Found.cFileName) >= WalkPathSize)
        continue;
      wcscpy(WalkPath + length + 1, Found.cFileName);
      DeleteEntry((Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(search, &Found));
    FindClose(search);
  }
  WalkPath[length] = 0;
}

// Deletes the file, the folder with its content, or the link at WalkPath, through a handle
// that was checked. A link is never entered, and its target keeps its attributes. A folder is
// looked at without delete access, which the listing and a process that stands in it do not
// share, and opened again, and checked again, once its content is gone.
void DeleteEntry(bool folder) {
  constexpr DWORD DeleteAccess = DELETE | FILE_WRITE_ATTRIBUTES;
  DWORD attributes = 0;
  HANDLE entry = OpenEntry(folder ? 0 : DeleteAccess, attributes);
  if (entry == INVALID_HANDLE_VALUE) return;
  if (folder) {
    CloseHandle(entry);
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
        FILE_ATTRIBUTE_DIRECTORY)
      DeleteContent();
    entry = OpenEntry(DeleteAccess, attributes);
    if (entry == INVALID_HANDLE_VALUE) return;
  }
  // The extraction applies the archive's attributes: a read-only file would keep itself and
  // every folder above it.
  constexpr DWORD Protection =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && (attributes & Protection) != 0) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(entry);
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
  // The folder is entered only as what its parent's final path and its own name say it is.
  Text trimmed = WithoutTrailingBackslashes(folder);
  if (FolderExists(trimmed) && FinalPathThroughFolder(trimmed, WalkPath, WalkPathSize))
    DeleteEntry(true);
}
