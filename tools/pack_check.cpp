// brodal-pack check: shows a package's settings as the stub will read them and its entries,
// then test-extracts every entry into a temporary folder with the stub's own engine and reports
// each one that fails. Exit code 0 only when the stub could extract everything.
// Tests: tests/unit/pack_make_test.cpp.
#include "tools/pack_check.h"

#include "archive/entry_path.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "tools/archive_check.h"
#include "tools/engine_paths.h"
#include "tools/messages.h"
#include "tools/package.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string RunSettingNote(const std::string& field) {
  std::string program = ProgramToRun(field);
  std::string note = program.empty() ? "no program" : "program " + program;
  return note + (NoQuestions(field) ? ", no questions" : ", asks first");
}

void ShowSettings(const StubImage& stub) {
  std::string target = ReadSetting(stub, SettingField::Target);
  std::string run = ReadSetting(stub, SettingField::Run);
  std::string prompt = ReadSetting(stub, SettingField::Prompt);
  std::printf("stub:          %zu bytes\n", stub.bytes.size());
  std::printf("TargetSetting: \"%s\" (%s)\n", Trimmed(target).c_str(),
              Trimmed(target).empty() ? "the extract stage's own folder" : "extraction folder");
  std::printf("RunSetting:    \"%s\" (%s)\n", Trimmed(run).c_str(), RunSettingNote(run).c_str());
  std::printf("PromptSetting: \"%s\"\n", Trimmed(prompt).c_str());
}

// Lists and test-extracts every entry the stub's walk reports; the count of Ok entries.
int TestExtract(const std::string& zipPath, const fs::path& folder, int& entries) {
  std::string archive = WinFormOf(zipPath);
  std::string target = WinFormOf(folder.string()) + "\\";
  ZipSearchRec rec;
  uint16_t count = 0;
  int extracted = 0;
  entries = 0;
  for (int32_t code = ZipFindFirst(archive.c_str(), rec, count); code == 0; code = ZipFindNext(rec)) {
    ++entries;
    std::printf("  %6u %10d %10d  0x%02x  %s\n", static_cast<unsigned>(rec.Method), rec.Size,
                rec.CompSize, static_cast<unsigned>(rec.Attr), rec.Name);
    char path[EntryPathSize];
    UnzipResult result = WriteError;
    if (IsSafeEntryName(rec.Name) && JoinEntryPath(target.c_str(), rec.Name, rec.Attr, path))
      result = ExtractEntry(archive.c_str(), path, rec.Attr, rec.LocalHeaderOffset, nullptr, 0);
    if (result == Ok)
      ++extracted;
    else
      std::printf("  FAILED %s: %s\n", rec.Name, UnzipResultName(result).c_str());
  }
  ZipFindClose(rec);
  return extracted;
}

}  // namespace

int PackCheck(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: brodal-pack check PACKAGE\n");
    return 2;
  }
  char folder[] = "/tmp/brodal-check-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "brodal-pack check: cannot make a temporary folder\n");
    return 1;
  }
  fs::path work(folder);
  std::error_code ec;
  fs::create_directory(work / "out", ec);
  std::string zipPath = (work / "uztemp.zip").string();
  StubImage stub;
  std::string error;
  if (!SplitPackageFile(args[0], stub, zipPath, error)) {
    fs::remove_all(work, ec);
    std::fprintf(stderr, "brodal-pack check: %s\n", error.c_str());
    return 1;
  }
  std::printf("package:       %s\n", args[0].c_str());
  ShowSettings(stub);

  std::vector<std::string> problems = ArchiveProblems(zipPath);
  for (const std::string& problem : problems) std::printf("problem: %s\n", problem.c_str());
  std::printf("entries:\n  method       size     packed  attr  name\n");
  int entries = 0;
  // The engine may leave the current folder inside the ones it made.
  fs::path current = fs::current_path(ec);
  int extracted = TestExtract(zipPath, work / "out", entries);
  fs::current_path(current, ec);
  std::printf("test extraction: %d of %d entries extracted\n", extracted, entries);
  fs::remove_all(work, ec);
  return problems.empty() && extracted == entries ? 0 : 1;
}
