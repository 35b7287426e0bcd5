// What the packer asks of the system it runs on: its command line and console, code-page
// conversions, looks at paths, new and replaced files, free room, and the checked walk of an
// extraction folder. One source per system: tools/host_posix.cpp (Linux) and
// tools/host_win32.cpp (Windows, wide names throughout); the rest of tools/ is the same on
// both. Every text here is UTF-8, every path a native one. Paths come from the user and from
// archives: nothing is trusted to name what it seems to. Tests: tests/unit/pack_*_test.cpp,
// and under Wine the e2e cases that run brodal-pack.exe (tests/e2e/run_e2e.py).
#pragma once

#include "platform/platform.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// ---- Command line and console ----

// The words behind the program's name, in UTF-8.
[[nodiscard]] std::vector<std::string> CommandLineWords(int argc, char** argv);
// A word that asks for the help beside -h and --help: "/?" on Windows, none elsewhere.
[[nodiscard]] bool IsHostHelpWord(const std::string& word);
// printf onto `stream`; the UTF-8 text goes out as the console shows it (on Windows in the
// console's code page). MinGW's printf is the GNU one, which its checks must be told.
#ifdef _WIN32
__attribute__((format(gnu_printf, 2, 3)))
#else
__attribute__((format(printf, 2, 3)))
#endif
int Print(FILE* stream, const char* format, ...);
void PrintText(FILE* stream, const std::string& utf8);
// True for a terminal that shows the progress bar's escapes (on Windows a console in its
// terminal mode, which this turns on where the console has it).
[[nodiscard]] bool IsTerminal(FILE* stream);

// ---- Code pages ----

// One UTF-8 character in an ANSI code page; false when the code page cannot hold it.
[[nodiscard]] bool CharacterToCodePage(const std::string& utf8, int codePage, std::string& out);
// One byte of an ANSI code page in UTF-8; false when the code page leaves it undefined.
[[nodiscard]] bool ByteFromCodePage(char byte, int codePage, std::string& utf8);

// The upper case of a character past ASCII by the system's Unicode tables; itself when it has
// none.
[[nodiscard]] char32_t UnicodeUpperCase(char32_t value);

// ---- Paths ----

// A UTF-8 path as the standard library's path, and back.
[[nodiscard]] std::filesystem::path NativePath(const std::string& utf8);
[[nodiscard]] std::string Utf8Path(const std::filesystem::path& path);

enum class PathKind { Missing, File, Folder, Link, Device, Fifo, Other };
struct PathLook {
  PathKind kind = PathKind::Missing;
  uint64_t volume = 0, file = 0;  // which file it is, for SameFile
};
// What `path` names; `followLink` looks through a final link instead of at it.
[[nodiscard]] PathLook LookAt(const std::string& path, bool followLink);
[[nodiscard]] bool SameFile(const PathLook& a, const PathLook& b);

// The MS-DOS attribute bits of a file that the stub restores (read-only, hidden, system,
// archive), of the path itself, not of what a link points to; 0 when it cannot be read. On
// Linux the platform layer's (read-only from the write permission, the others from the
// extended attribute).
[[nodiscard]] uint8_t DosAttributesOf(const std::string& path);
// The time of the last change of a file's content; now when it cannot be read.
[[nodiscard]] std::time_t ModificationTimeOf(const std::string& path);

// The folder of the running program, or empty when the system does not tell.
[[nodiscard]] std::string ProgramFolder();
// The system's reason for the last failed call of this module ("No space left on device").
[[nodiscard]] std::string LastFailureReason();

// Makes a new file (or folder) whose name is `path` with its trailing XXXXXX replaced, readable
// by its owner only; never opens what exists. False with `path` unchanged on failure.
[[nodiscard]] bool MakeUniqueFile(std::string& path);
[[nodiscard]] bool MakeUniqueFolder(std::string& path);
// Removes a file; on POSIX safe in a signal handler.
void RemoveFileNow(const char* path);
// Gives `from` the name `to`, replacing a file there.
[[nodiscard]] bool RenameReplacing(const std::string& from, const std::string& to);
// Calls `stop` once when the user stops the process (Ctrl-C, SIGTERM, SIGHUP; a console's
// close), before the process ends as it would have without it.
void OnStop(void (*stop)());

// A file written from its start, for a package: Finish makes it runnable as the system's
// defaults allow and flushes it to the disk.
class HostOutputFile {
 public:
  HostOutputFile() = default;
  ~HostOutputFile();
  HostOutputFile(const HostOutputFile&) = delete;
  HostOutputFile& operator=(const HostOutputFile&) = delete;
  [[nodiscard]] bool Open(const std::string& path);
  [[nodiscard]] bool Write(const uint8_t* data, size_t size);
  [[nodiscard]] bool Finish();

