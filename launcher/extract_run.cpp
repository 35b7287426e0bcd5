// The extraction run over the central directory. Entry names come from the archive and are
// untrusted: a name that would leave the target folder, or a joined path that does not fit
// the engine's 260-character buffer, is never handed to the engine and is reported like a
// failed write. A name the archive gives in UTF-8 goes to the engine in UTF-16, so that it is
// written as its author wrote it; a name not valid UTF-8 is refused the same way, and so is a
// name that names the archive being read. Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#include "launcher/extract_run.h"

#include "archive/entry_path.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "launcher/links.h"
#include "launcher/names.h"
#include "launcher/progress.h"
#include "launcher/status_windows.h"
#include "launcher/system.h"

#include <wchar.h>

namespace {

class WindowDisplay final : public RunDisplay {
 public:
  // The text changes at most once per percent; setting and repainting the same text again is
  // a round trip to the window system per entry that shows nothing new.
  void ShowProgress(const Text& labelText) override {
    if (shown_ && labelText == label_) return;
    shown_ = true;
    label_ = labelText;
    SetWindowTextA(StatusLabel, labelText.c_str());
    UpdateWindow(StatusLabel);
  }
  void ShowMessage(const Text& message) override { ShowMessageBox(message, MB_OK); }
  void ShowUtf8Message(const Text& message) override { ShowUtf8MessageBox(message, MB_OK); }
  void ShowEntryMessage(const char* name, const Text& message) override {
    Text prefix(name);
    ShowMessageBox(message, MB_OK, prefix.Append(": ").c_str());
  }

 private:
  bool shown_ = false;
  Text label_;
};

constexpr int16_t EscapeKey = 27;

// The Escape press that aborted an entry can still be queued as a key message; the message box
// that follows would take it and close before anyone could read "Aborted by user!".
void DiscardKeyMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
}

// The archive's volume and file index, which every name of it shares (another case, a short
// name, trailing dots, a link); kept for the run.
BY_HANDLE_FILE_INFORMATION ArchiveIdentity;
bool ArchiveIdentityKnown = false;

HANDLE OpenToIdentify(const char* path) {
  return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}
