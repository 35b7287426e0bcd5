// The settings as the stub will use them. Tests: tests/unit/pack_make_test.cpp.
#include "tools/settings_check.h"

#include "archive/entry_path.h"
#include "platform/platform.h"
#include "tools/messages.h"
#include "tools/code_page.h"
#include "tools/package.h"
#include "tools/stub_names.h"
#include "tools/windows_names.h"

#include <algorithm>
#include <cctype>
#include "tools/host.h"

#include <filesystem>

namespace {

bool IsDrivePath(const std::string& path) {
  // The backslash is required as well: "C:App\" is relative to the drive's current folder and
  // fails. The cast is needed because isalpha is undefined for negative char values.
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
         path[1] == ':' && path[2] == '\\';
}

// A %NAME% that a shell would expand; the stub expands nothing but <WINDIR>.
bool HasVariable(const std::string& path) {
  size_t open = path.find('%');
  // Searching from open + 2 asks for at least one character between the signs, so "%%" alone or a
  // single "%" passes, while "%A%" is found.
  return open != std::string::npos && path.find('%', open + 2) != std::string::npos;
}

bool IsFileEntry(const StubEntry& entry) {
  // Either mark of a folder rules an entry out, the attribute or a trailing backslash. The empty
  // test has to come before back().
  return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !entry.name.empty() &&
         entry.name.back() != '\\';
}

// The program is text of the code page, as the stub starts it; Windows finds a file by the
// characters of its name, which for a name without a UTF-8 form are its bytes in that code page.
bool NamesFile(const std::string& program, const std::vector<StubEntry>& entries, int codePage) {
  std::string key = WindowsNameKey(FromCodePage(program, codePage));
  return std::any_of(entries.begin(), entries.end(), [&](const StubEntry& entry) {
    return IsFileEntry(entry) &&
           WindowsNameKey(entry.utf8 ? entry.name : FromCodePage(entry.name, codePage)) == key;
  });
}

// Whether Windows starts the file as a program: its extension (of the last part) is one that
// CreateProcess runs; a screen saver or a PIF is one too, though seldom meant.
enum class Startable { Program, Unusual, No };
Startable StartableAs(const std::string& program) {
  std::string key = WindowsNameKey(program);
  size_t dot = key.rfind('.');
  // A backslash behind the last dot means the dot belongs to a folder: "BIN.D\SETUP" has no
  // extension and ends as No.
  std::string extension = dot == std::string::npos || key.find('\\', dot) != std::string::npos
                              ? ""
                              : key.substr(dot);
  for (const char* known : {".EXE", ".COM", ".BAT", ".CMD"})
    if (extension == known) return Startable::Program;
  return extension == ".SCR" || extension == ".PIF" ? Startable::Unusual : Startable::No;
}

}  // namespace

// Works on `target` in place, so after a failure it holds the partly normalized text. On success
// <WINDIR> stays unexpanded in it; the expansion further down serves only the character check.
bool NormalizeTarget(const std::string& typed, std::string& target, std::string& error) {
  target = Trimmed(typed);
  // Accepting the empty setting here also protects the back() and target[0] calls below.
  if (target.empty()) return true;
  std::replace(target.begin(), target.end(), '/', '\\');
  // Done before the checks, so that "C:" becomes "C:\" and passes as a drive path.
  if (target.back() != '\\') target += '\\';
  std::string shown = "--target " + Printable(typed);
  if (HasVariable(target)) {
    error = shown + ": the stub expands no %VARIABLES%; write the folder itself, such as "
                    "C:\\Program Files\\App\\, or start it with <WINDIR>";
    return false;
  }
  // The slashes are already turned, so "//server/share" is caught too. Placed ahead of the drive
  // test, which would otherwise report a network path as a relative folder.
  if (target.compare(0, 2, "\\\\") == 0) {
    error = shown + ": a network path; write a folder on a drive, such as C:\\App\\, or one "
                    "below the Windows folder, such as <WINDIR>\\App\\";
    return false;
  }
  bool windowsFolder = ExpandTarget(target.data(), static_cast<uint32_t>(target.size())).windowsFolder;
  size_t close = target.find('>');
  // An unknown marker at the start, such as "<DATA>\App", gets a message quoting just "<DATA>";
  // without this branch it would be reported as a relative folder.
  if (!windowsFolder && target[0] == '<' && close != std::string::npos) {
    error = shown + ": the stub knows no " + Printable(target.substr(0, close + 1)) +
            "; only <WINDIR> (the Windows folder) stands for a folder, so write the folder "
            "itself, such as C:\\Program Files\\Tool\\, or one below <WINDIR>, such as "
            "<WINDIR>\\Tool\\";
    return false;
  }
  if (!windowsFolder && !IsDrivePath(target)) {
    error = shown + ": a relative folder (the stub would extract below its own temporary folder); "
                    "write a full path, such as C:\\App\\, or <WINDIR>\\App\\";
    return false;
  }
  // Tests the expanded path, in which the Windows folder has replaced the marker and its angle
  // brackets. A zero character means that nothing forbidden was found.
  if (char c = ForbiddenCharacterIn(ExpandTargetSetting(target, AssumedWindowsFolder))) {
    error = shown + ": holds \"" + Printable(std::string(1, c)) +
            "\", which no Windows folder name may hold";
    return false;
  }
  return true;
}

