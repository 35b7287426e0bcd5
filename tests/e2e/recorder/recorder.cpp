// The setup program of the end-to-end packages: records how it was started and ends.
// It appends three lines to the file named by BRODAL_E2E_RECORD (default C:\setup-record.txt):
//   cmdline=<GetCommandLineA>
//   cwd=<GetCurrentDirectoryA>
//   module=<GetModuleFileNameA>
// then sleeps BRODAL_E2E_SLEEP_MS milliseconds and ends with the exit code BRODAL_E2E_EXIT
// (both 0 when unset), so that a package that waits for it can be told from one that does not.
// With BRODAL_E2E_LINGER_MS it first starts a copy of itself that keeps running (and so keeps
// its program file in use) that long after it has ended, as a setup program's helper may.
// A GUI program, as a real setup program is: the stub's WinExec returns once it idles.
// Used by tests/e2e/run_e2e.py and scripts/demo.sh.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Number(const char* name) {
  char value[32] = {};
  GetEnvironmentVariableA(name, value, sizeof value);
  return std::atoi(value);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  if (std::strcmp(commandLine, "linger") == 0) {
    Sleep(static_cast<DWORD>(Number("BRODAL_E2E_LINGER_MS")));
    return 0;
  }
  char path[MAX_PATH] = "C:\\setup-record.txt";
  GetEnvironmentVariableA("BRODAL_E2E_RECORD", path, sizeof path);
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof cwd, cwd);
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, sizeof module);
  FILE* f = std::fopen(path, "a");
  if (!f) return 1;
  std::fprintf(f, "cmdline=%s\ncwd=%s\nmodule=%s\n", GetCommandLineA(), cwd, module);
  if (std::fclose(f) != 0) return 1;
  if (Number("BRODAL_E2E_LINGER_MS") > 0) {
    char line[MAX_PATH + 16];
    std::snprintf(line, sizeof line, "\"%s\" linger", module);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // The environment says how long; the record file stays untouched by the copy.
    SetEnvironmentVariableA("BRODAL_E2E_RECORD", "NUL");
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  Sleep(static_cast<DWORD>(Number("BRODAL_E2E_SLEEP_MS")));
  return Number("BRODAL_E2E_EXIT");
}
