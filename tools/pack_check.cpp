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
#include "tools/host.h"
#include "tools/json.h"
#include "tools/messages.h"
#include "tools/package.h"
#include "tools/pe_resources.h"
#include "tools/settings_check.h"
#include "tools/stub_names.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Gathers all findings about one package in a CheckReport and prints them only at the end, as
// plain text or as JSON, so that both forms draw on the same data. PackCheck splits the package
// into the stub's image and an archive in a fresh temporary folder, collects problems and
// warnings, and lets TestExtract fill in the entries. The order counts: the settings can be read
// only after the split, they are checked against the entries only when the archive has no
// problems, and overlapping data rule out the extraction. The temporary folder is gone before
// anything is printed.
constexpr char Command[] = "check";
constexpr char Usage[] =
    "usage: brodal-pack check [--codepage N] [--json] PACKAGE\n"
    "  shows the package's settings as the stub reads them and its entries, checks them as\n"
    "  make does (target, run setting, names, paths, the archive's structure), and test-\n"
    "  extracts every entry with the stub's own engine. Each entry's path is measured in the\n"
    "  folder the stub will use: the target (<WINDIR> counted as C:\\WINDOWS), or without one\n"
    "  C:\\WINDOWS\\TEMP\\ and the package's base name. Exit code 0 only when the stub could\n"
    "  extract and start everything. The settings are shown as Windows of the ANSI code page N\n"
    "  shows them (default 1252, Western Europe; see make). --json prints the same as one\n"
    "  JSON document (settings, folder, switches, exit codes, log, entries with their results,\n"
    "  problems, warnings) for build pipelines and deployment tools.\n";

// codepage takes a value, which PackCheck reads from line.values; json is a bare flag, asked for
// with Has.
const std::vector<OptionRule> Options = {{"codepage", 0, true}, {"json", 0, false}};

// Takes the command out of the field first and then divides it into program and arguments, while
// the question flag is read from the whole field. A result reads "program setup.exe, arguments -q,
// asks first".
std::string RunSettingNote(const std::string& field, int codePage) {
  std::string programText = ProgramToRun(field);
  std::string program = ProgramPart(programText);
  std::string arguments = ArgumentsPart(programText);
  std::string note =
      program.empty() ? "no program" : "program " + Printable(FromCodePage(program, codePage));
  if (!arguments.empty()) note += ", arguments " + Printable(FromCodePage(arguments, codePage));
  return note + (NoQuestions(field) ? ", no questions" : ", asks first");
}

// One entry of the test extraction.
struct CheckedEntry {
  unsigned method, attr;
  int32_t size, packed;
  std::string name;    // as the stub creates it, in UTF-8
  std::string result;  // the engine's result, or NotTried
  std::string reason;  // why it was not tried
};

// Everything check finds, for either form of its answer.
struct CheckReport {
  // The package is the operand in UTF-8. The folder is treated as bytes of the code page, like the
  // settings, so both printers pass it through FromCodePage, which they do not do with the
  // package.
  std::string package, folder;
  StubImage stub;
  // Has no initial value: PackCheck sets it to the default before it looks at --codepage, and both
  // printers rely on it.
  int codePage;
  // A problem turns the exit code to 1; a warning is only shown.
  std::vector<std::string> problems, warnings;
  bool lies = false;  // overlapping data: nothing was test-extracted
  std::vector<CheckedEntry> entries;
  // Counts the Ok results only. PackCheck compares it with the number of entries, so one entry
  // that failed or was not tried spoils the verdict.
  int extracted = 0;
};

