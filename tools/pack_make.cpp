// brodal-pack make: its command line. Writes a package, the stub with its settings block filled
// in followed by the ZIP archive unchanged; a folder is zipped first. Before anything is
// written the archive and the settings are checked for everything the stub cannot do, so a
// package author hears of it here and not from a user's message box; and the output may never
// be the input, the stub or a file inside the input folder. Tests: tests/unit/pack_make_test.cpp.
#include "tools/pack_make.h"

#include "tools/archive_check.h"
#include "tools/code_page.h"
#include "tools/command_line.h"
#include "tools/folder_zip.h"
#include "tools/host.h"
#include "tools/messages.h"
#include "tools/package.h"
#include "tools/pe_resources.h"
#include "tools/settings_check.h"
#include "tools/stub_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char Command[] = "make";

constexpr char Usage[] =
    "usage: brodal-pack make [OPTIONS] INPUT -o PACKAGE\n"
    "  INPUT is a ZIP archive or a folder (zipped first, deflated); PACKAGE is written as a\n"
    "  whole or not at all, and may not be INPUT, the stub, a file inside INPUT, or anything\n"
    "  but a regular file (a device, a FIFO, a link).\n"
    "options:\n"
    "  -o, --output PACKAGE  the package to write\n"
    "  --target FOLDER       where the stub extracts: C:\\App\\ or <WINDIR>\\App\\ (the Windows\n"
    "                        folder); a trailing backslash is added; at most 128 characters;\n"
    "                        unset: the extract stage's own folder below the Windows TEMP folder\n"
    "  --run PROGRAM         the file of the archive to start after extraction (default\n"
    "                        SETUP.EXE): a .exe, .com, .bat or .cmd, one path, quoted whole;\n"
    "                        a \"*\" anywhere in it runs the package unattended: no prompt, no\n"
    "                        questions\n"
    "  --args ARGUMENTS      the program's command line behind its path (/quiet /norestart),\n"
    "                        stored as PROGRAM|ARGUMENTS in the run setting's 128 characters\n"
    "  --prompt TEXT         the confirmation prompt, at most 100 characters\n"
    "  --icon FILE.ico       the package's icon in Explorer and the UAC prompt (every image of\n"
    "                        the file)\n"
    "  --version-info KEY=VALUE  a version string, given once per key: FileDescription,\n"
    "                        ProductName, CompanyName, FileVersion (also the fixed version,\n"
    "                        1.2.3.4), ProductVersion, LegalCopyright, OriginalFilename\n"
    "  --codepage N          the ANSI code page the stub shows the settings in: 1252 (Western\n"
    "                        Europe, the default), 1250, 1251, 1253 to 1258 or 874; a setting\n"
    "                        it cannot hold is refused\n"
    "  --stub STUB           the stub (default: brodal.exe beside brodal-pack)\n"
    "  -q, --quiet           no progress bar (none either when standard error is no terminal)\n"
    "  -h, --help            this text\n"
    "Entry names marked as UTF-8 (flag bit 11, as the folder mode writes them, or a Unicode\n"
    "Path field) are written as they are on every Windows; other names are bytes of the user's\n"
    "code page, and a warning names each one past ASCII. brodal-pack check PACKAGE then shows\n"
    "what the stub will make of them and test-extracts the archive.\n";

const std::vector<OptionRule> Options = {
    {"output", 'o', true}, {"target", 0, true}, {"run", 0, true},
    {"prompt", 0, true},   {"stub", 0, true},  {"quiet", 'q', false},
    {"codepage", 0, true}, {"args", 0, true},  {"icon", 0, true},
    {"version-info", 0, true, true},
};

int Refuse(const std::string& message) {
  Print(stderr, "brodal-pack make: %s\n", message.c_str());
  return 1;
}

std::string DefaultStub() {
  std::string folder = ProgramFolder();
  return folder.empty() ? "brodal.exe" : Utf8Path(NativePath(folder) / "brodal.exe");
}

