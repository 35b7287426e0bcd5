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

bool RunAndWait(const Text& command, const char* folder, DWORD& exitCode) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process;
  Text line = command;  // CreateProcessA may write into the command line it is given
  if (!CreateProcessA(nullptr, const_cast<char*>(line.c_str()), nullptr, nullptr, FALSE, 0,
                      nullptr, folder, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  Log("started ", command);
  // Served while waiting: a program that broadcasts a message would otherwise wait for this
  // process's hidden windows for ever.
  while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
         WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  Text code("exit code ");
  AppendDecimal(code, static_cast<int32_t>(exitCode));
  Log(code.Append(": ").c_str(), command);
  return true;
}
