// What a package started with switches does beside its ordinary road: it writes a log, and it
// starts the next process with CreateProcessA and waits for it, so that a deployment tool sees
// the real outcome in the exit code. Tests: tests/e2e (whole packages under Wine).
#pragma once

#include "launcher/switches.h"
#include "launcher/text.h"

#include <windows.h>

// The switches of this process's command line; empty for a stage started without any.
extern Switches CommandSwitches;

// Chooses the log file for `packageName` (/LOG=, else <Windows>\TEMP\<base>.log) when /S or
// /LOG= was given; without them nothing is ever logged.
void ChooseLog(const Text& packageName);
// Appends the line `what` + `text` to the log; `fresh` empties the file first. The log holds
// only paths, messages and codes. A file that is a link or has a second name is not written:
// it may be planted in a folder that everyone can write.
void Log(const char* what, const Text& text, bool fresh = false);
// Starts `command` shown normally, in `folder` (null: this process's current folder), and waits
// for it while the thread's messages are served; with `wholeJob` it runs in a job object and
// the wait lasts until no process of the job is left (a setup program that starts the real
// installer and ends). False when it could not start (GetLastError tells why), else the first
// process's exit code in `exitCode`. Logs the start and the exit code.
bool RunAndWait(const Text& command, const char* folder, DWORD& exitCode, bool wholeJob = false);
