// The copy and extract stages. Failed copies, attribute changes, folder creations, deletes
// and program starts are not reported: each shows up later where it matters (SplitPackage
// cannot open a copy that was not made; the run reports a missing archive).
// Tests: tests/unit/launcher_win32_test.cpp (under Wine) and tests/e2e.
#include "launcher/stages.h"

#include "launcher/cleanup.h"
#include "launcher/extract_run.h"
#include "launcher/links.h"
#include "launcher/names.h"
#include "launcher/settings.h"
#include "launcher/settings_block.h"
#include "launcher/status_windows.h"
#include "launcher/system.h"
#include "launcher/unattended.h"

#include <windows.h>

namespace {

Text Joined(const Text& first, const char* second) {
  Text joined = first;
  joined.Append(second);
  return joined;
}

[[noreturn]] void FailIo(DWORD code) {
  Text message("I/O error ");
  AppendDecimal(message, static_cast<int32_t>(code));
  FailApplication(message);
}

HANDLE CreateOutput(const Text& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) FailIo(GetLastError());
  return file;
}

void Close(HANDLE file) {
  if (!CloseHandle(file)) FailIo(GetLastError());
}

DWORD ReadBlock(HANDLE file, uint8_t* buffer, DWORD size) {
  DWORD read = 0;
  if (!ReadFile(file, buffer, size, &read, nullptr)) FailIo(GetLastError());
  return read;
}

// The files written are the same as with the one-byte copy of the stub part: blocks only
// save calls.
constexpr DWORD BlockSize = 10000;
uint8_t CopyBuffer[BlockSize];

void CopyStubPart(HANDLE package, HANDLE stub, uint32_t stubLength) {
  uint32_t left = stubLength;
  while (left > 0) {
    DWORD read = ReadBlock(package, CopyBuffer, left < BlockSize ? left : BlockSize);
    if (read == 0) return;  // a package shorter than a stub gives a short stub
    DWORD written = 0;
    if (!WriteFile(stub, CopyBuffer, read, &written, nullptr)) FailIo(GetLastError());
    if (written != read) FailIo(ERROR_DISK_FULL);
    left -= read;
  }
}

[[noreturn]] void FailFolder(const Text& folder, const char* why) {
  Text message("The folder ");
  message.Append(folder).Append(why);
  FailApplication(message);
}

// The stage folder is made anew by this stage. One of the same name, left by an earlier package
// or made by another user, is emptied with the clean-up's link-safe delete first; one reached
// through a link is refused, and so is one that cannot be emptied and made again (made by
// someone else in between, for instance).
void MakeStageFolder(const Text& stageFolder) {
  if (LeadsThroughLink(TempFolder(), stageFolder))
    FailFolder(stageFolder, " is reached through a link: nothing was copied.");
  DeleteTree(stageFolder);
  CreateFolderPath(FolderPartOf(stageFolder));
  if (!CreateDirectoryA(stageFolder.c_str(), nullptr))
    FailFolder(stageFolder, " cannot be emptied and made anew: nothing was copied.");
}

void CopyArchivePart(HANDLE package, HANDLE archive) {
  for (;;) {
    DWORD read = ReadBlock(package, CopyBuffer, BlockSize);
    if (read == 0) return;
    DWORD written = 0;
    if (!WriteFile(archive, CopyBuffer, read, &written, nullptr)) FailIo(GetLastError());
    if (written < read) return;
  }
}

// Starts the program in its own folder and waits for it: its exit code, or ExitProgramNotStarted
// after a box that names it and the reason.
int RunProgram(const Text& command, const Text& extractionFolder, const Text& program) {
  Text programFolder = FolderPartOf(Joined(extractionFolder, program.c_str()));
  DWORD exitCode = 0;
  if (!RunAndWait(command, programFolder.c_str(), exitCode)) {
    Text message(command);
    message.Append(" could not be started: error ");
    AppendDecimal(message, static_cast<int32_t>(GetLastError()));
    ShowMessageBox(message, MB_OK | MB_ICONERROR);
    return ExitProgramNotStarted;
  }
  return static_cast<int>(exitCode);
}

}  // namespace

void CreateFolderPath(const Text& path) {
  if (path.Empty()) return;
  Text folder = path;
  if (folder.Last() == '\\') folder.Truncate(folder.Length() - 1);
  if (folder.Length() < 3 || FolderExists(folder)) return;
  CreateFolderPath(FolderPartOf(folder));
  CreateDirectoryA(folder.c_str(), nullptr);
}

