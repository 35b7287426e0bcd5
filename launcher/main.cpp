// The stub's program entry: the command line selects the stage, the stage runs, the process
// ends with exit code 0 (the two fatal failures and a damaged package end it earlier with 1).
// With switches behind the package name, the exit code is the outcome of the whole run.
// Tests: tests/e2e (whole packages under Wine).
#include "launcher/cleanup.h"
#include "launcher/command_line.h"
#include "launcher/dll_search.h"
#include "launcher/links.h"
#include "launcher/names.h"
#include "launcher/stages.h"
#include "launcher/status_windows.h"
#include "launcher/system.h"
#include "launcher/unattended.h"

#include <windows.h>

// The constructors of the module-wide texts, in the list the linker gathers from .ctors:
// a -1 in front, a 0 at the end.
extern "C" void (*__CTOR_LIST__[])();

namespace {

// A /D= or /X= folder that is a link, or lies behind one, would take every file elsewhere.
bool LeadsThroughLink(const Text& folder) {
  Text full = FullPathOf(folder);
  return full.Empty() || LeadsThroughLink(RootOf(full), full);
}

// Under /S the list goes to the log, a line each, its tabs as spaces: nobody is there to click.
void LogSwitchList() {
  Text line;
  for (const char* c = SwitchList;; ++c) {
    if (*c != '\n' && *c != 0) {
      line.Append(*c == '\t' ? ' ' : *c);
      continue;
    }
    Log("", line);
    if (*c == 0) return;
    line = "";
  }
}

// The copy stage reads the switches behind the package name, the extract stage those behind
// 123 and the package name; the other forms take none.
int RunWithSwitches(Stage stage) {
  Switches switches;
  bool copy = stage == Stage::Copy;
  ReadSwitches(GetCommandLineA(), copy ? 1 : 3, switches);
  Text startLine = Argument(0);
  startLine.Append(switches.passedOn);
  SetUnattended(switches.unattended);
  Text logFailure = ChooseLog(switches, copy ? FileNameOf(Argument(0)) : Argument(2),
                              copy ? &startLine : nullptr);
  if (!logFailure.Empty()) ShowMessageBox(logFailure, MB_OK | MB_ICONWARNING);
  if (switches.help) {
    if (switches.unattended)
      LogSwitchList();
    else
      ShowMessageBox(Text(SwitchList), MB_OK);
    return 0;
  }
  if (switches.wrong.Empty() && !switches.folder.Empty() && LeadsThroughLink(switches.folder)) {
    switches.wrong = switches.extractOnly ? "/X=" : "/D=";
    switches.wrong.Append(switches.folder);
  }
  if (!switches.wrong.Empty()) {
    Text message("Invalid switch: ");
    ShowMessageBox(message.Append(switches.wrong), MB_OK | MB_ICONERROR);
    return ExitWrongCommandLine;
  }
  int exitCode = copy ? CopyStage(switches) : ExtractStage(switches);
  return switches.given ? exitCode : 0;
}

int RunStub() {
  LimitDllSearchToSystem();
  DisableInputMethods();
  Stage stage = SelectStage(Argument(1), Argument(2));
  switch (stage) {
    case Stage::Remove: RemoveStage(Argument(2)); break;
    case Stage::ExtractOnly: ExtractStage(Switches()); break;
    case Stage::Extract:
    case Stage::Copy: return RunWithSwitches(stage);
  }
  return 0;
}

void RunConstructors() {
  for (void (**constructor)() = __CTOR_LIST__ + 1; *constructor != nullptr; ++constructor)
    (*constructor)();
}

}  // namespace

// The stub's entry point, in place of the C run-time's start-up (linked with -nostartfiles):
// the stub takes its arguments from the system, keeps no thread-local data and has no use for
// the run-time's exception filter, floating-point set-up or exit handlers, whose code, unwind
// data and .CRT and .tls sections would take room from the image. Windows enters with the
// stack aligned to 4 bytes only, and with the x87 unit at 53 bits of precision: fninit sets
// the 64 bits that the run-time's start-up set and the percentage of the progress text needs
// (52 for 53 of 100).
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void StubStart() {
  asm volatile("fninit");
  RunConstructors();
  ExitProcess(static_cast<UINT>(RunStub()));
}
