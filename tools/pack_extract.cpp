// brodal-pack extract ARCHIVE DIR: every entry into DIR the way the stub's extraction run
// does it (the folder with its backslash + the entry's name, its attributes and header
// offset, no notify window and no abort key), with the run's safety: a name that would leave
// DIR or a path that does not fit is never written. Tests: tests/unit/pack_list_extract_test.cpp.
#include "tools/pack_extract.h"

#include "archive/entry_path.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "tools/engine_paths.h"
#include "tools/messages.h"
#include "tools/package.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The results after which the stub's run extracts nothing more.
bool EndsRun(int32_t result) {
  return result == ReadError || result == StructureError || result == Aborted || result == Busy;
}

bool IsFile(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Extracts the walk's current entry; prints a line for any outcome but Ok.
int32_t ExtractOne(const std::string& archive, const std::string& folder,
                   const ZipSearchRec& rec) {
  char target[EntryPathSize];
  if (!IsSafeEntryName(rec.Name)) {
    std::printf("%s: WriteError: refused, the name is absolute, names a drive or climbs out "
                "with ..\n", rec.Name);
    return WriteError;
  }
  if (!JoinEntryPath(folder.c_str(), rec.Name, rec.Attr, target)) {
    std::printf("%s: WriteError: refused, the path in the folder does not fit 259 characters\n",
                rec.Name);
    return WriteError;
  }
  // As the run does: clear read-only, hidden and system so that the file can be replaced.
  if (IsFile(target)) SetFileAttributesA(target, FILE_ATTRIBUTE_ARCHIVE);
  UnzipResult result =
      ExtractEntry(archive.c_str(), target, rec.Attr, rec.LocalHeaderOffset, nullptr, 0);
  if (result != Ok) std::printf("%s: %s\n", rec.Name, UnzipResultName(result).c_str());
  return result;
}

}  // namespace

int PackExtract(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: brodal-pack extract ARCHIVE DIR\n");
    return 2;
  }
  ArchiveSource source;
  std::string error;
  if (!source.Open(args[0], error)) {
    std::fprintf(stderr, "brodal-pack extract: %s\n", error.c_str());
    return 1;
  }
  // The engine takes Windows-form paths, and its folder walk changes the current folder, so
  // every path it gets is absolute.
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  std::string archive = WinFormOf(fs::absolute(source.Path(), ec).string());
  std::string folder = WinFormOf(fs::absolute(args[1], ec).string());

  ZipSearchRec rec;
  uint16_t entryCount = 0;
  int entries = 0, extracted = 0;
  int32_t code = ZipFindFirst(archive.c_str(), rec, entryCount);
  int32_t first = code;
  while (code == 0) {
    ++entries;
    int32_t result = ExtractOne(archive, folder, rec);
    if (result == Ok) ++extracted;
    if (EndsRun(result)) {
      std::printf("stopped: the stub ends its run at %s\n", UnzipResultName(result).c_str());
      break;
    }
    code = ZipFindNext(rec);
  }
  ZipFindClose(rec);
  fs::current_path(current, ec);
  if (first < 0) {
    std::fprintf(stderr, "brodal-pack extract: %s: %s\n", args[0].c_str(), WalkFailure(first));
    return 1;
  }
  std::printf("extracted %d of %d entries\n", extracted, entries);
  return extracted == entries && code == 1 ? 0 : 1;
}
