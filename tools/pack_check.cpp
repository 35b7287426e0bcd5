// brodal-pack check: shows a package's settings as the stub will read them and its entries,
// checks the settings and the archive as make does, then test-extracts every entry with the
// stub's own engine into a folder below $TMPDIR, removing each entry's output once it is
// checked, so the check never needs more room than the largest entry. Each entry's path is
// measured in the folder the stub will really use (the target, <WINDIR> counted as C:\WINDOWS).
// It also lists the switches the package takes. Exit code 0 only when the stub could extract
// everything. Tests: tests/unit/pack_make_test.cpp.
#include "tools/pack_check.h"

#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "tools/archive_check.h"
#include "tools/code_page.h"
#include "tools/command_line.h"
#include "tools/engine_paths.h"
#include "tools/messages.h"
#include "tools/package.h"
#include "tools/settings_check.h"
#include "tools/stub_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char Command[] = "check";
constexpr char Usage[] =
    "usage: brodal-pack check [--codepage N] PACKAGE\n"
    "  shows the package's settings as the stub reads them and its entries, checks them as\n"
    "  make does (target, run setting, names, paths, the archive's structure), and test-\n"
    "  extracts every entry with the stub's own engine. Each entry's path is measured in the\n"
    "  folder the stub will use: the target (<WINDIR> counted as C:\\WINDOWS), or without one\n"
    "  C:\\WINDOWS\\TEMP\\ and the package's base name. Exit code 0 only when the stub could\n"
    "  extract and start everything. The settings are shown as Windows of the ANSI code page N\n"
    "  shows them (default 1252, Western Europe; see make).\n";

const std::vector<OptionRule> Options = {{"codepage", 0, true}};

std::string RunSettingNote(const std::string& field, int codePage) {
  std::string program = ProgramToRun(field);
  std::string note =
      program.empty() ? "no program" : "program " + Printable(FromCodePage(program, codePage));
  return note + (NoQuestions(field) ? ", no questions" : ", asks first");
}

// The settings as a Windows of the code page shows them.
void ShowSettings(const StubImage& stub, const std::string& folder, int codePage) {
  auto shown = [&](const std::string& text) { return Printable(FromCodePage(text, codePage)); };
  std::string target = ReadSetting(stub, SettingField::Target);
  std::string run = ReadSetting(stub, SettingField::Run);
  std::string prompt = ReadSetting(stub, SettingField::Prompt);
  std::printf("stub:          %zu bytes\n", stub.bytes.size());
  std::printf("TargetSetting: \"%s\" (%s %s)\n", shown(Trimmed(target)).c_str(),
              Trimmed(target).empty() ? "the extract stage's own folder," : "extraction folder",
              shown(folder).c_str());
  std::printf("RunSetting:    \"%s\" (%s)\n", shown(Trimmed(run)).c_str(),
              RunSettingNote(run, codePage).c_str());
  std::printf("PromptSetting: \"%s\"\n", shown(Trimmed(prompt)).c_str());
}

// What an administrator may add behind the package's name, and what the package then ends with.
void ShowSwitches(const std::string& package) {
  std::string name = Printable(std::filesystem::path(package).filename().string());
  std::string base = Printable(BaseNameOf(package));
  std::printf(
      "switches:      /S           unattended: no prompt, no question, no box; the program starts\n"
      "                            at once; log in %s\\TEMP\\%s.log\n"
      "               /D=<folder>  extract into this absolute folder instead of the target\n"
      "               /X=<folder>  only extract into this absolute folder; start nothing\n"
      "               /LOG=<file>  write the log to this absolute file\n"
      "               /?           a box that lists the switches\n"
      "               With any switch the package waits for its program and ends with its\n"
      "               exit code, or 1 I/O error, 2 wrong command line, 3 cancelled, 4 not every\n"
      "               entry extracted, 5 the program could not be started.\n"
      "deployment:    start /wait %s /S /LOG=C:\\deploy\\%s.log\n",
      AssumedWindowsFolder, base.c_str(), name.c_str(), base.c_str());
}

// The settings' problems: a target the stub cannot use, a run setting that starts nothing.
std::vector<std::string> SettingProblems(const StubImage& stub, int codePage,
                                         const std::vector<StubEntry>& entries) {
  std::vector<std::string> problems;
  std::string target, error;
  std::string typed = Trimmed(ReadSetting(stub, SettingField::Target));
  if (!NormalizeTarget(typed, target, error)) problems.push_back(error);
  else if (target != typed) problems.push_back("the target " + Printable(typed) + " lacks its trailing backslash");
  std::string run = RunSettingProblem(ReadSetting(stub, SettingField::Run), entries, codePage);
  if (!run.empty()) problems.push_back(run);
  return problems;
}

// The native path of an extracted entry below `folder`.
fs::path NativeOutput(const fs::path& folder, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return folder / name;
}

// The bytes a file of the folder may still take.
uint64_t FreeRoom(const fs::path& folder) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return UINT64_MAX;
  return uint64_t{info.f_bavail} * info.f_frsize;
}