// The settings as a Windows of the code page shows them.
void ShowSettings(const CheckReport& report) {
  // The conversion to UTF-8 comes first because Printable looks for the UTF-8 forms of the
  // bidirectional controls, which bytes of an ANSI code page do not have.
  auto shown = [&](const std::string& text) { return Printable(FromCodePage(text, report.codePage)); };
  std::string target = ReadSetting(report.stub, SettingField::Target);
  std::string run = ReadSetting(report.stub, SettingField::Run);
  std::string prompt = ReadSetting(report.stub, SettingField::Prompt);
  Print(stdout, "stub:          %zu bytes\n", report.stub.bytes.size());
  Print(stdout, "TargetSetting: \"%s\" (%s %s)\n", shown(Trimmed(target)).c_str(),
        Trimmed(target).empty() ? "the extract stage's own folder," : "extraction folder",
        shown(report.folder).c_str());
  Print(stdout, "RunSetting:    \"%s\" (%s)\n", shown(Trimmed(run)).c_str(),
        RunSettingNote(run, report.codePage).c_str());
  Print(stdout, "PromptSetting: \"%s\"\n", shown(Trimmed(prompt)).c_str());
  // The author's icon and version information, as Explorer and the UAC prompt show them.
  ResourceSummary resources = ReadResourceSummary(report.stub.bytes);
  std::string sizes;
  for (const std::string& size : resources.iconSizes) sizes += (sizes.empty() ? "" : ", ") + size;
  if (!sizes.empty()) Print(stdout, "icon:          %s\n", sizes.c_str());
  // These values go to Printable without FromCodePage, unlike the settings: they count as UTF-8
  // already.
  for (const auto& [key, value] : resources.version)
    Print(stdout, "version:       %s \"%s\"\n", key.c_str(), Printable(value).c_str());
}

// The log of an unattended run: in the Windows TEMP folder, named by the package.
std::string LogPath(const std::string& package) {
  // ShowSwitches spells out the same path in its own text, so a change here must be made there
  // too.
  return std::string(AssumedWindowsFolder) + "\\TEMP\\" + BaseNameOf(package) + ".log";
}

// A name with its explanation. ExitCodes uses it as well, with the number as text in the name.
struct Switch {
  const char* name;
  const char* meaning;
};
// Only the JSON form prints this table. The plain form has its own wording in ShowSwitches, so a
// new or changed switch must be entered in both.
constexpr Switch Switches[] = {
    {"/S", "unattended: no prompt, no question, no box; the program starts at once"},
    {"/D=<folder>", "extract into this absolute folder instead of the target"},
    {"/X=<folder>", "only extract into this absolute folder; start nothing"},
    {"/LOG=<file>", "write the log to this absolute file"},
    {"/?", "a box that lists the switches"},
    {"-- <words>", "the rest of the line goes behind the program's command"},
};
// PrintJson writes these names without quotes, so each must be a valid JSON number. ShowSwitches
// repeats the codes in its text.
constexpr Switch ExitCodes[] = {
    {"1", "I/O error"},
    {"2", "wrong command line"},
    {"3", "cancelled"},
    {"4", "not every entry extracted"},
    {"5", "the program could not be started"},
};

// "start /wait" holds the command line until the package ends, so that its exit code can be read
// afterwards. The package's folder is dropped: "out/setup.exe" gives a line that begins "start
// /wait setup.exe /S".
std::string DeploymentCommand(const std::string& package) {
  return "start /wait " + std::filesystem::path(package).filename().string() + " /S /LOG=C:\\deploy\\" +
         BaseNameOf(package) + ".log";
}

// What an administrator may add behind the package's name, and what the package then ends with.
void ShowSwitches(const std::string& package) {
  std::string base = Printable(BaseNameOf(package));
  Print(stdout,
      "switches:      /S           unattended: no prompt, no question, no box; the program starts\n"
      "                            at once; log in %s\\TEMP\\%s.log\n"
      "               /D=<folder>  extract into this absolute folder instead of the target\n"
      "               /X=<folder>  only extract into this absolute folder; start nothing\n"
      "               /LOG=<file>  write the log to this absolute file\n"
      "               /?           a box that lists the switches\n"
      "               -- <words>   the rest of the line goes behind the program's command\n"
      "               With any switch the package waits for its program and ends with its\n"
      "               exit code, or 1 I/O error, 2 wrong command line, 3 cancelled, 4 not every\n"
      "               entry extracted, 5 the program could not be started.\n"
      "deployment:    %s\n",
      AssumedWindowsFolder, base.c_str(), Printable(DeploymentCommand(package)).c_str());
}

