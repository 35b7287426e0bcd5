// Where the stub takes its DLLs from. It runs elevated and starts from download folders, where
// anyone may leave a DLL (version.dll and the like) that the loader would otherwise take from
// the program's own folder before the system's copy. Tests: tests/e2e (dll_beside_the_package).
#pragma once

// Limits every later DLL search of the process to the system folder: SetDefaultDllDirectories
// where the system has it (looked up, so that older systems still start the stub), else
// SetDllDirectoryA("") at least takes the current folder out of the search. Called first at
// entry; the DLLs the stub imports are covered by its load configuration (dll_search.cpp).
void LimitDllSearchToSystem();
