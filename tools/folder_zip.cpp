// The folder zipper: files and empty folders of a folder, in name order, deflated, with the
// MS-DOS attributes and times the stub restores. Tests: tests/unit/pack_make_test.cpp.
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

#include <zip.h>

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

struct ZipProgress {
  ProgressBar& bar;
  uint64_t entries, bytes;
};

// libzip reports the share of its work done while it writes the archive.
void ShowZipProgress(zip_t*, double share, void* state) {
  auto* progress = static_cast<ZipProgress*>(state);
  progress->bar.Show(static_cast<uint64_t>(share * static_cast<double>(progress->entries)),
                     static_cast<uint64_t>(share * static_cast<double>(progress->bytes)));
}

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

  int code = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    error = "cannot create " + zipPath;
    return false;
  }
  auto fail = [&](const std::string& what) {
    error = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    return false;
  };
  for (const fs::path& item : items) {
    std::string name = fs::relative(item, folder).generic_string();
    zip_int64_t index = -1;
    if (fs::is_directory(item)) {
      if (!fs::is_empty(item)) continue;  // a folder with content comes with its entries
      index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_GUESS);
      if (index < 0) return fail("cannot add " + name);
    } else {
      zip_source_t* source = zip_source_file(archive, item.c_str(), 0, -1);
      if (source == nullptr) return fail("cannot read " + item.string());
      index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
      if (index < 0) {
        zip_source_free(source);
        return fail("cannot add " + name);
      }
      if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) < 0)
        return fail("cannot deflate " + name);
    }
    auto at = static_cast<zip_uint64_t>(index);
    uint32_t attributes =
        DosAttributes(item) | (fs::is_directory(item) ? FILE_ATTRIBUTE_DIRECTORY : 0u);
    if (zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, attributes) < 0 ||
        zip_file_set_mtime(archive, at, ModificationTime(item), 0) < 0)
      return fail("cannot set the attributes of " + name);
  }
  uint64_t bytes = 0;
  for (const fs::path& item : items)
    if (fs::is_regular_file(item, ec)) bytes += fs::file_size(item, ec);
  auto entries = static_cast<uint64_t>(zip_get_num_entries(archive, 0));
  ProgressBar bar("zipping", entries, bytes, quiet);
  ZipProgress progress{bar, entries, bytes};
  zip_register_progress_callback_with_state(archive, 0.001, ShowZipProgress, nullptr, &progress);
  if (zip_close(archive) < 0) return fail("cannot write " + zipPath);
  return true;
}
#endif