HANDLE OpenToIdentify(const WCHAR* path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// Writing over the archive while it is read would lose every later entry.
template <typename Char>
bool IsTheArchive(const Char* path) {
  if (!ArchiveIdentityKnown) return false;
  HANDLE file = OpenToIdentify(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION identity;
  bool same = GetFileInformationByHandle(file, &identity) &&
              identity.dwVolumeSerialNumber == ArchiveIdentity.dwVolumeSerialNumber &&
              identity.nFileIndexHigh == ArchiveIdentity.nFileIndexHigh &&
              identity.nFileIndexLow == ArchiveIdentity.nFileIndexLow;
  CloseHandle(file);
  return same;
}

DWORD AttributesOf(const char* path) { return GetFileAttributesA(path); }
DWORD AttributesOf(const WCHAR* path) { return GetFileAttributesW(path); }
void MarkArchive(const char* path) { SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE); }
void MarkArchive(const WCHAR* path) { SetFileAttributesW(path, FILE_ATTRIBUTE_ARCHIVE); }

// The run's folder in full, and the folders last found to lie on no link. Another user may
// plant a link in the folder while the run goes on; entries of one folder mostly follow each
// other, so each folder is looked at about once.
WCHAR RunFolder[LinkPathSize];
constexpr uint32_t CheckedCount = 16;
WCHAR CheckedFolders[CheckedCount][LinkPathSize];
uint32_t NextChecked = 0;

// A link at the target would have the entry written through it, or under Wine its target
// deleted with the file it replaces: it is refused as a link on the way is. Under Wine a file
// link carries no reparse-point attribute; its final path shows it.
bool IsLinkAt(const WCHAR* target) {
  WCHAR full[LinkPathSize];
  DWORD length = GetFullPathNameW(target, LinkPathSize, full, nullptr);
  if (length == 0 || length >= LinkPathSize) return true;
  return RunFolder[0] != 0 && LeadsThroughLink(RunFolder, full);
}
bool IsLinkAt(const char* target) {
  WCHAR wide[LinkPathSize];
  return MultiByteToWideChar(CP_ACP, 0, target, -1, wide, LinkPathSize) == 0 || IsLinkAt(wide);
}

// Readies a file already at the target: false when it is the archive being read, which must
// not be written over, or a link. Read-only, hidden and system would stop the engine from replacing it:
// it gets the archive attribute alone. One query tells a file from a folder or nothing, and a
// file that has exactly that attribute already needs no change.
template <typename Char>
bool PrepareTarget(const Char* target) {
  DWORD attributes = AttributesOf(target);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return true;
  if (IsTheArchive(target) || IsLinkAt(target)) return false;
  if (attributes != FILE_ATTRIBUTE_ARCHIVE) MarkArchive(target);
  return true;
}


void BeginWayChecks(const Text& folder) {
  WCHAR wide[LinkPathSize];
  DWORD length = 0;
  if (!folder.Empty() && Widen(folder, wide, LinkPathSize))
    length = GetFullPathNameW(wide, LinkPathSize, RunFolder, nullptr);
  if (length == 0 || length >= LinkPathSize) RunFolder[0] = 0;
  for (WCHAR* checked : CheckedFolders) checked[0] = 0;
}

// True when `folder` is a checked folder or lies above one.
bool IsChecked(const WCHAR* folder, size_t length) {
  for (const WCHAR* checked : CheckedFolders)
    if (wcsncmp(checked, folder, length) == 0 && (checked[length] == 0 || checked[length] == L'\\'))
      return true;
  return false;
}

// False when the folders on the way to `target` below the run's folder lead through a link, or
// cannot be told apart from one. Only the deepest folder that exists needs its final path
// looked at: a link above it would show there. A folder that does not exist yet is made by
// the engine, and looked at with the next entry in it.
bool IsOwnWay(const WCHAR* target) {
  if (RunFolder[0] == 0) return true;
  WCHAR folder[LinkPathSize];
  DWORD length = GetFullPathNameW(target, LinkPathSize, folder, nullptr);
  if (length == 0 || length >= LinkPathSize) return false;
  size_t runLength = wcslen(RunFolder);
  for (WCHAR* end = wcsrchr(folder, L'\\'); end != nullptr && static_cast<size_t>(end - folder) >= runLength;
       end = wcsrchr(folder, L'\\')) {
    *end = 0;
    size_t folderLength = static_cast<size_t>(end - folder);
    if (IsChecked(folder, folderLength)) return true;
    if (GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES) {
      if (LeadsThroughLink(RunFolder, folder)) return false;
      wcscpy(CheckedFolders[NextChecked], folder);
      NextChecked = (NextChecked + 1) % CheckedCount;
      return true;
    }
  }
  return true;
}

bool IsOwnWay(const char* target) {
  WCHAR wide[LinkPathSize];
  return MultiByteToWideChar(CP_ACP, 0, target, -1, wide, LinkPathSize) != 0 && IsOwnWay(wide);
}

// The target is readied only where something is there: the engine asks when its creation of
// the output finds the name taken, so a new file costs no look at a name that is not there.
bool TargetPrepared = false;

template <typename Char>
bool PrepareTakenTarget(const Char* target) {
  TargetPrepared = true;
  // Taken, yet nothing to be seen there: a link to nothing, which the creation would follow.
  if (AttributesOf(target) == INVALID_FILE_ATTRIBUTES) return false;
  return PrepareTarget(target);
}

// These results can come before the engine reached the target (the busy rule, the archive, the
// local header, the method, encryption, a path that does not fit); what the engine would have
// asked there is done now, so that a file at the path ends as if it had been readied first.
bool MayEndBeforeTheTarget(int32_t result) {
  return result == Busy || result == ReadError || result == StructureError ||
         result == Unsupported || result == Encrypted || result == WriteError;
}

int32_t ExtractWith(const char* archivePath, const char* target, const ZipSearchRec& rec) {
  return ExtractEntry(archivePath, target, rec.Attr, rec.LocalHeaderOffset, nullptr, EscapeKey);
}
int32_t ExtractWith(const char* archivePath, const WCHAR* target, const ZipSearchRec& rec) {
  return ExtractEntryW(archivePath, target, rec.Attr, rec.LocalHeaderOffset, nullptr, EscapeKey);
}

template <typename Char>
int32_t ExtractTo(const char* archivePath, const Char* target, const ZipSearchRec& rec) {
  TargetPrepared = false;
  int32_t result = ExtractWith(archivePath, target, rec);
  if (!TargetPrepared && MayEndBeforeTheTarget(result) && !PrepareTarget(target))
    result = WriteError;
  return result;
}

// The folder is text in the system's code page; the name is the archive's UTF-8.
int32_t ExtractUtf8Entry(const Text& archivePath, const Text& folder, const ZipSearchRec& rec) {
  WCHAR wideFolder[EntryPathSize];
  WCHAR target[EntryPathSize];
  if (!IsSafeEntryName(rec.Utf8Name) ||
      MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wideFolder, EntryPathSize) == 0 ||
      !JoinEntryPathW(wideFolder, rec.Utf8Name, rec.Attr, target))
    return WriteError;
  if (!IsOwnWay(target)) return WriteError;
  return ExtractTo(archivePath.c_str(), target, rec);
}

