// The temporary folder of one fuzzing process and the current folder it must give back.
//
// The folder is made below $TMPDIR (or /tmp) with an absolute path, so that several campaigns
// at once and a relative TMPDIR both work, and it goes with everything in it when the process
// ends. The engine changes the current folder when it makes an entry's folders; libFuzzer
// opens seed files and writes crash files by relative paths, so each input gives the folder
// back that the process started in.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fuzzfolder {

namespace fs = std::filesystem;

// Grants the owner every right below `path` first: the engine may leave read-only folders.
inline void RemoveAll(const fs::path& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

inline const fs::path& StartFolder() {
  static const fs::path start = fs::current_path();
  return start;
}

// The process's folder, named after the target; made at the first call.
inline const fs::path& Folder(const char* target) {
  static fs::path folder;
  if (folder.empty()) {
    StartFolder();
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
      std::fprintf(stderr, "%s: no temporary folder: TMPDIR is not a folder\n", target);
      std::abort();
    }
    std::string pattern = (fs::absolute(base) / (std::string(target) + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    std::atexit([] { RemoveAll(folder); });
  }
  return folder;
}

inline void RestoreCurrentFolder() {
  std::error_code ec;
  fs::current_path(StartFolder(), ec);
}

// The engine's form of a path: the drive that stands for the root, backslashes.
inline std::string WinPath(const fs::path& native) {
  std::string out = "Z:" + native.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace fuzzfolder
