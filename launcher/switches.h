// The package's switches, for administrators who roll packages out with deployment tools:
// /S (unattended), /D=<folder>, /X=<folder> (extract only), /LOG=<file> and /?, each one word
// of the command line, compared without ASCII case. A package started without any keeps its
// ordinary road. Pure logic: the caller hands in the command line.
// Tests: tests/unit/launcher_logic_test.cpp.
#pragma once

#include "launcher/text.h"

#include <cstdint>

// The package's exit codes beside the program's own. Only a package started with a switch
// reports them; without one it ends with 0, or with 1 after the generic error box.
enum ExitCode : int {
  ExitIoError = 1,  // also a package whose archive cannot be read at all
  ExitWrongCommandLine = 2,
  ExitCancelled = 3,
  ExitNotAllExtracted = 4,
  ExitProgramNotStarted = 5,
};

struct Switches {
  bool given = false;        // any switch at all: the stages wait and report exit codes
  bool unattended = false;   // /S
  bool help = false;         // /?
  bool extractOnly = false;  // /X=
  Text folder;               // of /D= or /X=, ending with a backslash
  Text logFile;              // of /LOG=
  Text passedOn;             // the command line from argument `first` on, as given
  Text wrong;                // the first word that is no valid switch, or empty
  Text programWords;         // everything behind "--", as given: added to the program's command
};

// Reads every word from argument `first` on into `switches`, cut as Windows programs cut their
// arguments, up to a word "--": the rest of the command line behind it, blanks at its ends
// dropped, is for the program. Only a word that starts with / is a switch; while there is
// none, the other words are ignored. Beside one, a word that is no switch, a switch without
// its value, a folder or file that is not absolute (X:\... or \\server\...) or holds a character
// no path holds, and a second folder switch are wrong; the first of them is kept, and the rest
// still read.
void ReadSwitches(const char* commandLine, uint32_t first, Switches& switches);
// The text of the /? box.
extern const char SwitchList[];