void SplitPackage(const Text& folder, const Text& packageCopy) {
  HANDLE package = CreateFileA(packageCopy.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (package == INVALID_HANDLE_VALUE) FailIo(GetLastError());
  uint32_t stubLength = StubLengthOf(StubLengthText());
  HANDLE stub = CreateOutput(Joined(folder, "\\BRODAL.EXE"));
  CopyStubPart(package, stub, stubLength);
  Close(stub);
  HANDLE archive = CreateOutput(Joined(folder, "\\uztemp.zip"));
  CopyArchivePart(package, archive);
  Close(archive);
  Close(package);
}

int CopyStage() {
  const Switches& switches = CommandSwitches;
  Text runSetting = RunSetting();
  if (!switches.unattended && !NoQuestions(runSetting) &&
      ShowMessageBox(Trimmed(PromptSetting()), MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return ExitCancelled;
  HWND window = ShowCopyingWindow();
  Text package = Argument(0);
  Text packageName = FileNameOf(package);
  Text windowsFolder = WindowsFolder();
  Text baseName = BaseNameOf(packageName);
  // "...exe" would make the stage folder <Windows>\TEMP\.., "COM1.exe" a device.
  if (!IsFolderName(baseName)) {
    Text message("The name ");
    message.Append(packageName).Append(" cannot name a folder: rename the package.");
    FailApplication(message);
  }
  Text stageFolder = Joined(windowsFolder, "\\TEMP\\");
  stageFolder.Append(baseName);
  MakeStageFolder(stageFolder);
  Text packageCopy = Joined(stageFolder, "\\");
  packageCopy.Append(packageName);
  CopyFileA(package.c_str(), packageCopy.c_str(), FALSE);
  SetFileAttributesA(packageCopy.c_str(), FILE_ATTRIBUTE_NORMAL);
  SplitPackage(stageFolder, packageCopy);
  ShowWindow(window, SW_HIDE);
  CopyFileA(Joined(stageFolder, "\\brodal.exe").c_str(),
            Joined(windowsFolder, "\\brodal_r.exe").c_str(), FALSE);
  Text command = ExtractStageCommand(stageFolder, packageName);
  if (!switches.given) {
    WinExec(command.c_str(), SW_SHOWNORMAL);
    return 0;
  }
  DWORD exitCode = 0;
  if (!RunAndWait(command.Append(switches.passedOn), nullptr, exitCode)) FailIo(GetLastError());
  // The extract stage ran from the stage folder; now nothing does.
  RemoveRegisteredFolder(stageFolder.Append('\\'));
  return static_cast<int>(exitCode);
}

int ExtractStage() {
  const Switches& switches = CommandSwitches;
  Text packageName = Argument(2);
  bool extractOnly = packageName == "RD";
  Text ownFolder = extractOnly ? Argument(3) : FolderPartOf(Argument(0));
  Text archivePath = Joined(ownFolder, "uztemp.zip");
  Text extractionFolder = ownFolder;
  Text targetSetting = TargetSetting();
  // /D= and /X= stand in for the target setting; the engine makes the folder.
  if (!switches.folder.Empty() || !Trimmed(targetSetting).Empty()) {
    Text expanded = switches.folder.Empty() ? ExpandTargetSetting(targetSetting, WindowsFolder())
                                            : switches.folder;
    // The folder that holds the archive goes at the next start of the system.
    RegisterFolderRemoval(CleanupValueName(archivePath), ownFolder);
    extractionFolder = expanded;
  }
  // Below the Temp folder a link on the way would take every entry elsewhere.
  Text fullFolder = FullPathOf(extractionFolder);
  if (MayRemoveFolder(fullFolder, WindowsFolder()) && LeadsThroughLink(TempFolder(), fullFolder))
    FailFolder(extractionFolder, " is reached through a link: nothing was extracted.");
  HWND window = ShowExtractingWindow();
  int outcome = ExtractArchive(archivePath, extractionFolder);
  ShowWindow(window, SW_HIDE);
  if (extractOnly || switches.extractOnly) return outcome;

  Text runSetting = RunSetting();
  Text program = ProgramToRun(runSetting);
  if (!IsFile(archivePath)) return ExitNotAllExtracted;
  // Waited for, a program whose files are missing is not started.
  if (switches.given && outcome != 0) return outcome;
  Text message("All files have been extracted to ");
  message.Append(extractionFolder);
  if (program.Empty()) {
    ShowMessageBox(message, MB_OK);
    return 0;
  }
  int answer = IDYES;
  if (!switches.unattended && !NoQuestions(runSetting)) {
    message.Append(", run ").Append(program).Append(" now?");
    answer = ShowMessageBox(message, MB_YESNO);
  }
  int exitCode = ExitCancelled;
  if (answer == IDYES) {
    RegisterFolderRemoval(CleanupValueName(extractionFolder), extractionFolder);
    Text command("\"");
    command.Append(extractionFolder).Append(program).Append('"');
    if (switches.given)
      exitCode = RunProgram(command, extractionFolder, program);
    else
      WinExec(command.c_str(), SW_SHOWNORMAL);
  }
  if (!packageName.Empty()) {
    DeleteFileA(archivePath.c_str());
    DeleteFileA(Joined(ownFolder, packageName.c_str()).c_str());
  }
  // The stage folder is removed by the copy stage, once this process has ended.
  if (switches.given && answer == IDYES && !(extractionFolder == ownFolder)) {
    // The engine's folder walk left this process standing in the folder of the last entry.
    SetCurrentDirectoryA(ownFolder.c_str());
    RemoveRegisteredFolder(extractionFolder);
  }
  return exitCode;
}
