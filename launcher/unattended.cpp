// The log and the waiting start of a package started with switches.
// Tests: tests/e2e (whole packages under Wine).
#include "launcher/unattended.h"

#include "launcher/links.h"
#include "launcher/names.h"
#include "launcher/system.h"

namespace {

Text LogPath;

// Opens the log `path` (`disposition` OPEN_EXISTING or CREATE_NEW) for `access` when it is a
// plain file with one name, reached through no link: its final path is its folder's final path
// followed by its name. A link or a second name, in a folder that every user may write, would
// lead the elevated stub's writes to another file. CREATE_NEW makes nothing where anything is,
// a link that points nowhere included.
HANDLE OpenOwnFile(const Text& path, DWORD disposition, DWORD access = GENERIC_WRITE) {
  HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  WCHAR expected[LinkPathSize];
  WCHAR actual[LinkPathSize];
  BY_HANDLE_FILE_INFORMATION info;
  constexpr DWORD NoPlainFile = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1 &&
      (info.dwFileAttributes & NoPlainFile) == 0 &&
      FinalPathThroughFolder(path, expected, LinkPathSize) &&
      FinalPathOf(file, actual, LinkPathSize) && IsSameFinalPath(expected, actual))
    return file;
  CloseHandle(file);
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

bool IsOwnFile(const Text& path, DWORD disposition) {
  HANDLE file = OpenOwnFile(path, disposition);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

Text DefaultLogPath(const Text& packageName) {
  Text path = WindowsFolder();
  path.Append("\\TEMP\\").Append(BaseNameOf(packageName)).Append(".log");
  return path;
}

// The default log of a new run is a new file: a stale one of its own goes first, deleted through
// the handle it was checked by (by its name, a link put in its place meanwhile would take its
// target with it under Wine); anything else at its name (a link, a file with a second name)
// stays untouched, and the run has no log.
bool MakeDefaultLog(const Text& path) {
  HANDLE stale = OpenOwnFile(path, OPEN_EXISTING, DELETE);
  if (stale != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO gone = {TRUE};
    SetFileInformationByHandle(stale, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(stale);
  }
  return IsOwnFile(path, CREATE_NEW);
}

}  // namespace

Text ChooseLog(const Switches& switches, const Text& packageName, const Text* startLine) {
  const Text& logFile = switches.logFile;
  Text failure;
  if (!logFile.Empty()) {
    if (startLine != nullptr) CreateFolderPath(FolderPartOf(logFile));
    // A /LOG= file of its own is appended to, never emptied.
    if (IsOwnFile(logFile, OPEN_EXISTING) ||
        (startLine != nullptr && GetLastError() == ERROR_FILE_NOT_FOUND &&
         IsOwnFile(logFile, CREATE_NEW))) {
      LogPath = logFile;
    } else if (startLine != nullptr) {
      failure = "The log ";
      failure.Append(logFile).Append(" cannot be written: error ");
      AppendDecimal(failure, static_cast<int32_t>(GetLastError()));
    }
  }
  // Under /S the default log stands in for a /LOG= file that cannot be written.
  if (LogPath.Empty() && switches.unattended) {
    Text path = DefaultLogPath(packageName);
    if (startLine == nullptr || MakeDefaultLog(path)) LogPath = path;
  }
  if (startLine != nullptr) Log("start ", *startLine);
  return failure;
}

void Log(const char* what, const Text& text) {
  if (LogPath.Empty()) return;
  HANDLE file = OpenOwnFile(LogPath, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return;
  Text line;
  AppendLogText(line, what);
  AppendLogText(line, text.c_str());
  line.Append("\r\n");
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, line.c_str(), line.Length(), &written, nullptr);
  CloseHandle(file);
}

namespace {

// Serves the thread's messages until `count` handles (0 or 1) are signalled or `ms` have
// passed: a program that broadcasts a message would otherwise wait for this process's hidden
// windows for ever.
void WaitServingMessages(DWORD count, const HANDLE* handles, DWORD ms) {
  while (MsgWaitForMultipleObjects(count, handles, FALSE, ms, QS_ALLINPUT) == WAIT_OBJECT_0 + count) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

DWORD ActiveProcessesOf(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr))
    return 0;
  return info.ActiveProcesses;
}

}  // namespace

bool RunAndWait(const Text& command, const char* folder, DWORD& exitCode, bool wholeJob) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process;
  Text line = command;  // CreateProcessA may write into the command line it is given
  if (!CreateProcessA(nullptr, const_cast<char*>(line.c_str()), nullptr, nullptr, FALSE,
                      wholeJob ? CREATE_SUSPENDED : 0, nullptr, folder, &startup, &process))
    return false;
  // Put in the job before its first instruction, so that every process it starts is in it too.
  // Where no job can be had (this stub runs in a job that allows none inside, as on Windows 7),
  // the first process is waited for alone.
  HANDLE job = wholeJob ? CreateJobObjectA(nullptr, nullptr) : nullptr;
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  if (wholeJob) ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  Log("started ", command);
  WaitServingMessages(1, &process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  if (job != nullptr) {
    while (ActiveProcessesOf(job) > 0) WaitServingMessages(0, nullptr, 50);
    CloseHandle(job);
  }
  Text code("exit code ");
  AppendDecimal(code, static_cast<int32_t>(exitCode));
  Log(code.Append(": ").c_str(), command);
  return true;
}
