// brodal-pack extract ARCHIVE DIR: every entry into DIR the way the stub's extraction run
// does it (the folder with its backslash + the entry's name, its attributes and header
// offset, no notify window and no abort key), with the run's safety: a name that would leave
// DIR or a path that does not fit is never written. Tests: tests/unit/pack_list_extract_test.cpp.
#include "tools/pack_extract.h"

#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "tools/archive_check.h"
#include "tools/command_line.h"
#include "tools/host.h"
#include "tools/messages.h"
#include "tools/package.h"
#include "tools/progress_bar.h"
#include "tools/stub_names.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char Command[] = "extract";
constexpr char Usage[] =
    "usage: brodal-pack extract [OPTIONS] ARCHIVE DIR\n"
    "  extract every entry into DIR as the stub does; one line per entry that is not Ok\n"
    "  (NAME: RESULT); a name that would leave DIR or a path that does not fit 259 characters\n"
    "  is refused as the stub refuses it (WriteError). ARCHIVE is a ZIP archive or a package.\n"
    "  Each file gets the name the stub creates (see list), in UTF-8.\n"
    "options:\n"
    "  -q, --quiet  no progress bar (there is none either when standard error is no terminal)\n"
    "  -h, --help   this text\n";

const std::vector<OptionRule> Options = {{"quiet", 'q', false}};

// The results after which the stub's run extracts nothing more.
bool EndsRun(int32_t result) {
  return result == ReadError || result == StructureError || result == Aborted || result == Busy;
}

// Why a write below `folder` failed, when the system tells: the engine's last failed call
// (the engine removes a partial file, so the room it took is free again afterwards), or the
// file system itself.
std::string WriteFailureReason(const std::string& folder) {
  DWORD lastError = GetLastError();
  if (lastError == ERROR_DISK_FULL || lastError == ERROR_HANDLE_DISK_FULL)
    return ": the disk of " + folder + " is full";
  return WriteRefusal(folder);
}

// The folder DIR: open, for the walk of each entry's folders, and in the engine's form, in
// which the paths' lengths are measured.
class OutputFolder {
 public:
  bool Open(const std::string& native, std::string& error) {
    native_ = native;
    if (!folder_.Open(native)) {
      error = "cannot make the folder " + Printable(native) + ": " + LastFailureReason();
      return false;
    }
    engine_ = EngineFolder(native);
    return true;
  }
  [[nodiscard]] const std::string& Native() const { return native_; }
  [[nodiscard]] const std::string& Engine() const { return engine_; }
  [[nodiscard]] const CheckedFolder& Folder() const { return folder_; }

 private:
  std::string native_, engine_;
  CheckedFolder folder_;
};

// Extracts the walk's current entry; prints a line for any outcome but Ok.
int32_t ExtractOne(const std::string& archive, const OutputFolder& folder,
                   const ZipSearchRec& rec, ProgressBar& bar) {
  std::string name = Printable(ShownName(rec));
  std::string refusal;
  int32_t result = ExtractAsTheStub(archive, folder.Engine(), folder.Folder(), rec, refusal);
  if (result == Ok) return result;
  std::string why = !refusal.empty()       ? ": " + refusal
                    : result == WriteError ? WriteFailureReason(folder.Native())
                                           : "";
  bar.Clear();
  Print(stdout, "%s: %s%s\n", name.c_str(), UnzipResultName(result).c_str(), why.c_str());
  return result;
}

}  // namespace

int PackExtract(const std::vector<std::string>& args) {
  ParsedCommandLine line;
  int answered = ParseCommandLine(Command, Usage, args, Options, line);
  if (answered >= 0) return answered;
  std::string error;
  if (line.operands.size() != 2)
    return UsageError(Command, line.operands.size() < 2 ? "ARCHIVE and DIR are needed"
                                                        : "one ARCHIVE and one DIR only",
                      Usage);
  const std::string& path = line.operands[0];
  ArchiveSource source;
  if (!source.Open(path, error)) {
    Print(stderr, "brodal-pack extract: %s\n", error.c_str());
    return 1;
  }
  // One read of the directory checks the data and sums the sizes for the progress bar; the
  // run is the second.
  uint64_t totalBytes = 0, doneBytes = 0;
  std::vector<std::string> lies = DataProblems(source.Path(), &totalBytes);
  if (!lies.empty()) {
    Print(stderr, "brodal-pack extract: %s: refused, the archive lies about its entries:\n",
          Printable(path).c_str());
    for (const std::string& lie : lies) Print(stderr, "  %s\n", lie.c_str());
    return 1;
  }
  // The engine takes Windows-form paths, and its folder walk changes the current folder, so
  // every path it gets is absolute.
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  std::string archive = EnginePath(source.Path());

  ZipSearchRec rec;
  uint16_t entryCount = 0;
  int entries = 0, extracted = 0;
  ZipWalkResult code = ZipFindFirst(archive.c_str(), rec, entryCount);
  ZipWalkResult first = code;
  OutputFolder folder;
  if (first == EntryReported && !folder.Open(line.operands[1], error)) {
    ZipFindClose(rec);
    Print(stderr, "brodal-pack extract: %s\n", error.c_str());
    return 1;
  }
  ProgressBar bar("extracting", entryCount, totalBytes, line.Has("quiet"));
  LocalNames locals(archive);
  BeginArchiveRun(archive.c_str());
  while (code == EntryReported) {
    ++entries;
    locals.Take(rec);
    int32_t result = ExtractOne(archive, folder, rec, bar);
    doneBytes += static_cast<uint32_t>(rec.Size);
    bar.Show(static_cast<uint64_t>(entries), doneBytes);
    if (result == Ok) ++extracted;
    if (EndsRun(result)) {
      bar.Clear();
      Print(stdout, "stopped: the stub ends its run at %s\n", UnzipResultName(result).c_str());
      break;
    }
    code = ZipFindNext(rec);
  }
  EndArchiveRun();
  ZipFindClose(rec);
  bar.Clear();
  fs::current_path(current, ec);
  if (first == ArchiveUnreadable || first == WalkRefused) {
    Print(stderr, "brodal-pack extract: %s: %s\n", Printable(path).c_str(),
          WalkFailure(first, DirectoryProblem(source.Path())).c_str());
    return 1;
  }
  Print(stdout, "extracted %d of %d entries\n", extracted, entries);
  return extracted == entries && code == WalkEnded ? 0 : 1;
}