std::string RunSettingProblem(const std::string& runSetting, const std::vector<StubEntry>& entries,
                              int codePage) {
  std::string program = ProgramPart(ProgramToRun(runSetting));
  std::string shown = "the run setting " + Printable(program);
  // The whole text is compared with the entries before any space is looked at, so an archived "MY
  // SETUP.EXE" is not mistaken for a program with an argument. A name that is in the archive can
  // fail only for its extension.
  if (!program.empty() && NamesFile(program, entries, codePage) &&
      StartableAs(program) == Startable::No)
    return shown + " is no program Windows can start (the stub's start would fail with error "
                   "193 and the package end with exit code 5); name a .exe, .com, .bat or .cmd";
  if (program.empty() || NamesFile(program, entries, codePage)) return "";
  bool switches = program.find(" /") != std::string::npos || program.find(" -") != std::string::npos;
  // Tries ever longer beginnings, each ending before a space. With "MY SETUP.EXE quiet" and an
  // entry "MY SETUP.EXE", "MY" matches nothing and the second try gives the name to suggest. Text
  // that looks like a switch is reported at the first space, without needing a match.
  for (size_t space = program.find(' '); space != std::string::npos;
       space = program.find(' ', space + 1)) {
    if (switches || NamesFile(program.substr(0, space), entries, codePage))
      return shown + " passes arguments: the stub starts the program as one quoted path; name "
                     "the program alone (" +
             Printable(program.substr(0, space)) + ") and give its arguments with --args";
  }
  // Reached when neither the whole text nor a beginning of it names a file entry, and nothing in
  // it looks like a switch.
  return shown + " names no file of the archive: the stub would start nothing; name a file "
                 "entry, such as SETUP.EXE or bin\\setup.exe";
}

std::string RunSettingWarning(const std::string& runSetting) {
  std::string program = ProgramPart(ProgramToRun(runSetting));
  // Looks at the extension alone, not at the archive, so a missing file is left to
  // RunSettingProblem. An extension that Windows does not start gives no warning here either.
  if (program.empty() || StartableAs(program) != Startable::Unusual) return "";
  return "the run setting " + Printable(program) +
         " is a screen saver or a PIF: Windows starts it, but a setup program is a .exe";
}

std::string BaseNameOf(const std::string& packageName) {
  std::string base = Utf8Path(NativePath(packageName).filename());
  base.resize(StageFolderNameLength(static_cast<uint32_t>(base.size())));
  return base;
}

std::string ExtractionFolderOf(const std::string& targetSetting, const std::string& packageName) {
  std::string folder = ExpandTargetSetting(targetSetting, AssumedWindowsFolder);
  // Only an empty expansion falls through to the stage's own folder; there the package name
  // "app.exe" gives "C:\WINDOWS\TEMP\app\".
  if (!folder.empty()) return folder;
  return std::string(AssumedWindowsFolder) + "\\TEMP\\" + BaseNameOf(packageName) + "\\";
}

std::vector<std::string> PathProblems(const std::vector<StubEntry>& entries,
                                      const std::string& folder) {
  std::vector<std::string> problems;
  for (const StubEntry& entry : entries) {
    // The stub counts the bytes of a code-page name and the UTF-16 units of a UTF-8 one; a
    // name that is not UTF-8 is a problem of its own.
    int32_t nameLength =
        entry.utf8 ? Utf16Length(entry.name) : static_cast<int32_t>(entry.name.size());
    // Has to come before the cast to size_t below, which would turn a negative length into a huge
    // one and report a false problem.
    if (nameLength < 0) continue;
    // A folder entry stored without its trailing backslash is counted one character longer, for
    // the one that gets appended.
    bool engineAppends =
        (entry.attributes & 0x10) && (entry.name.empty() || entry.name.back() != '\\');
    // In "C:\App\" (7) the folder entry "docs" (4) counts 12 with its appended backslash. A folder
    // given without a trailing backslash adds one more for the separator.
    size_t length = folder.size() + (folder.empty() || folder.back() == '\\' ? 0 : 1) +
                    static_cast<size_t>(nameLength) + (engineAppends ? 1 : 0);
    // A path of exactly EntryPathSize - 1 still passes. The message below spells this limit out as
    // 259, so the two have to change together.
    if (length <= EntryPathSize - 1) continue;
    problems.push_back("entry '" + Printable(entry.name) + "': its path in " + Printable(folder) +
                       " is " + std::to_string(length) +
                       " characters; the stub writes at most 259 (shorten the target or the name)");
  }
  return problems;
}
