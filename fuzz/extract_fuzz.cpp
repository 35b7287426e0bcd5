// Fuzz target: ExtractEntry over every entry that the directory walk reports in arbitrary
// bytes taken as an archive, each into its own path in a temporary folder that is emptied
// after every input. Properties: every result is an UnzipResult; an entry that is not Ok
// leaves no file behind; nothing is written outside the folder (the targets are fixed names,
// not the archive's). Output is capped by the platform's write budget, so a stream that
// claims gigabytes ends as WriteError instead of filling the disk.
// Seeds and minimised crashers: fuzz/corpus/extract_fuzz/ (made by fuzz/make_seeds.py).
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "fuzz/fuzz_folder.h"
#include "platform/posix/hooks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int MostEntries = 64;
constexpr int64_t OutputBudget = 8 << 20;

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "extract_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& folder = fuzzfolder::Folder("extract_fuzz");
  const fs::path archive = folder / "a.zip";
  const fs::path out = folder / "out";
  FILE* f = std::fopen(archive.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    std::abort();
  std::error_code ec;
  fs::create_directory(out, ec);

  ZipSearchRec rec;
  uint16_t count = 0;
  int entries = 0;
  for (int32_t r = ZipFindFirst(archive.c_str(), rec, count);
       r == EntryReported && entries < MostEntries; r = ZipFindNext(rec), ++entries) {
    bool folder = (rec.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    fs::path target = out / ("e" + std::to_string(entries));
    std::string targetText = target.string() + (folder ? "\\" : "");
    Hooks.WriteBudget = OutputBudget;
    UnzipResult result = ExtractEntry(archive.c_str(), targetText.c_str(), rec.Attr,
                                      rec.LocalHeaderOffset, nullptr, 0);
    ResetPlatformHooks();
    Check(result == Busy || (result >= Ok && result <= Encrypted), "a result outside UnzipResult");
    if (result != Ok && !folder)
      Check(!fs::exists(target, ec), "a failed entry left its output behind");
  }
  ZipFindClose(rec);
  // The engine may have left the current folder inside the output.
  fuzzfolder::RestoreCurrentFolder();
  fuzzfolder::RemoveAll(out);
  return 0;
}
