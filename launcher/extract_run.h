// The extraction run: every entry of one archive into one folder, with the share done in the
// status label and a message box for every result other than Ok. Returns nothing: the user
// hears of every failure, and the stage carries on in every case.
// Tests: tests/unit/launcher_win32_test.cpp (under Wine).
#pragma once

#include "launcher/text.h"

// Where the run's label texts and messages go; the stub uses StatusLabel and message boxes,
// tests record them.
class RunDisplay {
 public:
  virtual void ShowProgress(const Text& labelText) = 0;
  virtual void ShowMessage(const Text& message) = 0;
  // A message that carries an entry's UTF-8 name, in UTF-8.
  virtual void ShowUtf8Message(const Text& message) = 0;

 protected:
  ~RunDisplay() = default;
};

// Into StatusLabel and MB_OK boxes.
void ExtractArchive(const Text& archivePath, const Text& targetFolder);
void ExtractArchive(const Text& archivePath, const Text& targetFolder, RunDisplay& display);