// Lists and test-extracts every entry the stub's walk reports; the count of Ok entries.
int TestExtract(const std::string& zipPath, const fs::path& folder, int& entries) {
  std::string archive = WinFormOf(zipPath);
  std::string target = WinFormOf(folder.string()) + "\\";
  ZipSearchRec rec;
  uint16_t count = 0;
  int extracted = 0;
  entries = 0;
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  LocalNames locals(archive);
  for (ZipWalkResult code = ZipFindFirst(archive.c_str(), rec, count); code == EntryReported;
       code = ZipFindNext(rec)) {
    ++entries;
    locals.Take(rec);
    std::string name = Printable(ShownName(rec));
    std::printf("  %6u %10d %10d  0x%02x  %s\n", static_cast<unsigned>(rec.Method), rec.Size,
                rec.CompSize, static_cast<unsigned>(rec.Attr), name.c_str());
    // The engine writes no more than the declared size: an entry that cannot fit the free
    // room of the temporary folder is not tried.
    uint64_t room = FreeRoom(folder);
    if (static_cast<uint32_t>(rec.Size) > room) {
      std::printf("  FAILED %s: not test-extracted, its %u bytes do not fit the %ju bytes free "
                  "in %s\n",
                  name.c_str(), static_cast<uint32_t>(rec.Size), static_cast<uintmax_t>(room),
                  Printable(folder.parent_path().parent_path().string()).c_str());
      continue;
    }
    std::string refusal;
    int32_t result = ExtractAsTheStub(archive, target, folderFd, rec, refusal);
    if (result == Ok)
      ++extracted;
    else
      std::printf("  FAILED %s: %s\n", name.c_str(), UnzipResultName(result).c_str());
    std::error_code ec;
    fs::path output = NativeOutput(folder, ShownName(rec));
    if (!fs::is_directory(output, ec)) {
      fs::permissions(output, fs::perms::owner_write, fs::perm_options::add, ec);
      fs::remove(output, ec);
    }
  }
  ZipFindClose(rec);
  if (folderFd >= 0) close(folderFd);
  return extracted;
}

}  // namespace

int PackCheck(const std::vector<std::string>& args) {
  ParsedCommandLine line;
  int answered = ParseCommandLine(Command, Usage, args, Options, line);
  if (answered >= 0) return answered;
  std::string error;
  if (line.operands.size() != 1)
    return UsageError(Command, line.operands.empty() ? "PACKAGE is missing" : "one PACKAGE only",
                      Usage);
  int codePage = DefaultCodePage;
  if (line.Has("codepage") && !ParseCodePage(line.values["codepage"], codePage))
    return UsageError(Command, "--codepage " + line.values["codepage"] +
                                   " is no single-byte ANSI code page (874, 1250 to 1258)",
                      Usage);
  const std::string& package = line.operands[0];
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(package, ec))) {
    std::fprintf(stderr, "brodal-pack check: %s: no such file or folder\n", Printable(package).c_str());
    return 1;
  }
  if (fs::is_directory(package, ec)) {
    std::fprintf(stderr,
                 "brodal-pack check: %s is a folder; check takes a package (brodal-pack make %s "
                 "-o setup.exe, then brodal-pack check setup.exe)\n",
                 Printable(package).c_str(), Printable(package).c_str());
    return 1;
  }
  if (!IsPackageFile(package) && ArchiveProblems(package).empty()) {
    std::fprintf(stderr,
                 "brodal-pack check: %s is a ZIP archive, not a package: check wants what make "
                 "writes (brodal-pack make %s -o setup.exe, then brodal-pack check setup.exe)\n",
                 Printable(package).c_str(), Printable(package).c_str());
    return 1;
  }
  std::string pattern = (fs::temp_directory_path(ec) / "brodal-check-XXXXXX").string();
  if (ec || mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "brodal-pack check: cannot make a temporary folder in %s\n",
                 fs::temp_directory_path(ec).c_str());
    return 1;
  }
  fs::path work = fs::absolute(pattern, ec);
  fs::create_directory(work / "out", ec);
  std::string zipPath = (work / "uztemp.zip").string();
  StubImage stub;
  if (!SplitPackageFile(package, stub, zipPath, error)) {
    fs::remove_all(work, ec);
    std::fprintf(stderr, "brodal-pack check: %s\n", error.c_str());
    return 1;
  }
  std::string folder = ExtractionFolderOf(ReadSetting(stub, SettingField::Target), package);
  std::printf("package:       %s\n", Printable(package).c_str());
  ShowSettings(stub, folder, codePage);
  ShowSwitches(package);

  std::vector<std::string> problems = ArchiveProblems(zipPath);
  if (problems.empty()) {
    std::vector<StubEntry> entries = StubEntries(zipPath);
    problems = SettingProblems(stub, codePage, entries);
    for (const std::string& problem : PathProblems(entries, folder)) problems.push_back(problem);
  }
  for (const std::string& problem : problems) std::printf("problem: %s\n", problem.c_str());
  std::vector<std::string> warnings = CodePageWarnings(zipPath);
  std::string runWarning = RunSettingWarning(ReadSetting(stub, SettingField::Run));
  if (!runWarning.empty()) warnings.push_back(runWarning);
  for (const std::string& warning : warnings) std::printf("warning: %s\n", warning.c_str());
  // Data that overlap would be written again and again: nothing is extracted then.
  if (!DataProblems(zipPath).empty()) {
    std::printf("test extraction: none, the archive lies about its entries\n");
    fs::remove_all(work, ec);
    return 1;
  }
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
