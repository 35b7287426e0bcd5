// Temporary files with their removal on a stopping signal. Tests: tests/unit/pack_*_test.cpp.
#include "tools/temp_files.h"

#include "tools/host.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The paths a stop removes: fixed storage, since a signal handler may neither allocate nor
// take locks. A run holds at most a few temporary files at once.
constexpr int Slots = 8;
constexpr size_t LongestPath = 4096;
char PendingPaths[Slots][LongestPath];
volatile sig_atomic_t PendingUsed[Slots];

void RemovePending() {
  for (int i = 0; i < Slots; ++i)
    if (PendingUsed[i]) RemoveFileNow(PendingPaths[i]);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  OnStop(RemovePending);
}

// Returns the slot taken, or -1 when the path and its terminator do not fit LongestPath or every
// slot is in use; such a file is still removed by its holder's destructor, but not on a stop.
int Register(const std::string& path) {
  if (path.size() >= LongestPath) return -1;
  InstallHandlers();
  for (int i = 0; i < Slots; ++i) {
    if (PendingUsed[i]) continue;
    std::memcpy(PendingPaths[i], path.c_str(), path.size() + 1);
    // Set after the copy, since RemovePending takes a set flag to mean a complete path.
    PendingUsed[i] = 1;
    return i;
  }
  return -1;
}

void Unregister(int slot) {
  if (slot >= 0) PendingUsed[slot] = 0;
}

}  // namespace

void TempFile::Make(const std::string& pattern) {
  std::string name = pattern;
  if (!MakeUniqueFile(name)) {
    error_ = "cannot make a temporary file " + pattern + ": " + LastFailureReason();
    return;
  }
  path_ = name;
  slot_ = Register(path_);
}

TempFile::TempFile(const char* purpose) {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  Make(Utf8Path(folder / ("brodal-pack-" + std::string(purpose) + "-XXXXXX")));
}

TempFile TempFile::Beside(const std::string& path) {
  TempFile file;
  fs::path target = NativePath(path);
  fs::path folder = target.parent_path();
  // For "out/a.exe" the pattern is "out/.a.exe.brodal-pack-XXXXXX"; a bare "a.exe" has no parent
  // and stays relative.
  fs::path name = NativePath("." + Utf8Path(target.filename()) + ".brodal-pack-XXXXXX");
  file.Make(Utf8Path(folder.empty() ? name : folder / name));
  return file;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), error_(std::move(other.error_)), slot_(other.slot_) {
  // A moved-from string may keep its text, so the path is cleared explicitly; otherwise both
  // destructors would remove the file and free the slot.
  other.path_.clear();
  other.slot_ = -1;
}

TempFile::~TempFile() {
  // Removed before the slot is freed, so that a stop in between still finds the path registered.
  if (!path_.empty()) RemoveFileNow(path_.c_str());
  Unregister(slot_);
}

bool TempFile::RenameTo(const std::string& path, std::string& error) {
  if (!RenameReplacing(path_, path)) {
    error = "cannot write " + path + ": " + LastFailureReason();
    return false;
  }
  path_.clear();
  Unregister(slot_);
  // The freed slot may go to another TempFile, whose registration this destructor would otherwise
  // clear.
  slot_ = -1;
  return true;
}
