// A DLL that an attacker would leave beside a package: when a process loads it, DllMain appends
// a line "<this DLL's path> <the program's path>" to C:\dll-marker.txt. The end-to-end tests
// put it into the download folder under the name of a DLL that programs load by name.
#include <windows.h>

namespace {

void AppendLine(HANDLE file, const char* text) {
  DWORD written = 0;
  WriteFile(file, text, lstrlenA(text), &written, nullptr);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char dll[MAX_PATH] = {};
  char program[MAX_PATH] = {};
  GetModuleFileNameA(self, dll, MAX_PATH);
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  HANDLE file = CreateFileA("C:\\dll-marker.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  AppendLine(file, dll);
  AppendLine(file, " ");
  AppendLine(file, program);
  AppendLine(file, "\r\n");
  CloseHandle(file);
  return TRUE;
}
