// The installing stages: the copy stage (the package as the user started it) and the extract
// stage (the bare stub with the argument 123), with the folder climb and the cut of the
// package into the bare stub and its archive. Tests: tests/unit/launcher_win32_test.cpp and
// the end-to-end runs in tests/e2e.
#pragma once

#include "launcher/switches.h"
#include "launcher/text.h"

#include <cstdint>

// Asks, copies the package below <Windows>\TEMP\, cuts it, installs the clean-up runner and
// starts the extract stage. With `switches` given it passes them on, waits for the extract stage
// and removes the stage folder; the result is then the package's exit code.
int CopyStage(const Switches& switches);
// Extracts uztemp.zip of its own folder, asks, starts the setup program and registers the
// folders for removal; with 123 RD <folder> it only extracts. With `switches` given it waits
// for the program and removes the extraction folder; the result is then the exit code.
int ExtractStage(const Switches& switches);
// Writes folder\BRODAL.EXE (the stub's length of the package copy) and folder\uztemp.zip (the
// rest). Any failed open, read, write or close removes what was written and ends the process
// with "I/O error <code>".
void SplitPackage(const Text& folder, const Text& packageCopy);
