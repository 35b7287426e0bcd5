// The folder zipper: files and empty folders of a folder, in name order, deflated, with the
// MS-DOS attributes and times the stub restores; tools/zip_write.h writes the archive.
// Tests: tests/unit/pack_make_test.cpp, tests/unit/pack_zip_write_test.cpp.
#include "tools/folder_zip.h"

#ifdef _WIN32
// brodal-pack.exe has no ZIP writer yet: a folder is zipped by the native brodal-pack.
bool ZipFolder(const std::string& folder, const std::string&, bool, std::string& error) {
  error = folder + " is a folder: brodal-pack.exe takes a ZIP archive only; zip the folder first "
                   "(or make the package with the Linux brodal-pack)";
  return false;
}
#else
#include "platform/platform.h"
#include "tools/engine_paths.h"
#include "tools/progress_bar.h"
#include "tools/zip_write.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The MS-DOS attribute byte of a file as the platform layer keeps it (read-only from the
// write permission, hidden, system and archive from the extended attribute). The layer is
// given the open file, so that neither a relative path nor a backslash in a name changes
// which file it reads.
uint8_t DosAttributes(const fs::path& path) {
  int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DWORD attributes = GetFileAttributesA(WinFormOf("/proc/self/fd/" + std::to_string(fd)).c_str());
  close(fd);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return static_cast<uint8_t>(attributes & 0x37);
}

std::time_t ModificationTime(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::time(nullptr);
  return info.st_mtime;
}

// An entry of the archive: a file, or a folder with nothing in it (a folder with content
// comes with its entries).
struct Item {
  fs::path path;
  bool folder;
};

}  // namespace

bool ZipFolder(const std::string& folder, const std::string& zipPath, bool quiet,
               std::string& error) {
  std::error_code ec;
  std::vector<fs::path> items;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_symlink()) {
      error = it->path().string() + " is a symbolic link (a package holds files and folders only)";
      return false;
    }
    if (!it->is_regular_file() && !it->is_directory()) {
      error = it->path().string() + " is neither a file nor a folder";
      return false;
    }
    // Windows reads a backslash as a separator: a\b.txt would land as b.txt in a folder a.
    if (it->path().filename().string().find('\\') != std::string::npos) {
      error = it->path().string() + " has a backslash in its name, which Windows reads as a "
                                    "folder separator; rename it";
      return false;
    }
    items.push_back(it->path());
  }
  if (ec) {
    error = "cannot list " + folder + ": " + ec.message();
    return false;
  }
  std::sort(items.begin(), items.end());

  std::vector<Item> entries;
  uint64_t bytes = 0;
  for (const fs::path& item : items) {
    bool folder = fs::is_directory(item, ec);
    if (folder && !fs::is_empty(item, ec)) continue;
    if (!folder) bytes += fs::file_size(item, ec);
    entries.push_back({item, folder});
  }
  ZipWriter zip(zipPath);
  if (!zip.IsOpen()) {
    error = zip.Error();
    return false;
  }
  ProgressBar bar("zipping", entries.size(), bytes, quiet);
  uint64_t entriesDone = 0, bytesDone = 0, fileBytes = 0;
  for (const Item& item : entries) {
    std::string name = fs::relative(item.path, folder).generic_string();
    uint32_t attributes = DosAttributes(item.path) | (item.folder ? FILE_ATTRIBUTE_DIRECTORY : 0u);
    std::time_t modified = ModificationTime(item.path);
    bool added = item.folder
                     ? zip.AddFolder(name + "/", attributes, modified)
                     : zip.AddFile(name, item.path, attributes, modified, [&](uint64_t read) {
                         fileBytes = read;
                         bar.Show(entriesDone, bytesDone + read);
                       });
    if (!added) {
      error = zip.Error();
      return false;
    }
    bytesDone += fileBytes;
    fileBytes = 0;
    bar.Show(++entriesDone, bytesDone);
  }
  if (!zip.Finish()) {
    error = zip.Error();
    return false;
  }
  return true;
}
#endif
