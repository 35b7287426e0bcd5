// The stub's program entry: the command line selects the stage, the stage runs, the process
// ends with exit code 0 (the two fatal failures end it earlier with 1).
// Tests: tests/e2e (whole packages under Wine).
#include "launcher/cleanup.h"
#include "launcher/command_line.h"
#include "launcher/stages.h"
#include "launcher/system.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  switch (SelectStage(Argument(1), Argument(2))) {
    case Stage::Remove: RemoveStage(Argument(2)); break;
    case Stage::Extract:
    case Stage::ExtractOnly: ExtractStage(); break;
    case Stage::Copy: CopyStage(); break;
  }
  return 0;
}
