// The extraction run over the central directory. Entry names come from the archive and are
// untrusted: a name that would leave the target folder, or a joined path that does not fit
// the engine's 260-character buffer, is never handed to the engine and is reported like a
// failed write. Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#include "launcher/extract_run.h"

#include "archive/entry_path.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "launcher/names.h"
#include "launcher/progress.h"
#include "launcher/status_windows.h"
#include "launcher/system.h"

namespace {

class WindowDisplay final : public RunDisplay {
 public:
  void ShowProgress(const Text& labelText) override {
    SetWindowTextA(StatusLabel, labelText.c_str());
    UpdateWindow(StatusLabel);
  }
  void ShowMessage(const Text& message) override { ShowMessageBox(message, MB_OK); }
};

constexpr int16_t EscapeKey = 27;

int32_t ExtractCurrentEntry(const Text& archivePath, const Text& folder, const ZipSearchRec& rec) {
  char target[260];
  if (!IsSafeEntryName(rec.Name) || !JoinEntryPath(folder.c_str(), rec.Name, rec.Attr, target))
    return WriteError;
  // Read-only, hidden and system would stop the engine from replacing the file.
  if (IsFile(Text(target))) SetFileAttributesA(target, FILE_ATTRIBUTE_ARCHIVE);
  return ExtractEntry(archivePath.c_str(), target, rec.Attr, rec.LocalHeaderOffset, nullptr,
                      EscapeKey);
}

}  // namespace

void ExtractArchive(const Text& archivePath, const Text& targetFolder) {
  WindowDisplay display;
  ExtractArchive(archivePath, targetFolder, display);
}

void ExtractArchive(const Text& archivePath, const Text& targetFolder, RunDisplay& display) {
  Text folder = targetFolder;
  if (!folder.Empty() && folder.Last() != '\\') folder.Append('\\');
  if (!IsFile(archivePath)) {
    Text message("The specified file, ");
    message.Append(FileNameOf(archivePath)).Append(" is not found or not a ZIP file!");
    display.ShowMessage(message);
    return;
  }
  ZipSearchRec rec;
  uint16_t entryCount = 0;
  int32_t runCode = ZipFindFirst(archivePath.c_str(), rec, entryCount);
  uint16_t runningNumber = 0;
  while (runCode == 0) {
    ++runningNumber;
    display.ShowProgress(ProgressText(runningNumber, entryCount));
    int32_t result = ExtractCurrentEntry(archivePath, folder, rec);
    Text message;
    if (EntryMessage(result, rec.Method, rec.Name, message)) display.ShowMessage(message);
    runCode = EndsRun(result) ? RunStopped : ZipFindNext(rec);
  }
  ZipFindClose(rec);
  if (const char* message = FinalMessage(runCode)) display.ShowMessage(Text(message));
}
