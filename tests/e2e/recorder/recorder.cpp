// The setup program of the end-to-end packages: records how it was started and ends.
// It appends three lines to the file named by BRODAL_E2E_RECORD (default C:\setup-record.txt):
//   cmdline=<GetCommandLineA>
//   cwd=<GetCurrentDirectoryA>
//   module=<GetModuleFileNameA>
// then sleeps BRODAL_E2E_SLEEP_MS milliseconds and ends with the exit code BRODAL_E2E_EXIT
// (both 0 when unset), so that a package that waits for it can be told from one that does not.
// With BRODAL_E2E_LINGER_MS it first starts a copy of itself that keeps running that long
// after it has ended, as a bootstrapper's real installer does; at its end the copy appends
// "readme.txt there" or "readme.txt gone" (the file beside it) to C:\linger-record.txt.
// With BRODAL_E2E_WAIT_FOR it ends only once that file exists.
// "hold <file> <ready> <release>" keeps <file> open without sharing its delete, from outside a
// package's run: it creates <ready> once the file is open, and ends once <release> exists.
// Built twice: as a GUI program, as a real setup program is (the stub's WinExec returns once
// it idles), and with BRODAL_CONSOLE_PROGRAM as a console program.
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

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void WaitFor(const char* path) {
  for (int i = 0; i < 3000 && !Exists(path); ++i) Sleep(20);
}

void Linger(const char* module) {
  Sleep(static_cast<DWORD>(Number("BRODAL_E2E_LINGER_MS")));
  char readme[MAX_PATH];
  std::snprintf(readme, sizeof readme, "%s", module);
  if (char* name = std::strrchr(readme, '\\')) std::snprintf(name + 1, 11, "readme.txt");
  FILE* f = std::fopen("C:\\linger-record.txt", "a");
  if (!f) return;
  std::fprintf(f, "readme.txt %s\n", Exists(readme) ? "there" : "gone");
  std::fclose(f);
}

int Record(const char* commandLine) {
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, sizeof module);
  if (std::strcmp(commandLine, "linger") == 0) {
    Linger(module);
    return 0;
  }
  char held[MAX_PATH], ready[MAX_PATH], release[MAX_PATH];
  if (std::sscanf(commandLine, "hold %259s %259s %259s", held, ready, release) == 3) {
    HANDLE file = CreateFileA(held, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FILE* f = std::fopen(ready, "w");
    if (file == INVALID_HANDLE_VALUE || !f) return 1;
    std::fclose(f);
    WaitFor(release);
    CloseHandle(file);
    return 0;
  }
  char path[MAX_PATH] = "C:\\setup-record.txt";
  GetEnvironmentVariableA("BRODAL_E2E_RECORD", path, sizeof path);
  char cwd[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof cwd, cwd);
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
  char waitFor[MAX_PATH] = {};
  if (GetEnvironmentVariableA("BRODAL_E2E_WAIT_FOR", waitFor, sizeof waitFor) > 0) WaitFor(waitFor);
  return Number("BRODAL_E2E_EXIT");
}

}  // namespace

#ifdef BRODAL_CONSOLE_PROGRAM
int main() {
  // The words behind the program's own, as WinMain gets them.
  const char* line = GetCommandLineA();
  bool quoted = false;
  while (*line != 0 && (quoted || (*line != ' ' && *line != '\t'))) quoted ^= *line++ == '"';
  while (*line == ' ' || *line == '\t') ++line;
  return Record(line);
}
#else
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) { return Record(commandLine); }
#endif
