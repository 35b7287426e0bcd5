// The progress bar of make and extract: one line on standard error, redrawn in place, shown
// only when standard error is a terminal and not silenced with -q, so that logs and pipes get
// nothing of it. Tests: tests/unit/pack_command_line_test.cpp (under a pseudo-terminal).
#pragma once

#include <cstdint>
#include <string>

class ProgressBar {
 public:
  // `label` says what runs ("extracting"); the totals may be 0 when unknown.
  ProgressBar(const char* label, uint64_t totalEntries, uint64_t totalBytes, bool quiet);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws when the shown share or the entry count changes.
  void Show(uint64_t entries, uint64_t bytes);
  // Takes the bar off the line, so that the next message starts clean.
  void Clear();

 private:
  std::string label_;
  uint64_t totalEntries_, totalBytes_;
  bool active_;
  bool drawn_ = false;
  int lastPermille_ = -1;
  uint64_t lastEntries_ = 0;
};