// The settings' problems: a target the stub cannot use, a run setting that starts nothing.
std::vector<std::string> SettingProblems(const StubImage& stub, int codePage,
                                         const std::vector<StubEntry>& entries) {
  // At most two problems come back, one for the target and one for the run setting; a bad target
  // does not keep the run setting from being checked.
  std::vector<std::string> problems;
  std::string target, error;
  std::string typed = Trimmed(ReadSetting(stub, SettingField::Target));
  // The package is judged as it stands, not repaired: when NormalizeTarget accepts the text but
  // has to change it, as from C:\Tools to C:\Tools\, that difference is itself the problem.
  if (!NormalizeTarget(typed, target, error)) problems.push_back(error);
  else if (target != typed) problems.push_back("the target " + Printable(typed) + " lacks its trailing backslash");
  std::string run = RunSettingProblem(ReadSetting(stub, SettingField::Run), entries, codePage);
  if (!run.empty()) problems.push_back(run);
  return problems;
}

// The native path of an extracted entry below `folder`.
fs::path NativeOutput(const fs::path& folder, std::string name) {
  // Entry names part their folders with backslashes, which are ordinary characters in a name on
  // Linux. With slashes, "docs\readme.txt" leads to readme.txt in the folder docs on either
  // system.
  std::replace(name.begin(), name.end(), '\\', '/');
  return folder / NativePath(name);
}

// Test-extracts every entry the stub's walk reports into `report`.
void TestExtract(const std::string& zipPath, const fs::path& folder, CheckReport& report) {
  // On Windows this is the ANSI form of the full path, or the short name where the code page lacks
  // a character.
  std::string archive = EnginePath(zipPath);
  // The target ends in a backslash, the form that SettingProblems also demands of a package's own
  // target.
  std::string target = EngineFolder(Utf8Path(folder)) + "\\";
  ZipSearchRec rec;
  uint16_t count = 0;
  CheckedFolder top;
  // Unopened, it makes every entry a WriteError, as the engine would meet the folder.
  static_cast<void>(top.Open(Utf8Path(folder)));
  LocalNames locals(archive);
  for (ZipWalkResult code = ZipFindFirst(archive.c_str(), rec, count); code == EntryReported;
       code = ZipFindNext(rec)) {
    // Each record passes through Take before its name is shown or its data are extracted; keep
    // this order.
    locals.Take(rec);
    CheckedEntry entry{rec.Method, rec.Attr, rec.Size, rec.CompSize, ShownName(rec), "", ""};
    // The engine writes no more than the declared size: an entry that cannot fit the free
    // room of the temporary folder is not tried.
    uint64_t room = FreeRoom(Utf8Path(folder));
    // The record's size is signed, so 2 GiB or more shows as negative. Read as unsigned,
    // 0x80000000 counts as 2147483648 bytes; compared directly with the 64-bit room it would
    // become a huge number that fits no disk.
    if (static_cast<uint32_t>(rec.Size) > room) {
      entry.result = "NotTried";
      // The folder is "out" inside the check's own folder, so two steps up lies the temporary
      // folder, the one where the user can make room.
      entry.reason = "its " + std::to_string(static_cast<uint32_t>(rec.Size)) +
                     " bytes do not fit the " + std::to_string(room) + " bytes free in " +
                     Utf8Path(folder.parent_path().parent_path());
      // The untried entry still joins the list, so the count of extracted entries falls short and
      // the check fails.
      report.entries.push_back(entry);
      continue;
    }
    std::string refusal;
    int32_t result = ExtractAsTheStub(archive, target, top, rec, refusal);
    entry.result = UnzipResultName(result);
    if (result == Ok) ++report.extracted;
    report.entries.push_back(entry);
    std::error_code ec;
    fs::path output = NativeOutput(folder, entry.name);
    // Folders stay, since later entries may belong inside them; PackCheck removes them all at the
    // end.
    if (!fs::is_directory(output, ec)) {
      // An entry may have been extracted as read-only, and Windows refuses to delete such a file.
      // Errors land in ec and are passed over, as when a failed entry left no file at all.
      fs::permissions(output, fs::perms::owner_write, fs::perm_options::add, ec);
      fs::remove(output, ec);
    }
  }
  // Runs whatever code ended the loop, even when ZipFindFirst reported no entry.
  ZipFindClose(rec);
}

