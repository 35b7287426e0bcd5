// The log and the waiting start of a package started with switches.
// Tests: tests/e2e (whole packages under Wine).
#include "launcher/unattended.h"

#include "launcher/names.h"
#include "launcher/system.h"

Switches CommandSwitches;

namespace {

Text LogPath;

}  // namespace

void ChooseLog(const Text& packageName) {
  if (!CommandSwitches.logFile.Empty()) {
    LogPath = CommandSwitches.logFile;
  } else if (CommandSwitches.unattended) {
    LogPath = WindowsFolder();
    LogPath.Append("\\TEMP\\").Append(BaseNameOf(packageName)).Append(".log");
  }
}

void Log(const char* what, const Text& text, bool fresh) {
  if (LogPath.Empty()) return;
  HANDLE file = CreateFileA(LogPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if (fresh) SetEndOfFile(file);
    SetFilePointer(file, 0, nullptr, FILE_END);
    Text line(what);
    line.Append(text).Append("\r\n");
    DWORD written = 0;
    WriteFile(file, line.c_str(), line.Length(), &written, nullptr);
  }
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
  // Where no job can be had (a job of ours that allows none inside), the first process is
  // waited for alone.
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
