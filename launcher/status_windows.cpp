// Status windows and message boxes. The launcher has no dialog resource and no window
// procedure: the frames are of the system's dialog class and paint only while the engine
// drains the message queue or a message box runs its loop.
// Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#include "launcher/status_windows.h"

#include "launcher/unattended.h"

HWND StatusLabel = nullptr;

namespace {

bool Unattended = false;

// Every message goes to the log first; true when it goes nowhere else (/S).
bool LoggedOnly(const Text& text, const char* logPrefix = "") {
  Log(logPrefix, text);
  return Unattended;
}

constexpr int FrameWidth = 250;
constexpr int FrameHeight = 75;

// The window's dots per inch: its monitor's under the manifest's per-monitor awareness
// (GetDpiForWindow, Windows 10 1607 and later). Below 96, and where the call is missing or the
// system scales the window itself, the layout is the 96-dpi one.
UINT DotsPerInchOf(HWND window) {
  using DpiForWindowCall = UINT(WINAPI*)(HWND);
  auto dpiFor = reinterpret_cast<DpiForWindowCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  UINT dpi = dpiFor != nullptr ? dpiFor(window) : 0;
  return dpi > 96 ? dpi : 96;
}

HWND ShowStatusWindow(const char* labelText, HWND& label) {
  HWND desktop = GetDesktopWindow();
  RECT area = {};
  GetWindowRect(desktop, &area);
  POINT at = StatusWindowPosition(area);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  // WS_BORDER alone: neither popup nor child, so the system gives the frame a title bar.
  HWND frame = CreateWindowExA(0, "#32770", "Dialog", WS_BORDER, at.x, at.y, FrameWidth,
                               FrameHeight, desktop, nullptr, instance, nullptr);
  // Only the frame knows its monitor; it is not shown yet, so it moves unseen.
  UINT dpi = DotsPerInchOf(frame);
  if (dpi != 96) {
    at = StatusWindowPosition(area, dpi);
    SetWindowPos(frame, nullptr, at.x, at.y, ScaledLength(FrameWidth, dpi),
                 ScaledLength(FrameHeight, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // As wide as the frame, so the border clips its right end.
  label = CreateWindowExA(0, "STATIC", labelText, WS_CHILD | WS_VISIBLE, ScaledLength(15, dpi),
                          ScaledLength(10, dpi), ScaledLength(250, dpi), ScaledLength(20, dpi),
                          frame, nullptr, instance, nullptr);
  ShowWindow(frame, SW_SHOWNORMAL);
  ShowWindow(label, SW_SHOWNORMAL);
  UpdateWindow(frame);
  return frame;
}

}  // namespace

void DisableInputMethods() {
  using DisableImeCall = BOOL(WINAPI*)(DWORD);
  HMODULE imm = GetModuleHandleA("imm32.dll");
  if (imm == nullptr) return;
  auto disable = reinterpret_cast<DisableImeCall>(
      reinterpret_cast<void*>(GetProcAddress(imm, "ImmDisableIME")));
  if (disable != nullptr) disable(static_cast<DWORD>(-1));  // -1: every thread of the process
}

int ScaledLength(int length, UINT dpi) { return MulDiv(length, static_cast<int>(dpi), 96); }

POINT StatusWindowPosition(const RECT& desktop, UINT dpi) {
  return POINT{desktop.right / 2 - ScaledLength(125, dpi),
               desktop.bottom / 2 - ScaledLength(25, dpi)};
}

HWND ShowCopyingWindow() {
  HWND label = nullptr;
  return ShowStatusWindow("Copying Files...", label);
}

HWND ShowExtractingWindow() { return ShowStatusWindow("Extracting, 0% complete", StatusLabel); }

void SetUnattended(bool unattended) { Unattended = unattended; }

int ShowMessageBox(const Text& text, UINT type, const char* logPrefix) {
  if (LoggedOnly(text, logPrefix)) return IDOK;
  return MessageBoxA(nullptr, text.c_str(), "Dialog", type);
}

int ShowUtf8MessageBox(const Text& text, UINT type) {
  if (LoggedOnly(text)) return IDOK;
  static WCHAR wide[Text::Capacity + 1];
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide, Text::Capacity + 1);
  return MessageBoxW(nullptr, wide, L"Dialog", type);
}

void FailApplication(const Text& message) {
  if (!LoggedOnly(message))
    MessageBoxA(nullptr, message.c_str(), "Application Error", MB_OK | MB_ICONERROR);
  ExitProcess(1);
}
