// Test hooks of the POSIX layer: the key state, the tick count, the notify window, and
// failures injected into reads and writes. Tests set them and call ResetPlatformHooks() after.
#pragma once

#include "win32.h"

#include <cstdint>

struct PlatformHooks {
  // Replaces GetAsyncKeyState; null gives "no key held".
  SHORT (*KeyState)(int key) = nullptr;
  // Replaces GetTickCount; null gives the monotonic clock in milliseconds.
  DWORD (*TickCount)() = nullptr;
  // Receives every SendMessageA; null answers 0.
  LRESULT (*WindowProc)(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = nullptr;
  // Called by PeekMessageA, so a test can re-enter the engine the way a window procedure would.
  void (*OnPump)() = nullptr;
  // The most bytes one ReadFile delivers when asked for `requested`; null delivers all.
  DWORD (*ReadCap)(DWORD requested) = nullptr;
  // Bytes that may still be written before writes fail short with ERROR_DISK_FULL; -1: no limit.
  int64_t WriteBudget = -1;
};

extern PlatformHooks Hooks;

void ResetPlatformHooks();
