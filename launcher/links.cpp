// The link tests declared in links.h. Tests: tests/e2e (whole packages under Wine, with links
// made from Linux: the only links Wine has).
#include "launcher/links.h"

#include "launcher/names.h"

#include <windows.h>

Text FinalPathOf(HANDLE file) {
  char final[2 * MAX_PATH];
  DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, 0);
  return length == 0 || length >= sizeof final ? Text() : Text(final);
}

// Access 0 is refused by no sharing mode, so a file in use answers too.
Text FinalPathOf(const Text& path) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Text();
  Text final = FinalPathOf(file);
  CloseHandle(file);
  return final;
}

namespace {

// One base at a time is asked about many paths (every file of a tree): its final path is kept.
Text KnownBase;
Text KnownBaseFinal;

}  // namespace

bool IsReparsePoint(const Text& path) {
  DWORD attributes = GetFileAttributesA(WithoutTrailingBackslashes(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool LeadsThroughLink(const Text& base, const Text& path) {
  Text trimmedBase = WithoutTrailingBackslashes(base);
  Text existing = WithoutTrailingBackslashes(path);
  while (existing.Length() > trimmedBase.Length() &&
         GetFileAttributesA(existing.c_str()) == INVALID_FILE_ATTRIBUTES)
    existing = WithoutTrailingBackslashes(FolderPartOf(existing));
  if (existing.Length() <= trimmedBase.Length()) return false;
  if (!(KnownBase == trimmedBase) || KnownBaseFinal.Empty()) {
    KnownBaseFinal = FinalPathOf(trimmedBase);
    KnownBase = trimmedBase;
  }
  Text actual = FinalPathOf(existing);
  if (KnownBaseFinal.Empty() || actual.Empty()) return true;
  Text expected = KnownBaseFinal;
  expected.AppendN(existing.c_str() + trimmedBase.Length(), existing.Length() - trimmedBase.Length());
  return !IsSameFinalPath(expected, actual);
}
