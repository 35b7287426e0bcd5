// The progress bar. Tests: tests/unit/pack_command_line_test.cpp.
#include "tools/progress_bar.h"

#include "tools/host.h"

#include <cstdio>

namespace {

// Show splits this number of cells between '#' and '-', so the text behind the bar keeps its place
// while it fills.
constexpr int BarWidth = 30;

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(const char* label, uint64_t totalEntries, uint64_t totalBytes, bool quiet)
    : label_(label),
      totalEntries_(totalEntries),
      totalBytes_(totalBytes),
      active_(!quiet && IsTerminal(stderr)) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Show(uint64_t entries, uint64_t bytes) {
  if (!active_) return;
  // The share of bytes where there are any, else of entries.
  uint64_t done = totalBytes_ > 0 ? bytes : entries;
  uint64_t total = totalBytes_ > 0 ? totalBytes_ : totalEntries_;
  // Integer thousandths: 1 of 3 gives 333, drawn as 9 cells and 33%. An unknown total counts as
  // full, and the cap at 1000 keeps the '-' count below from going negative.
  int permille = total == 0 ? 1000 : static_cast<int>(done >= total ? 1000 : done * 1000 / total);
  if (permille == lastPermille_ && entries == lastEntries_) return;
  lastPermille_ = permille;
  lastEntries_ = entries;
  int filled = permille * BarWidth / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(BarWidth - filled), '-');
  // The carriage return overwrites the old line, and the closing escape erases what a longer one
  // left behind.
  Print(stderr, "\r%s [%s] %3d%%  %llu/%llu entries  %s/%s\033[K", label_.c_str(),
        bar.c_str(), permille / 10, static_cast<unsigned long long>(entries),
        static_cast<unsigned long long>(totalEntries_), Megabytes(bytes).c_str(),
        Megabytes(totalBytes_).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Clear() {
  // Lets the destructor follow an explicit Clear, and keeps an inactive bar from writing escapes.
  if (!drawn_) return;
  PrintText(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
  // No real share is -1, so the next Show draws even with unchanged numbers.
  lastPermille_ = -1;
}
