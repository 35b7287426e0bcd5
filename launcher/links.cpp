// The link tests declared in links.h. Tests: tests/e2e (whole packages under Wine, with links
// made from Linux: the only links Wine has) and tests/unit/launcher_win32_test.cpp.
#include "launcher/links.h"

#include "launcher/names.h"

#include <wchar.h>

namespace {

// Cuts trailing backslashes, but keeps the one of a drive's root ("C:\").
void TrimBackslashes(WCHAR* path) {
  size_t length = wcslen(path);
  while (length > 3 && path[length - 1] == L'\\') path[--length] = 0;
}

// One base at a time is asked about many paths (every entry of a run): its final path is kept.
WCHAR KnownBase[LinkPathSize];
WCHAR KnownBaseFinal[LinkPathSize];

}  // namespace

bool Widen(const Text& text, WCHAR* wide, DWORD size) {
  return MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, static_cast<int>(size)) != 0;
}

bool FinalPathOf(HANDLE file, WCHAR* final, DWORD size) {
  DWORD length = GetFinalPathNameByHandleW(file, final, size, 0);
  return length != 0 && length < size;
}

bool FinalPathOf(const WCHAR* path, WCHAR* final, DWORD size) {
  // Access 0 is refused by no sharing mode, so a file in use answers too.
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool resolved = FinalPathOf(file, final, size);
  CloseHandle(file);
  return resolved;
}

bool FinalPathThroughFolder(const Text& path, WCHAR* final, DWORD size) {
  WCHAR folder[LinkPathSize];
  if (!Widen(WithoutTrailingBackslashes(FolderPartOf(path)), folder, LinkPathSize) ||
      !FinalPathOf(folder, final, size))
    return false;
  size_t length = wcslen(final);
  if (length + 1 >= size) return false;
  final[length] = L'\\';
  return Widen(FileNameOf(path), final + length + 1, size - static_cast<DWORD>(length) - 1);
}

bool LeadsThroughLink(const WCHAR* base, const WCHAR* path) {
  WCHAR trimmedBase[LinkPathSize];
  WCHAR existing[LinkPathSize];
  if (wcslen(base) >= LinkPathSize || wcslen(path) >= LinkPathSize) return true;
  wcscpy(trimmedBase, base);
  wcscpy(existing, path);
  TrimBackslashes(trimmedBase);
  TrimBackslashes(existing);
  size_t baseLength = wcslen(trimmedBase);
  while (wcslen(existing) > baseLength && GetFileAttributesW(existing) == INVALID_FILE_ATTRIBUTES) {
    WCHAR* last = wcsrchr(existing, L'\\');
    if (last == nullptr) return true;
    *last = 0;
    TrimBackslashes(existing);
  }
  if (wcslen(existing) <= baseLength) return false;
  if (wcscmp(KnownBase, trimmedBase) != 0 || KnownBaseFinal[0] == 0) {
    if (!FinalPathOf(trimmedBase, KnownBaseFinal, LinkPathSize)) KnownBaseFinal[0] = 0;
    wcscpy(KnownBase, trimmedBase);
  }
  WCHAR actual[LinkPathSize];
  WCHAR expected[2 * LinkPathSize];
  if (KnownBaseFinal[0] == 0 || !FinalPathOf(existing, actual, LinkPathSize)) return true;
  wcscpy(expected, KnownBaseFinal);
  wcscat(expected, existing + baseLength);
  return !IsSameFinalPath(expected, actual);
}

bool LeadsThroughLink(const Text& base, const Text& path) {
  WCHAR wideBase[LinkPathSize];
  WCHAR widePath[LinkPathSize];
  return !Widen(base, wideBase, LinkPathSize) || !Widen(path, widePath, LinkPathSize) ||
         LeadsThroughLink(wideBase, widePath);
}
