// The copy and extract stages. Failed attribute changes, folder creations and deletes are not
// reported: each shows up later where it matters (SplitPackage cannot open a copy that was not
// made; the run reports a missing archive). A program that cannot start is reported.
// Tests: tests/unit/launcher_win32_test.cpp (under Wine) and tests/e2e.
#include "launcher/stages.h"

#include "launcher/cleanup.h"
#include "launcher/extract_run.h"
#include "launcher/links.h"
#include "launcher/names.h"
#include "launcher/private_folder.h"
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

// What the copy stage writes while it cuts the package: the folder of the parts, the package
// copy, and the files open (the copy, the stub, the archive).
const Text* CutFolder = nullptr;
const Text* CutPackageCopy = nullptr;
HANDLE CutFiles[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

void NoteCut(const Text& folder, const Text& packageCopy) {
  CutFolder = &folder;
  CutPackageCopy = &packageCopy;
}

// What the stage wrote is of no use after a failure and may fill a disk: it goes first.
[[noreturn]] void FailIo(DWORD code) {
  for (HANDLE file : CutFiles)
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (CutFolder != nullptr) {
    DeleteFileA(Joined(*CutFolder, "\\BRODAL.EXE").c_str());
    DeleteFileA(Joined(*CutFolder, "\\uztemp.zip").c_str());
    DeleteFileA(CutPackageCopy->c_str());
    RemoveDirectoryA(CutFolder->c_str());
  }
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

void Close(HANDLE& file) {
  BOOL closed = CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  if (!closed) FailIo(GetLastError());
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

// Moves what stands at `path` to the first free name of `path` + ".1", ".2" ... ".9999"; what
// cannot be moved stays.
void MoveAside(const Text& path) {
  WCHAR from[LinkPathSize];
  WCHAR to[LinkPathSize];
  if (!Widen(path, from, LinkPathSize) || GetFileAttributesW(from) == INVALID_FILE_ATTRIBUTES)
    return;
  for (int32_t n = 1; n <= 9999; ++n) {
    Text aside = path;
    aside.Append('.');
    AppendDecimal(aside, n);
    if (!Widen(aside, to, LinkPathSize)) return;
    if (MoveFileW(from, to)) return;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return;
  }
}

// The stage folder is made anew, private, by this stage. One of the same name, left by an
// earlier package or made by another user, may hold what is not ours (an earlier package's
// files, a user's own): it is moved aside with all it holds and registered for nothing. One
// reached through a link is refused, and so is one that cannot be moved aside or made again
// (made by someone else in between, for instance).
void MakeStageFolder(const Text& stageFolder) {
  if (LeadsThroughLink(TempFolder(), stageFolder))
    FailFolder(stageFolder, " is reached through a link: nothing was copied.");
  MoveAside(stageFolder);
  CreateFolderPath(FolderPartOf(stageFolder));
  if (!CreatePrivateFolder(stageFolder))
    FailFolder(stageFolder, " cannot be moved aside and made anew: nothing was copied.");
}

// What a failed run leaves is of no use: its own folder, and the extraction folder when the
// run made it, go at the next start of the system (with a switch, at once).
void RegisterFailedRun(const Text& archivePath, const Text& ownFolder,
                       const Text& extractionFolder, bool madeFolder) {
  RegisterFolderRemoval(CleanupValueName(archivePath), ownFolder);
  if (madeFolder) RegisterFolderRemoval(CleanupValueName(extractionFolder), extractionFolder);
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

// A box that names the program that could not be started and the reason.
void ShowNotStarted(const Text& program, DWORD code) {
  Text message(program);
  message.Append(" could not be started: error ");
  AppendDecimal(message, static_cast<int32_t>(code));
  char reason[256];
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     reason, sizeof reason, nullptr) != 0)
    message.Append(" (").Append(Trimmed(Text(reason))).Append(')');
  ShowMessageBox(message, MB_OK | MB_ICONERROR);
}

// Starts the program in its own folder and waits until it and every process it started have
// ended: its exit code, or ExitProgramNotStarted after a box that names it and the reason.
int RunProgram(const Text& command, const Text& programPath) {
  DWORD exitCode = 0;
  if (!RunAndWait(command, FolderPartOf(programPath).c_str(), exitCode, true)) {
    ShowNotStarted(programPath, GetLastError());
    return ExitProgramNotStarted;
  }
  return static_cast<int>(exitCode);
}

// Starts `command` shown normally, without waiting; a start that fails is told.
void StartProgram(const Text& command, const Text& program) {
  UINT started = WinExec(command.c_str(), SW_SHOWNORMAL);
  if (started <= 31) ShowNotStarted(program, started == 0 ? ERROR_NOT_ENOUGH_MEMORY : started);
}

// Stops the copy stage before anything is written when its stub length would cut the package
// anywhere but behind a whole stub: that would spoil the clean-up runner every package shares
// and leave nothing to extract.
void CheckStubLength(const Text& package) {
  WIN32_FILE_ATTRIBUTE_DATA file;
  DWORD size = 0;
  if (GetFileAttributesExA(package.c_str(), GetFileExInfoStandard, &file))
    size = file.nFileSizeHigh != 0 ? 0xFFFFFFFF : file.nFileSizeLow;
  Text lengthText = StubLengthText();
  if (StubLengthFits(lengthText, size)) return;
  Text message("The package is damaged (stub length ");
  message.Append(lengthText).Append("): nothing was copied.");
  FailApplication(message);
}

// The clean-up runner serves the pending clean-ups of every package: it is replaced only by a
// whole stub, copied under a new name beside it and then moved over it.
void InstallCleanupRunner(const Text& stub, const Text& windowsFolder) {
  char spare[MAX_PATH];
  if (GetTempFileNameA(windowsFolder.c_str(), "brd", 0, spare) == 0) return;
  if (!CopyFileA(stub.c_str(), spare, FALSE) ||
      !MoveFileExA(spare, Joined(windowsFolder, "\\brodal_r.exe").c_str(),
                   MOVEFILE_REPLACE_EXISTING))
    DeleteFileA(spare);
}

}  // namespace

void SplitPackage(const Text& folder, const Text& packageCopy) {
  NoteCut(folder, packageCopy);
  HANDLE& package = CutFiles[0];
  HANDLE& stub = CutFiles[1];
  HANDLE& archive = CutFiles[2];
  package = CreateFileA(packageCopy.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (package == INVALID_HANDLE_VALUE) FailIo(GetLastError());
  uint32_t stubLength = StubLengthOf(StubLengthText());
  stub = CreateOutput(Joined(folder, "\\BRODAL.EXE"));
  CopyStubPart(package, stub, stubLength);
  Close(stub);
  archive = CreateOutput(Joined(folder, "\\uztemp.zip"));
  CopyArchivePart(package, archive);
  Close(archive);
  Close(package);
}

int CopyStage(const Switches& switches) {
  Text package = Argument(0);
  Text runSetting = RunSetting();
  if (!switches.unattended && !NoQuestions(runSetting) &&
      ShowMessageBox(Trimmed(PromptSetting()), MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
    return ExitCancelled;
  HWND window = ShowCopyingWindow();
  Text packageName = FileNameOf(package);
  Text windowsFolder = WindowsFolder();
  Text baseName = BaseNameOf(packageName);
  // "...exe" would make the stage folder <Windows>\TEMP\.., "COM1.exe" a device.
  if (!IsFolderName(baseName)) {
    Text message("The name ");
    message.Append(packageName).Append(" cannot name a folder: rename the package.");
    FailApplication(message);
  }
  CheckStubLength(package);
  Text stageFolder = Joined(windowsFolder, "\\TEMP\\");
  stageFolder.Append(baseName);
  MakeStageFolder(stageFolder);
  Text packageCopy = Joined(stageFolder, "\\");
  packageCopy.Append(packageName);
  NoteCut(stageFolder, packageCopy);
  // A copy that the stage's own calls could not name again could not be removed either.
  if (packageCopy.Length() >= MAX_PATH) FailIo(ERROR_FILENAME_EXCED_RANGE);
  if (!CopyFileA(package.c_str(), packageCopy.c_str(), FALSE)) FailIo(GetLastError());
  SetFileAttributesA(packageCopy.c_str(), FILE_ATTRIBUTE_NORMAL);
  SplitPackage(stageFolder, packageCopy);
  ShowWindow(window, SW_HIDE);
  Text stub = Joined(stageFolder, "\\brodal.exe");
  InstallCleanupRunner(stub, windowsFolder);
  Text command = ExtractStageCommand(stageFolder, packageName);
  if (!switches.given) {
    StartProgram(command, stub);
    return 0;
  }
  DWORD exitCode = 0;
  if (!RunAndWait(command.Append(switches.passedOn), nullptr, exitCode)) FailIo(GetLastError());
  // The extract stage ran from the stage folder; now nothing does.
  RemoveRegisteredFolder(stageFolder.Append('\\'));
  return static_cast<int>(exitCode);
}

int ExtractStage(const Switches& switches) {
  Text packageName = Argument(2);
  bool extractOnly = packageName == "RD";
  Text ownFolder = extractOnly ? Argument(3) : FolderPartOf(Argument(0));
  Text archivePath = Joined(ownFolder, "uztemp.zip");
  Text extractionFolder = ownFolder;
  Text targetSetting = TargetSetting();
  // /D= and /X= stand in for the target setting.
  if (!switches.folder.Empty() || !Trimmed(targetSetting).Empty()) {
    Text expanded = switches.folder.Empty() ? ExpandTargetSetting(targetSetting, WindowsFolder())
                                            : switches.folder;
    // The folder that holds the archive goes at the next start of the system.
    RegisterFolderRemoval(CleanupValueName(archivePath), ownFolder);
    extractionFolder = expanded;
  }
  // A link on the way would take every entry elsewhere: below the Temp folder, and at a
  // drive's root, every user may make one.
  Text fullFolder = FullPathOf(extractionFolder);
  Text linkBase = MayRemoveFolder(fullFolder, WindowsFolder()) ? TempFolder() : RootOf(fullFolder);
  if (!fullFolder.Empty() && LeadsThroughLink(linkBase, fullFolder))
    FailFolder(extractionFolder, " is reached through a link: nothing was extracted.");
  // Only a folder this run makes may go with the run's clean-up: one that was there before
  // holds what is not ours.
  bool madeFolder = !(extractionFolder == ownFolder) && CreatePrivateFolderPath(extractionFolder);
  HWND window = ShowExtractingWindow();
  int outcome = ExtractArchive(archivePath, extractionFolder);
  ShowWindow(window, SW_HIDE);
  if (outcome == ExitIoError) {
    Text line("The package ");
    Log("", line.Append(packageName).Append(" is incomplete or damaged."));
  }
  if (extractOnly || switches.extractOnly) return outcome;

  Text runSetting = RunSetting();
  Text programText = ProgramToRun(runSetting);
  Text program = ProgramPart(programText);
  if (!IsFile(archivePath)) {
    RegisterFailedRun(archivePath, ownFolder, extractionFolder, madeFolder);
    return ExitNotAllExtracted;
  }
  int answer = IDNO;
  int exitCode = ExitCancelled;
  if (outcome == 0) {
    Text message("All files have been extracted to ");
    message.Append(extractionFolder);
    if (program.Empty()) {
      ShowMessageBox(message, MB_OK);
      return 0;
    }
    answer = IDYES;
    if (!switches.unattended && !NoQuestions(runSetting)) {
      message.Append(", run ").Append(program).Append(" now?");
      answer = ShowMessageBox(message, MB_YESNO);
    }
  } else {
    // Files are missing: claiming success or starting the program would mislead the user.
    // After Escape the run's two boxes have said it: the user cancelled, nothing failed.
    if (outcome != ExitCancelled)
      ShowMessageBox(ExtractionFailedText(extractionFolder, program), MB_OK | MB_ICONERROR);
    RegisterFailedRun(archivePath, ownFolder, extractionFolder, madeFolder);
    exitCode = outcome;
  }
  if (answer == IDYES) {
    // With switches a folder that was there before the run is never registered.
    if (madeFolder || !switches.given || extractionFolder == ownFolder)
      RegisterFolderRemoval(CleanupValueName(extractionFolder), extractionFolder);
    Text programPath = extractionFolder;
    programPath.Append(program);
    Text command = ProgramCommand(programPath, ArgumentsPart(programText), switches.programWords);
    if (switches.given) {
      exitCode = RunProgram(command, programPath);
    } else {
      // The program starts in its own folder, not where the extraction's folder walk ended.
      SetCurrentDirectoryA(FolderPartOf(programPath).c_str());
      StartProgram(command, programPath);
    }
  }
  if (!packageName.Empty()) {
    DeleteFileA(archivePath.c_str());
    DeleteFileA(Joined(ownFolder, packageName.c_str()).c_str());
  }
  // The stage folder is removed by the copy stage, once this process has ended.
  if (switches.given && (answer == IDYES || outcome != 0) && madeFolder) {
    // The engine's folder walk left this process standing in the folder of the last entry.
    SetCurrentDirectoryA(ownFolder.c_str());
    RemoveRegisteredFolder(extractionFolder);
  }
  return exitCode;
}