void PrintPlain(const CheckReport& report) {
  Print(stdout, "package:       %s\n", Printable(report.package).c_str());
  ShowSettings(report);
  ShowSwitches(report.package);
  // Problems and warnings are printed as they are, so whoever adds one must first make the names
  // in it printable, as SettingProblems does with the target.
  for (const std::string& problem : report.problems)
    Print(stdout, "problem: %s\n", problem.c_str());
  for (const std::string& warning : report.warnings)
    Print(stdout, "warning: %s\n", warning.c_str());
  // Nothing was tried in this case, so a table would be empty and "0 of 0 entries extracted" would
  // mislead.
  if (report.lies) {
    Print(stdout, "test extraction: none, the archive lies about its entries\n");
    return;
  }
  Print(stdout, "entries:\n  method       size     packed  attr  name\n");
  for (const CheckedEntry& entry : report.entries) {
    std::string name = Printable(entry.name);
    Print(stdout, "  %6u %10d %10d  0x%02x  %s\n", entry.method, entry.size, entry.packed,
          entry.attr, name.c_str());
    // The word must match the one that TestExtract sets. Only such entries carry a reason; the
    // others that failed show the engine's result.
    if (entry.result == "NotTried")
      Print(stdout, "  FAILED %s: not test-extracted, %s\n", name.c_str(),
            Printable(entry.reason).c_str());
    else if (entry.result != "Ok")
      Print(stdout, "  FAILED %s: %s\n", name.c_str(), entry.result.c_str());
  }
  Print(stdout, "test extraction: %d of %zu entries extracted\n", report.extracted,
        report.entries.size());
}

// An empty list gives "[]", and two texts give ["a", "b"].
std::string JsonList(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) list += (list.empty() ? "" : ", ") + JsonString(text);
  return "[" + list + "]";
}