// What a path names that is not a regular file, for the refusal of an output; empty for a
// regular file.
std::string KindOf(PathKind kind) {
  switch (kind) {
    case PathKind::File:
      return "";
    case PathKind::Folder:
      return "a folder";
    case PathKind::Link:
      return "a symbolic link";
    case PathKind::Device:
      return "a device";
    case PathKind::Fifo:
      return "a FIFO";
    default:
      return "no regular file";
  }
}

// Why `output` may not be written: it exists and is no regular file (the package's rename
// would put a file in place of a device or a link), its folder is missing, it is the input or
// the stub (by device and inode, so no other name of the same file slips through), or it lies
// inside the input folder.
std::string OutputProblem(const std::string& input, const std::string& stub,
                          const std::string& output) {
  PathLook in = LookAt(input, true);
  PathLook out = LookAt(output, false);
  if (out.kind != PathKind::Missing) {
    std::string kind = KindOf(out.kind);
    if (!kind.empty())
      return "-o " + output + " is " + kind + "; name the package file" +
             (out.kind == PathKind::Link ? " itself" : "");
    if (SameFile(in, out))
      return "-o " + output + " is the input itself; write the package to another file";
    if (SameFile(LookAt(stub, true), out))
      return "-o " + output + " is the stub itself; write the package to another file";
  }
  std::error_code ec;
  // The folder the system will write in, ".." and links resolved as it resolves them.
  fs::path parent = fs::absolute(NativePath(output), ec).parent_path();
  if (in.kind == PathKind::Folder) {
    for (fs::path folder = fs::weakly_canonical(parent, ec); !ec && !folder.empty();
         folder = folder.parent_path()) {
      if (SameFile(LookAt(Utf8Path(folder), true), in))
        return "-o " + output + " lies inside the input folder " + input +
               "; write the package outside it";
      if (folder == folder.root_path()) break;
    }
  }
  if (LookAt(Utf8Path(parent), true).kind != PathKind::Folder) {
    fs::path shown = NativePath(output).parent_path();
    return "-o " + output + ": the folder " + (shown.empty() ? "." : Utf8Path(shown)) +
           " does not exist; make it first";
  }
  return "";
}

// A setting as typed and as stored: their lengths differ by the target's added backslash.
std::string TooLong(const char* option, const std::string& typed, const std::string& stored,
                    size_t width) {
  std::string message = std::string(option) + " is " + std::to_string(typed.size()) + " characters";
  if (stored.size() != typed.size())
    message += " (" + std::to_string(stored.size()) + " with the trailing backslash it needs)";
  return message + "; its field holds " + std::to_string(width);
}

// Everything the stub could not extract: the archive's problems, then each entry whose path in
// the extraction folder would be too long. `entries` gets the stub's walk of a sound archive.
std::vector<std::string> ExtractionProblems(const std::string& archivePath, const StubImage& stub,
                                            const std::string& output,
                                            std::vector<StubEntry>& entries) {
  std::vector<std::string> problems = ArchiveProblems(archivePath);
  if (!problems.empty()) return problems;
  entries = StubEntries(archivePath);
  return PathProblems(entries, ExtractionFolderOf(ReadSetting(stub, SettingField::Target), output));
}

