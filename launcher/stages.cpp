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

// What the extract stage knows of its run.
struct ExtractionRun {
  Text packageName;          // argument 2: the package's file name, or RD
  bool extractOnly = false;  // 123 RD <folder>: nothing but the extraction
  Text ownFolder;            // the folder of uztemp.zip
  Text archivePath;
  Text extractionFolder;
  bool madeFolder = false;  // this run made the extraction folder
};

ExtractionRun FindOwnArchive() {
  ExtractionRun run;
  run.packageName = Argument(2);
  run.extractOnly = run.packageName == "RD";
  run.ownFolder = run.extractOnly ? Argument(3) : FolderPartOf(Argument(0));
  run.archivePath = Joined(run.ownFolder, "uztemp.zip");
  return run;
}

// /D= and /X= stand in for the target setting; without any the entries go beside the archive.
Text ChooseExtractionFolder(const ExtractionRun& run, const Switches& switches) {
  Text targetSetting = TargetSetting();
  if (switches.folder.Empty() && Trimmed(targetSetting).Empty()) return run.ownFolder;
  Text expanded = switches.folder.Empty() ? ExpandTargetSetting(targetSetting, WindowsFolder())
                                          : switches.folder;
  // The folder that holds the archive goes at the next start of the system.
  RegisterFolderRemoval(CleanupValueName(run.archivePath), run.ownFolder);
  return expanded;
}

// A link on the way would take every entry elsewhere: below the Temp folder, and at a
// drive's root, every user may make one.
void RefuseFolderBehindLink(const Text& extractionFolder) {
  Text fullFolder = FullPathOf(extractionFolder);
  Text linkBase = MayRemoveFolder(fullFolder, WindowsFolder()) ? TempFolder() : RootOf(fullFolder);
  if (!fullFolder.Empty() && LeadsThroughLink(linkBase, fullFolder))
    FailFolder(extractionFolder, " is reached through a link: nothing was extracted.");
}

// Only a folder this run makes may go with the run's clean-up: one that was there before
// holds what is not ours.
bool MakeExtractionFolder(const ExtractionRun& run) {
  return !(run.extractionFolder == run.ownFolder) && CreatePrivateFolderPath(run.extractionFolder);
}

int ExtractUnderWindow(const ExtractionRun& run) {
  HWND window = ShowExtractingWindow();
  int outcome = ExtractArchive(run.archivePath, run.extractionFolder);
  ShowWindow(window, SW_HIDE);
  if (outcome == ExitIoError) {
    Text line("The package ");
    Log("", line.Append(run.packageName).Append(" is incomplete or damaged."));
  }
  return outcome;
}

// What a failed run leaves is of no use: its own folder, and the extraction folder when the
// run made it, go at the next start of the system (with a switch, at once).
void RegisterFailedRun(const ExtractionRun& run) {
  RegisterFolderRemoval(CleanupValueName(run.archivePath), run.ownFolder);
  if (run.madeFolder)
    RegisterFolderRemoval(CleanupValueName(run.extractionFolder), run.extractionFolder);
}

// Files are missing: claiming success or starting the program would mislead the user. After
// Escape the run's two boxes have said it: the user cancelled, nothing failed.
void ReportFailedRun(const ExtractionRun& run, int outcome, const Text& program) {
  if (outcome != ExitCancelled)
    ShowMessageBox(ExtractionFailedText(run.extractionFolder, program), MB_OK | MB_ICONERROR);
  RegisterFailedRun(run);
}

Text ExtractedText(const ExtractionRun& run) {
  Text message("All files have been extracted to ");
  return message.Append(run.extractionFolder);
}

// Under /S, and when the run setting asks no questions, the program starts unasked.
bool AgreesToRun(const ExtractionRun& run, const Text& program, const Text& runSetting,
                 const Switches& switches) {
  if (switches.unattended || NoQuestions(runSetting)) return true;
  Text message = ExtractedText(run);
  message.Append(", run ").Append(program).Append(" now?");
  return ShowMessageBox(message, MB_YESNO) == IDYES;
}

// Registers the extraction folder for removal and starts the program. With switches the result
// is the program's exit code, waited for; without, the program is only started, and the result
// stays ExitCancelled, which a package without switches never reports.
int StartExtractedProgram(const ExtractionRun& run, const Text& programText,
                          const Switches& switches) {
  // With switches a folder that was there before the run is never registered.
  if (run.madeFolder || !switches.given || run.extractionFolder == run.ownFolder)
    RegisterFolderRemoval(CleanupValueName(run.extractionFolder), run.extractionFolder);
  Text programPath = run.extractionFolder;
  programPath.Append(ProgramPart(programText));
  Text command = ProgramCommand(programPath, ArgumentsPart(programText), switches.programWords);
  if (switches.given) return RunProgram(command, programPath);
  // The program starts in its own folder, not where the extraction's folder walk ended.
  SetCurrentDirectoryA(FolderPartOf(programPath).c_str());
  StartProgram(command, programPath);
  return ExitCancelled;
}

// The archive and the package copy have served.
void RemoveSpentFiles(const ExtractionRun& run) {
  if (run.packageName.Empty()) return;
  DeleteFileA(run.archivePath.c_str());
  DeleteFileA(Joined(run.ownFolder, run.packageName.c_str()).c_str());
}

void RemoveMadeFolder(const ExtractionRun& run) {
  if (!run.madeFolder) return;
  // The engine's folder walk left this process standing in the folder of the last entry.
  SetCurrentDirectoryA(run.ownFolder.c_str());
  RemoveRegisteredFolder(run.extractionFolder);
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
  ExtractionRun run = FindOwnArchive();
  run.extractionFolder = ChooseExtractionFolder(run, switches);
  RefuseFolderBehindLink(run.extractionFolder);
  run.madeFolder = MakeExtractionFolder(run);
  int outcome = ExtractUnderWindow(run);
  if (run.extractOnly || switches.extractOnly) return outcome;

  Text runSetting = RunSetting();
  Text programText = ProgramToRun(runSetting);
  Text program = ProgramPart(programText);
  if (!IsFile(run.archivePath)) {
    RegisterFailedRun(run);
    return ExitNotAllExtracted;
  }
  if (outcome == 0 && program.Empty()) {
    ShowMessageBox(ExtractedText(run), MB_OK);
    return 0;
  }
  if (outcome != 0) ReportFailedRun(run, outcome, program);
  bool startsProgram = outcome == 0 && AgreesToRun(run, program, runSetting, switches);
  int exitCode = outcome == 0 ? ExitCancelled : outcome;
  if (startsProgram) exitCode = StartExtractedProgram(run, programText, switches);
  RemoveSpentFiles(run);
  // The stage folder is removed by the copy stage, once this process has ended.
  if (switches.given && (startsProgram || outcome != 0)) RemoveMadeFolder(run);
  return exitCode;
}