// One JSON document: what the plain form shows, for a build pipeline or a deployment tool.
void PrintJson(const CheckReport& report, bool ok) {
  // Settings are converted to UTF-8 before JsonString, while package and entry names are UTF-8
  // already and go to it directly. Printable is not used here, because its escapes would become
  // part of the value that a parser reads.
  auto text = [&](const std::string& bytes) { return JsonString(FromCodePage(bytes, report.codePage)); };
  std::string run = ReadSetting(report.stub, SettingField::Run);
  std::string program = ProgramToRun(run);
  std::string target = Trimmed(ReadSetting(report.stub, SettingField::Target));
  Print(stdout, "{\n  \"package\": %s,\n  \"stubBytes\": %zu,\n  \"codePage\": %d,\n",
        JsonString(report.package).c_str(), report.stub.bytes.size(), report.codePage);
  // The strings that text returns live until the end of the whole statement, so their c_str
  // pointers hold while Print runs.
  Print(stdout,
        "  \"settings\": {\"TargetSetting\": %s, \"RunSetting\": %s, \"PromptSetting\": %s},\n",
        text(target).c_str(), text(Trimmed(run)).c_str(),
        text(Trimmed(ReadSetting(report.stub, SettingField::Prompt))).c_str());
  Print(stdout, "  \"extractionFolder\": %s,\n  \"ownFolder\": %s,\n", text(report.folder).c_str(),
        target.empty() ? "true" : "false");
  // A run setting without a program gives null, not an empty string. Otherwise this is the whole
  // command with its arguments, which only the plain form shows apart.
  Print(stdout, "  \"program\": %s,\n  \"noQuestions\": %s,\n",
        program.empty() ? "null" : text(program).c_str(), NoQuestions(run) ? "true" : "false");
  Print(stdout, "  \"switches\": [");
  // The comma depends on the element's address, so the loop must go by reference: a copy would
  // never be equal to the table's start, and a comma would come before the first element.
  for (const Switch& s : Switches)
    Print(stdout, "%s\n    {\"switch\": %s, \"meaning\": %s}", &s == Switches ? "" : ",",
          JsonString(s.name).c_str(), JsonString(s.meaning).c_str());
  Print(stdout, "\n  ],\n  \"log\": %s,\n", JsonString(LogPath(report.package)).c_str());
  Print(stdout, "  \"exitCodes\": {\"withAnySwitch\": %s, \"codes\": [",
        JsonString("the package waits for its program and ends with its exit code, or "
                   "one of these codes").c_str());
  for (const Switch& code : ExitCodes)
    Print(stdout, "%s{\"code\": %s, \"meaning\": %s}", &code == ExitCodes ? "" : ", ", code.name,
          JsonString(code.meaning).c_str());
  Print(stdout, "]},\n  \"deployment\": %s,\n",
        JsonString(DeploymentCommand(report.package)).c_str());
  Print(stdout, "  \"problems\": %s,\n  \"warnings\": %s,\n", JsonList(report.problems).c_str(),
        JsonList(report.warnings).c_str());
  // With overlapping data testExtracted is false and the entries list is empty, which tells this
  // case from an archive without entries.
  Print(stdout, "  \"testExtracted\": %s,\n  \"entries\": [", report.lies ? "false" : "true");
  for (const CheckedEntry& entry : report.entries) {
    Print(stdout, "%s\n    {\"method\": %u, \"size\": %d, \"packed\": %d, \"attr\": %u, "
          "\"name\": %s, \"result\": %s",
          &entry == report.entries.data() ? "" : ",", entry.method, entry.size,
          entry.packed, entry.attr, JsonString(entry.name).c_str(),
          JsonString(entry.result).c_str());
    // The key is left out, not set to null, for an entry that was tried.
    if (!entry.reason.empty()) Print(stdout, ", \"reason\": %s", JsonString(entry.reason).c_str());
    Print(stdout, "}");
  }
  Print(stdout, "%s],\n  \"extracted\": %d,\n  \"ok\": %s\n}\n",
        report.entries.empty() ? "" : "\n  ",
        report.extracted, ok ? "true" : "false");
}

}  // namespace

