// The two status windows (a frame of the system's dialog class with one static text, built
// at run time and only ever hidden) and the launcher's messages: each goes to the log, and
// into a box unless /S.
// Tests: tests/unit/launcher_win32_test.cpp (under Wine); the texts seen by a user: tests/e2e.
#pragma once

#include "launcher/text.h"

#include <windows.h>

// The static text of the extraction window; 0 until ShowExtractingWindow ran.
extern HWND StatusLabel;

// A length of the status windows' 96-dpi layout at `dpi`, rounded to the nearest pixel.
[[nodiscard]] int ScaledLength(int length, UINT dpi);
// The frame's top-left corner for a desktop rectangle: centred for a 250 by 75 frame at 96 dpi
// (scaled at other values), with the halves truncated.
[[nodiscard]] POINT StatusWindowPosition(const RECT& desktop, UINT dpi = 96);
// Turns the input method editors off for the whole process; called before its first window.
// No window of the launcher takes typed text, and each thread's first window would otherwise
// get an IME window of its own (under Wine that also starts COM). Only when user32 has loaded
// imm32: nothing is loaded for it.
void DisableInputMethods();
// "Copying Files..." in a frame centred on the desktop; returns the frame.
HWND ShowCopyingWindow();
// "Extracting, 0% complete"; returns the frame and sets StatusLabel.
HWND ShowExtractingWindow();
// Under /S the messages go to the log alone: nobody is there to click. Set once, before the
// stage runs; until then every message also shows its box.
void SetUnattended(bool unattended);
// MessageBoxA without owner, caption "Dialog"; returns the button code. The text also goes to
// the log, behind `logPrefix`; under /S it goes there alone, and the answer is IDOK.
int ShowMessageBox(const Text& text, UINT type, const char* logPrefix = "");
// The same for a UTF-8 text (one that carries an entry's UTF-8 name): MessageBoxW, caption
// "Dialog". A byte that is not UTF-8 shows as the replacement character.
int ShowUtf8MessageBox(const Text& text, UINT type);
// Shows `message` in the generic error box (caption "Application Error"; under /S only in the
// log) and ends the process with exit code 1.
[[noreturn]] void FailApplication(const Text& message);