int32_t ExtractCurrentEntry(const Text& archivePath, const Text& folder, const ZipSearchRec& rec) {
  if (rec.Utf8Name[0] != '\0') return ExtractUtf8Entry(archivePath, folder, rec);
  char target[EntryPathSize];
  if (!IsSafeEntryName(rec.Name) || !JoinEntryPath(folder.c_str(), rec.Name, rec.Attr, target))
    return WriteError;
  if (!IsOwnWay(target)) return WriteError;
  return ExtractTo(archivePath.c_str(), target, rec);
}

}  // namespace

int ExtractArchive(const Text& archivePath, const Text& targetFolder) {
  WindowDisplay display;
  return ExtractArchive(archivePath, targetFolder, display);
}

int ExtractArchive(const Text& archivePath, const Text& targetFolder, RunDisplay& display) {
  // Every entry's calls name the folder: spelled as stored, Wine finds it without a search.
  Text folder = StoredSpellingOf(targetFolder);
  if (!folder.Empty() && folder.Last() != '\\') folder.Append('\\');
  if (!IsFile(archivePath)) {
    Text message("The specified file, ");
    message.Append(FileNameOf(archivePath)).Append(" is not found or not a ZIP file!");
    display.ShowMessage(message);
    return ExitNotAllExtracted;
  }
  ZipSearchRec rec;
  uint16_t entryCount = 0;
  int32_t runCode = ZipFindFirst(archivePath.c_str(), rec, entryCount);
  // For the Unicode Path fields of local headers, and to know the archive by its identity.
  HANDLE archive = CreateFileA(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ArchiveIdentityKnown = archive != INVALID_HANDLE_VALUE &&
                         GetFileInformationByHandle(archive, &ArchiveIdentity) != 0;
  BeginWayChecks(folder);
  uint16_t runningNumber = 0;
  int outcome = 0;
  BeginArchiveRun(archivePath.c_str());
  SetTakenTargetCheck(PrepareTakenTarget<char>, PrepareTakenTarget<WCHAR>);
  while (runCode == EntryReported) {
    ++runningNumber;
    display.ShowProgress(ProgressText(runningNumber, entryCount));
    ZipLocalUtf8Name(archive, rec);
    int32_t result = ExtractCurrentEntry(archivePath, folder, rec);
    if (result == Aborted) DiscardKeyMessages();
    bool utf8 = rec.Utf8Name[0] != '\0';
    Text message;
    if (EntryMessage(result, rec.Method, utf8 ? rec.Utf8Name : rec.Name, message)) {
      // Only the write error carries the name.
      if (utf8 && result == WriteError)
        display.ShowUtf8Message(message);
      else
        display.ShowEntryMessage(rec.Name, message);
    }
    if (result != Ok) outcome = result == Aborted ? ExitCancelled : ExitNotAllExtracted;
    runCode = EndsRun(result) ? RunStopped : ZipFindNext(rec);
  }
  SetTakenTargetCheck(nullptr, nullptr);
  EndArchiveRun();
  if (archive != INVALID_HANDLE_VALUE) CloseHandle(archive);
  ZipFindClose(rec);
  if (const char* message = FinalMessage(runCode)) {
    display.ShowMessage(Text(message));
    if (outcome == 0) outcome = ExitNotAllExtracted;
  }
  // A directory that ends before the count of its end record has lost entries on the way.
  if (outcome == 0 && runningNumber < entryCount) outcome = ExitNotAllExtracted;
  // Not one entry where the end record counts some, or no directory at all: the package is
  // incomplete (a download cut short) or damaged, not a run whose entries failed.
  if (runningNumber == 0 && (runCode != WalkEnded || entryCount > 0)) outcome = ExitIoError;
  return outcome;
}
