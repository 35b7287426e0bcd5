// Temporary files with their removal on a stopping signal. Tests: tests/unit/pack_*_test.cpp.
#include "tools/temp_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The paths a signal handler removes: fixed storage, since the handler may neither allocate
// nor take locks. A run holds at most a few temporary files at once.
constexpr int Slots = 8;
constexpr size_t LongestPath = 4096;
char PendingPaths[Slots][LongestPath];
volatile sig_atomic_t PendingUsed[Slots];

void RemovePendingAndStop(int signal) {
  for (int i = 0; i < Slots; ++i)
    if (PendingUsed[i]) unlink(PendingPaths[i]);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action = {};
    action.sa_handler = RemovePendingAndStop;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

int Register(const std::string& path) {
  if (path.size() >= LongestPath) return -1;
  InstallHandlers();
  for (int i = 0; i < Slots; ++i) {
    if (PendingUsed[i]) continue;
    std::memcpy(PendingPaths[i], path.c_str(), path.size() + 1);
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
  int fd = mkstemp(name.data());
  if (fd < 0) {
    error_ = "cannot make a temporary file " + pattern + ": " + std::strerror(errno);
    return;
  }
  close(fd);
  path_ = name;
  slot_ = Register(path_);
}

TempFile::TempFile(const char* purpose) {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  Make((folder / ("brodal-pack-" + std::string(purpose) + "-XXXXXX")).string());
}

TempFile TempFile::Beside(const std::string& path) {
  TempFile file;
  fs::path target(path);
  fs::path folder = target.parent_path();
  std::string name = "." + target.filename().string() + ".brodal-pack-XXXXXX";
  file.Make((folder.empty() ? fs::path(name) : folder / name).string());
  return file;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), error_(std::move(other.error_)), slot_(other.slot_) {
  other.path_.clear();
  other.slot_ = -1;
}

TempFile::~TempFile() {
  if (!path_.empty()) unlink(path_.c_str());
  Unregister(slot_);
}

bool TempFile::RenameTo(const std::string& path, std::string& error) {
  if (std::rename(path_.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  path_.clear();
  Unregister(slot_);
  slot_ = -1;
  return true;
}
