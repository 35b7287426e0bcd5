// Texts of the extraction run. Tests: tests/unit/launcher_logic_test.cpp.
#include "launcher/progress.h"

#include "archive/zip_read.h"
#include "launcher/names.h"

// The quotient is rounded to the x87 unit's 64 bits, which gives 52 for 53 of 100: the stub's
// entry point sets that precision for the whole process (a Windows process starts at 53).
uint16_t Percentage(uint16_t runningNumber, uint16_t entryCount) {
  if (entryCount == 0) return 0;
  long double share = static_cast<long double>(runningNumber) / entryCount;
  return static_cast<uint16_t>(static_cast<int32_t>(share * 100));
}

Text ProgressText(uint16_t runningNumber, uint16_t entryCount) {
  Text text("Extracting, ");
  AppendDecimal(text, Percentage(runningNumber, entryCount));
  text.Append("% complete");
  return text;
}

bool EntryMessage(int32_t result, uint16_t method, const char* name, Text& message) {
  switch (result) {
    case CrcError: message = "CRC-Error!"; return true;
    case WriteError: message = "Write error! on "; message.Append(name); return true;
    case ReadError: message = "Read error!"; return true;
    case StructureError: message = "Error in Zip file structure!"; return true;
    case Aborted: message = "Aborted by user!"; return true;
    case Unsupported:
      message = method > 8 ? "Unknown pack method!" : "ZIP Format not supported!";
      return true;
    case Encrypted: message = "File encrypted, skipped!"; return true;
    case Busy: message = "DLL already in use, try later or use pkunzip!"; return true;
    default: return false;
  }
}

bool EndsRun(int32_t result) {
  return result == ReadError || result == StructureError || result == Aborted || result == Busy;
}

const char* FinalMessage(int32_t runCode) {
  switch (runCode) {
    case RunStopped: return "Unzipping aborted!";
    case WalkRefused: return "Error in Zip file structure!";
    case ArchiveUnreadable: return "Error reading Zipfile!";
    default: return nullptr;
  }
}
