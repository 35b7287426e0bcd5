// What a package started with switches does beside its ordinary road: it writes a log, and it
// starts the next process with CreateProcessA and waits for it, so that a deployment tool sees
// the real outcome in the exit code. Tests: tests/e2e (whole packages under Wine).
#pragma once

#include "launcher/switches.h"
#include "launcher/text.h"

#include <windows.h>

// Chooses the log file of `switches` for `packageName` (/LOG=, else under /S
// <Windows>\TEMP\<base>.log); without them nothing is ever logged. Only a plain file with one
// name, reached through no link, is written. With `startLine` (the copy stage, which starts the
// run) the log is readied and its first line written: a /LOG= file is appended to, its folder
// made where missing; the default log is made new, a stale one of its own deleted first. The
// result is the message for a /LOG= file that cannot be written (under /S the default log takes
// its place), else empty.
[[nodiscard]] Text ChooseLog(const Switches& switches, const Text& packageName,
                             const Text* startLine);
// Appends the line `what` + `text` to the log, each control character escaped (AppendLogText).
// The log holds only paths, messages and codes.
void Log(const char* what, const Text& text);
// Starts `command` shown normally, in `folder` (null: this process's current folder), and waits
// for it while the thread's messages are served; with `wholeJob` it runs in a job object and
// the wait lasts until no process of the job is left (a setup program that starts the real
// installer and ends). False when it could not start (GetLastError tells why), else the first
// process's exit code in `exitCode`. Logs the start and the exit code.
bool RunAndWait(const Text& command, const char* folder, DWORD& exitCode, bool wholeJob = false);
