// The folder zipper: files and empty folders of a folder, in name order, deflated, with the
// MS-DOS attributes and times the stub restores; tools/zip_write.h writes the archive.
// Tests: tests/unit/pack_make_test.cpp, tests/unit/pack_zip_write_test.cpp.
#include "tools/folder_zip.h"

#include "platform/platform.h"
#include "tools/host.h"
#include "tools/progress_bar.h"
#include "tools/zip_write.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An entry of the archive: a file, or a folder with nothing in it (a folder with content
// comes with its entries).
struct Item {
  fs::path path;
  bool isFolder;
};

// Everything below `folder` in name order; false with `error` set for what a package cannot
// hold or a folder that cannot be listed.
bool ListFolder(const std::string& folder, std::vector<fs::path>& items, std::string& error) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(NativePath(folder), ec);
       !ec && it != fs::end(it); it.increment(ec)) {
    std::string path = Utf8Path(it->path());
    // The system's own look: a Windows junction is a link as well.
    if (LookAt(path, false).kind == PathKind::Link) {
      error = path + " is a symbolic link (a package holds files and folders only)";
      return false;
    }
    if (!it->is_regular_file() && !it->is_directory()) {
      error = path + " is neither a file nor a folder";
      return false;
    }
    // Windows reads a backslash as a separator: a\b.txt would land as b.txt in a folder a.
    if (Utf8Path(it->path().filename()).find('\\') != std::string::npos) {
      error = path + " has a backslash in its name, which Windows reads as a "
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
  return true;
}

// The entries of `items` and the bytes of their files, for the progress bar.
std::vector<Item> EntriesOf(const std::vector<fs::path>& items, uint64_t& bytes) {
  std::vector<Item> entries;
  std::error_code ec;
  for (const fs::path& item : items) {
    bool isFolder = fs::is_directory(item, ec);
    if (isFolder && !fs::is_empty(item, ec)) continue;
    uintmax_t size = isFolder ? 0 : fs::file_size(item, ec);
    if (!ec) bytes += size;
    entries.push_back({item, isFolder});
  }
  return entries;
}

}  // namespace

bool ZipFolder(const std::string& folder, const std::string& zipPath, bool quiet,
               std::string& error) {
  std::vector<fs::path> items;
  if (!ListFolder(folder, items, error)) return false;
  uint64_t bytes = 0;
  std::vector<Item> entries = EntriesOf(items, bytes);
  ZipWriter zip(NativePath(zipPath));
  if (!zip.IsOpen()) {
    error = zip.Error();
    return false;
  }
  ProgressBar bar("zipping", entries.size(), bytes, quiet);
  uint64_t entriesDone = 0, bytesDone = 0, fileBytes = 0;
  for (const Item& item : entries) {
    // Slashes between the parts: a backslash in a name is refused above, so one here is the
    // separator of Windows.
    std::string name = Utf8Path(fs::relative(item.path, NativePath(folder)));
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string path = Utf8Path(item.path);
    uint32_t attributes = DosAttributesOf(path) | (item.isFolder ? FILE_ATTRIBUTE_DIRECTORY : 0u);
    std::time_t modified = ModificationTimeOf(path);
    bool added = item.isFolder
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
