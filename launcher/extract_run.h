// The extraction run: every entry of one archive into one folder, with the share done in the
// status label and a message box for every result other than Ok. The user hears of every
// failure, and the stage carries on in every case; the result says whether all went well.
// Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#pragma once

#include "launcher/switches.h"
#include "launcher/text.h"

// Where the run's label texts and messages go; the stub uses StatusLabel and message boxes,
// tests record them.
class RunDisplay {
 public:
  virtual void ShowProgress(const Text& labelText) = 0;
  virtual void ShowMessage(const Text& message) = 0;
  // A message that carries an entry's UTF-8 name, in UTF-8.
  virtual void ShowUtf8Message(const Text& message) = 0;
  // The message for a failed entry, `name` its Name.
  virtual void ShowEntryMessage(const char* /*name*/, const Text& message) { ShowMessage(message); }

 protected:
  ~RunDisplay() = default;
};

// Into StatusLabel and MB_OK boxes. The result is 0 when every entry was extracted (as many as
// the end record counts, at least); ExitIoError when not one entry could be read (no end
// record, a directory that cannot be walked, or none of the entries it counts); ExitCancelled
// after the abort key; else ExitNotAllExtracted.
int ExtractArchive(const Text& archivePath, const Text& targetFolder);
int ExtractArchive(const Text& archivePath, const Text& targetFolder, RunDisplay& display);
