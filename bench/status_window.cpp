// The stub's extraction window alone: shown as the stub shows it, the queue drained once, then
// hidden. Under Wine this is the start of the window system (its display driver, the theme,
// the frame), which the stub cannot leave out and a console program never pays; wine_bench.py
// times it beside the stub and 7za. With "hold" it only attaches to the desktop and sleeps, so
// that the desktop stays up between runs as it does on Windows.
#include "launcher/status_windows.h"

#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "hold") == 0) {
    GetDesktopWindow();
    Sleep(INFINITE);
  }
  DisableInputMethods();
  HWND window = ShowExtractingWindow();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  ShowWindow(window, SW_HIDE);
  return 0;
}