// The stub part with the author's icon and version information in its resources: longer than
// the built stub, so its StubLengthText gives its own length. Untouched without either.
bool AddIconAndVersion(const ParsedCommandLine& line, StubImage& stub, std::string& error) {
  std::vector<IconImage> icons;
  if (line.Has("icon")) {
    const std::string& path = line.values.at("icon");
    std::ifstream in(NativePath(path), std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) error = "cannot read the icon " + path;
    else if (!ReadIconFile(file, icons, error)) error = "--icon " + path + " " + error;
    if (!error.empty()) return false;
  }
  VersionStrings strings;
  auto given = line.repeated.find("version-info");
  if (given != line.repeated.end())
    for (const std::string& keyValue : given->second)
      if (!AddVersionString(keyValue, strings, error)) return false;
  if (icons.empty() && strings.empty()) return true;
  std::vector<uint8_t> image = stub.bytes;
  size_t end = ImageEnd(image);
  if (end == 0) {
    error = "the stub is no 32-bit PE image";
    return false;
  }
  image.resize(end);
  std::vector<uint8_t> version;
  if (!strings.empty()) version = VersionResource(strings);
  if (!AddResources(image, icons, version, error)) return false;
  // The copy stage cuts at least the built stub's length; a shorter image is padded to it.
  bool longer = image.size() > stub.bytes.size();
  size_t length = std::max(image.size(), stub.bytes.size());
  image.resize(length);
  stub.bytes = std::move(image);
  if (longer && !WriteStubLength(stub, length)) {
    error = "the stub part with the icon is " + std::to_string(length) +
            " bytes; a package's stub part holds at most 999998";
    return false;
  }
  return true;
}

}  // namespace