 private:
  intptr_t handle_ = -1;
};

// A file read from its start.
class HostInputFile {
 public:
  HostInputFile() = default;
  ~HostInputFile();
  HostInputFile(const HostInputFile&) = delete;
  HostInputFile& operator=(const HostInputFile&) = delete;
  [[nodiscard]] bool Open(const std::string& path);
  // The bytes read, 0 at the end, -1 on a failure.
  [[nodiscard]] long Read(uint8_t* data, size_t size);

 private:
  intptr_t handle_ = -1;
};

// ---- The engine's paths ----

// The engine's and the reader's form of a native path: absolute, with backslashes, in the
// bytes their ANSI calls take (on Linux the drive Z: stands for the root).
[[nodiscard]] std::string EnginePath(const std::string& native);
// The name under which the engine's and the reader's ANSI calls open `native` from the
// current folder: on Linux the path as it is, on Windows EnginePath's.
[[nodiscard]] std::string EngineName(const std::string& native);
// EnginePath in UTF-8, the form in which the stub measures an entry's path.
[[nodiscard]] std::string EngineFolder(const std::string& native);

// A name under which the engine can open the file `path` names, as long as the holder lives:
// the path itself, or one that keeps to the file when the path would be misread (a backslash
// in a Linux name, a character the ANSI code page of Windows cannot hold).
class EngineArchiveName {
 public:
  EngineArchiveName() = default;
  ~EngineArchiveName();
  EngineArchiveName(const EngineArchiveName&) = delete;
  EngineArchiveName& operator=(const EngineArchiveName&) = delete;
  [[nodiscard]] bool Open(const std::string& path, std::string& error);
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
  intptr_t handle_ = -1;
};

// ---- Folders and their free room ----

// The bytes a file of the folder may still take; UINT64_MAX when unknown.
[[nodiscard]] uint64_t FreeRoom(const std::string& folder);
// Why nothing can be written below `folder` ("/x is on a read-only file system"), behind ": ";
// empty when no reason is known.
[[nodiscard]] std::string WriteRefusal(const std::string& folder);

// An open folder that was reached without passing through a link. The engine works in the
// entry folder it gives, by the relative name it is handed there.
class CheckedFolder {
 public:
  CheckedFolder() = default;
  ~CheckedFolder();
  CheckedFolder(CheckedFolder&& other) noexcept { Swap(other); }
  CheckedFolder(const CheckedFolder&) = delete;
  CheckedFolder& operator=(const CheckedFolder&) = delete;
  // The folder held before is closed with `taken`.
  CheckedFolder& operator=(CheckedFolder&& other) noexcept {
    CheckedFolder taken(std::move(other));
    Swap(taken);
    return *this;
  }

  // Makes the folder and its parents when missing, then opens it.
  [[nodiscard]] bool Open(const std::string& path);
  [[nodiscard]] bool IsOpen() const { return handle_ != -1; }
  // Opens the folder `name` inside this one, making it when missing, never through a link:
  // false with `isLink` set when `name` is a link.
  [[nodiscard]] bool OpenChild(const std::string& name, CheckedFolder& child, bool& isLink) const;
  // True when `name` inside this folder is a link (a reparse point on Windows).
  [[nodiscard]] bool IsLink(const std::string& name) const;
  // A name that nothing in the folder has ("~BRLINK0.TMP"), or empty when none is free.
  [[nodiscard]] std::string UnusedName() const;
  // Makes this folder the current one, for the engine's relative names.
  [[nodiscard]] bool Enter() const;
  // Renames `from` to `to` inside this folder, replacing `to`; removes `from` on a failure.
  [[nodiscard]] bool RenameInside(const std::string& from, const std::string& to) const;

 private:
  void Swap(CheckedFolder& other) noexcept {
    std::swap(handle_, other.handle_);
    path_.swap(other.path_);
  }

  intptr_t handle_ = -1;
  std::string path_;  // Windows: the folder's full path, which the handle holds in place
};

// The engine's look at a name it finds taken in the entered folder (SetTakenTargetCheck):
// true for a link to nothing, which the creation would follow. On Windows a name that is
// taken yet shows nothing (under Wine the only sign of a link made from Linux); never on
// Linux, where CheckedFolder::IsLink sees every link before the engine comes to it.
[[nodiscard]] bool IsTakenByLinkToNothing(const WCHAR* target);
