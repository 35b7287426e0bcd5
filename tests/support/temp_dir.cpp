/*
 * Makes a uniquely named folder under the system's temporary path, gives out paths inside it in
 * native or Windows form, and deletes it on destruction. Native builds each path and Win converts
 * its result, so both name the same file. The destructor first leaves the folder, then makes its
 * contents writable, then removes it.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace testzip {

namespace {

void MakeWritable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Setting permissions follows a symlink, so changing one could alter a file outside the
    // folder.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

}  // namespace

std::string WinPath(const std::string& native) {
  std::string path = native;
  for (char& c : path)
    if (c == '/') c = '\\';
#ifndef _WIN32
  // With the slashes already turned, /tmp/a.zip becomes Z:\tmp\a.zip.
  path.insert(0, "Z:");
#endif
  return path;
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / ("brodal-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // An existing folder gives false, so a name already taken leads to another try.
    if (fs::create_directory(candidate, ec)) {
      root_ = candidate.string();
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The engine's folder walk may have left the current directory inside; Windows cannot
  // remove a folder that is some process's current directory.
  fs::current_path(fs::temp_directory_path(), ec);
  MakeWritable(root_);
  fs::remove_all(root_, ec);
}

std::string TempDir::Native(const std::string& relative) const {
  // Joining an empty path would add a trailing separator.
  if (relative.empty()) return root_;
  return (fs::path(root_) / fs::path(relative)).make_preferred().string();
}

std::string TempDir::Win(const std::string& relative) const { return WinPath(Native(relative)); }

std::string TempDir::Put(const std::string& relative, const Bytes& data) const {
  fs::path path = Native(relative);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  WriteFile(path.string(), data);
  return path.string();
}

}  // namespace testzip