int PackMake(const std::vector<std::string>& args) {
  ParsedCommandLine line;
  int answered = ParseCommandLine(Command, Usage, args, Options, line);
  if (answered >= 0) return answered;
  std::string error;
  if (line.operands.size() != 1 || !line.Has("output")) {
    error = line.operands.empty()       ? "INPUT is missing"
            : line.operands.size() > 1 ? "more than one INPUT: " + line.operands[0] + ", " +
                                             line.operands[1]
                                       : "-o PACKAGE is missing";
    return UsageError(Command, error, Usage);
  }
  const std::string& input = line.operands[0];
  const std::string& output = line.values["output"];
  std::string stubPath = line.Has("stub") ? line.values["stub"] : DefaultStub();

  std::error_code ec;
  bool folderInput = fs::is_directory(NativePath(input), ec);
  if (!folderInput && !fs::is_regular_file(NativePath(input), ec)) {
    if (!fs::exists(fs::symlink_status(NativePath(input), ec)))
      return Refuse(input + ": no such file or folder");
    return Refuse(input + " is neither a ZIP archive nor a folder");
  }
  std::string outputProblem = OutputProblem(input, stubPath, output);
  if (!outputProblem.empty()) return Refuse(outputProblem);

  int codePage = DefaultCodePage;
  if (line.Has("codepage") && !ParseCodePage(line.values["codepage"], codePage))
    return UsageError(Command, "--codepage " + line.values["codepage"] +
                                   " is no single-byte ANSI code page (874, 1250 to 1258)",
                      Usage);
  // The stub shows its settings through the ANSI calls: they are stored in the code page.
  for (const char* option : {"target", "run", "args", "prompt"}) {
    if (!line.Has(option)) continue;
    std::string stored;
    if (!ToCodePage(line.values[option], codePage, stored, error))
      return Refuse(std::string("--") + option + " " + error);
    line.values[option] = stored;
  }

  StubImage stub;
  if (!LoadStub(stubPath, stub, error)) return Refuse(error);
  if (line.Has("target")) {
    const std::string& typed = line.values["target"];
    std::string target;
    if (!NormalizeTarget(typed, target, error)) return Refuse(error);
    if (!WriteSetting(stub, SettingField::Target, target))
      return Refuse(TooLong("--target", typed, target, TargetSettingWidth));
    if (target != typed)
      Print(stdout, "brodal-pack make: note: --target is stored as %s\n",
            Printable(FromCodePage(target, codePage)).c_str());
  }
  // The arguments join the program in the run setting's one field.
  const bool runGiven = line.Has("run");
  if (line.Has("args") && !line.values["args"].empty()) {
    std::string run =
        runGiven ? line.values["run"] : Trimmed(ReadSetting(stub, SettingField::Run));
    if (run.find(ArgumentsMark) != std::string::npos)
      return Refuse("--run " + Printable(FromCodePage(run, codePage)) +
                    " holds arguments behind a \"|\" already; give them in --args alone");
    std::string setting = run + ArgumentsMark + line.values["args"];
    if (ProgramPart(ProgramToRun(setting)).empty())
      return Refuse("--args needs a program to pass them to; give --run PROGRAM");
    if (setting.size() > RunSettingWidth)
      return Refuse("--run and --args are " + std::to_string(setting.size()) +
                    " characters as PROGRAM|ARGUMENTS; the run setting's field holds " +
                    std::to_string(RunSettingWidth));
    line.values["run"] = setting;
  }
  for (const auto& [option, field, width] :
       {std::tuple{"run", SettingField::Run, RunSettingWidth},
        std::tuple{"prompt", SettingField::Prompt, PromptSettingWidth}}) {
    if (!line.Has(option)) continue;
    const std::string& value = line.values[option];
    if (!WriteSetting(stub, field, value))
      return Refuse(TooLong((std::string("--") + option).c_str(), value, value, width));
  }

  if (!AddIconAndVersion(line, stub, error)) return Refuse(error);

  std::string runSetting = ReadSetting(stub, SettingField::Run);
  size_t mark = runSetting.find(ArgumentsMark);
  if (mark != std::string::npos && runSetting.find('*', mark) != std::string::npos)
    Print(stderr, "brodal-pack make: warning: a \"*\" in the program's arguments runs the "
                  "package unattended (no prompt, no question), and the stub drops the run "
                  "setting's first \"*\"\n");

  std::string archivePath = input;
  TempFile zipped("pack-folder");
  if (folderInput) {
    if (zipped.Path().empty()) return Refuse(zipped.Error());
    if (!ZipFolder(input, zipped.Path(), line.Has("quiet"), error)) return Refuse(error);
    archivePath = zipped.Path();
  }

  std::vector<StubEntry> entries;
  std::vector<std::string> problems = ExtractionProblems(archivePath, stub, output, entries);
  if (!problems.empty()) {
    Print(stderr, "brodal-pack make: the stub cannot extract %s:\n", input.c_str());
    for (const std::string& problem : problems) Print(stderr, "  %s\n", problem.c_str());
    return 1;
  }
  std::string runProblem = RunSettingProblem(ReadSetting(stub, SettingField::Run), entries, codePage);
  if (!runProblem.empty())
    return Refuse(runProblem + (runGiven ? "" : " (the stub's own run setting: give --run "
                                                     "PROGRAM, or --run \"\" for none)"));
  // The stub joins the program to a Windows folder: its separators are backslashes (the
  // arguments behind a "|" stay as typed). Only now, since a slash in front of a switch is the
  // sign of arguments that the check names.
  std::string typedRun = ReadSetting(stub, SettingField::Run);
  std::string run = typedRun;
  const size_t programEnd = std::min(run.find(ArgumentsMark), run.size());
  std::replace(run.begin(), run.begin() + static_cast<long>(programEnd), '/', '\\');
  if (run != typedRun && WriteSetting(stub, SettingField::Run, run))
    Print(stdout, "brodal-pack make: note: --run is stored as %s\n",
          Printable(FromCodePage(Trimmed(run), codePage)).c_str());
  std::vector<std::string> warnings = CodePageWarnings(archivePath);
  std::string runWarning = RunSettingWarning(ReadSetting(stub, SettingField::Run));
  if (!runWarning.empty()) warnings.push_back(runWarning);
  for (const std::string& warning : warnings)
    Print(stderr, "brodal-pack make: warning: %s\n", warning.c_str());
  uintmax_t archiveSize = fs::file_size(NativePath(archivePath), ec);
  if (!WritePackage(stub, archivePath, output, error)) return Refuse(error);
  Print(stdout, "brodal-pack make: %s: stub %zu bytes + archive %ju bytes\n", output.c_str(),
        stub.bytes.size(), archiveSize);
  return 0;
}