int PackCheck(const std::vector<std::string>& args) {
  ParsedCommandLine line;
  // A value of 0 or more is the exit code of a call that is already answered; a negative one means
  // go on.
  int answered = ParseCommandLine(Command, Usage, args, Options, line);
  if (answered >= 0) return answered;
  std::string error;
  if (line.operands.size() != 1)
    return UsageError(Command, line.operands.empty() ? "PACKAGE is missing" : "one PACKAGE only",
                      Usage);
  CheckReport report;
  report.codePage = DefaultCodePage;
  if (line.Has("codepage") && !ParseCodePage(line.values["codepage"], report.codePage))
    return UsageError(Command, "--codepage " + line.values["codepage"] +
                                   " is no single-byte ANSI code page (874, 1250 to 1258)",
                      Usage);
  const std::string& package = line.operands[0];
  report.package = package;
  std::error_code ec;
  // symlink_status does not follow a link, so a link whose target is gone still counts as present
  // here and fails at a later step.
  if (!fs::exists(fs::symlink_status(NativePath(package), ec))) {
    Print(stderr, "brodal-pack check: %s: no such file or folder\n", Printable(package).c_str());
    return 1;
  }
  if (fs::is_directory(NativePath(package), ec)) {
    Print(stderr,
          "brodal-pack check: %s is a folder; check takes a package (brodal-pack make %s "
          "-o setup.exe, then brodal-pack check setup.exe)\n",
          Printable(package).c_str(), Printable(package).c_str());
    return 1;
  }
  // Only an archive without problems gets this advice. Any other file that is no package goes on
  // to SplitPackageFile, whose error then says what is wrong.
  if (!IsPackageFile(package) && ArchiveProblems(package).empty()) {
    Print(stderr,
          "brodal-pack check: %s is a ZIP archive, not a package: check wants what make "
          "writes (brodal-pack make %s -o setup.exe, then brodal-pack check setup.exe)\n",
          Printable(package).c_str(), Printable(package).c_str());
    return 1;
  }
  // The X's are a pattern: MakeUniqueFolder puts the name it really made into the same string,
  // which is used as the path from then on.
  std::string pattern = Utf8Path(fs::temp_directory_path(ec) / "brodal-check-XXXXXX");
  if (ec || !MakeUniqueFolder(pattern)) {
    Print(stderr, "brodal-pack check: cannot make a temporary folder in %s\n",
          Utf8Path(fs::temp_directory_path(ec)).c_str());
    return 1;
  }
  // The path must be absolute because the engine may change the current folder, after which a
  // relative one would lead elsewhere.
  fs::path work = fs::absolute(NativePath(pattern), ec);
  // Entries go into a folder of their own, so that one named uztemp.zip does not land on the
  // archive being read.
  fs::create_directory(work / "out", ec);
  std::string zipPath = Utf8Path(work / "uztemp.zip");
  if (!SplitPackageFile(package, report.stub, zipPath, error)) {
    // From the creation of the folder on, each way out must remove it; the ec form keeps a failed
    // removal from throwing.
    fs::remove_all(work, ec);
    Print(stderr, "brodal-pack check: %s\n", error.c_str());
    return 1;
  }
  report.folder = ExtractionFolderOf(ReadSetting(report.stub, SettingField::Target), package);
  report.problems = ArchiveProblems(zipPath);
  // Settings and paths are checked against the entries, so a damaged archive reports only its own
  // problems and not others that merely follow from unreadable entries.
  if (report.problems.empty()) {
    std::vector<StubEntry> entries = StubEntries(zipPath);
    report.problems = SettingProblems(report.stub, report.codePage, entries);
    for (const std::string& problem : PathProblems(entries, report.folder))
      report.problems.push_back(problem);
  }
  report.warnings = CodePageWarnings(zipPath);
  std::string runWarning = RunSettingWarning(ReadSetting(report.stub, SettingField::Run));
  if (!runWarning.empty()) report.warnings.push_back(runWarning);
  // Data that overlap would be written again and again: nothing is extracted then.
  report.lies = !DataProblems(zipPath).empty();
  if (!report.lies) {
    // The engine may leave the current folder inside the ones it made.
    fs::path current = fs::current_path(ec);
    TestExtract(zipPath, work / "out", report);
    // Must come before remove_all, since Windows does not remove a folder that is a process's
    // current one.
    fs::current_path(current, ec);
  }
  fs::remove_all(work, ec);
  // The test for lies is needed on its own: nothing was extracted then, so 0 of 0 would pass as
  // complete. Otherwise two of three entries extracted means failure. Warnings have no say.
  bool ok = report.problems.empty() && !report.lies &&
            report.extracted == static_cast<int>(report.entries.size());
  if (line.Has("json"))
    PrintJson(report, ok);
  else
    PrintPlain(report);
  return ok ? 0 : 1;
}
