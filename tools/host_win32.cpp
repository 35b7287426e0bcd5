// The packer's host on Windows: wide names for every file call, the console's code page for
// its output, and folders opened without following reparse points (junctions, symbolic links)
// and held open, without delete sharing, while an entry is written below them, so that none
// of them can be renamed or replaced by a link meanwhile. A link that shows no reparse point
// (under Wine, one made from Linux) shows in its final path, which is not its folder's final
// path and its name; a name that is taken yet shows nothing is a link to nothing.
// Tests: the e2e cases that run brodal-pack.exe under Wine (tests/e2e/run_e2e.py).
#include "tools/host.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// UTF-8 in UTF-16; a byte that is no UTF-8 becomes U+FFFD.
std::wstring Wide(const std::string& utf8) {
  auto bytes = static_cast<int>(utf8.size());
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, wide.data(), units);
  return wide;
}

// `wide` in the code page; `lossless` says whether every character had its own byte there.
std::string Narrow(const std::wstring& wide, UINT codePage = CP_UTF8, bool* lossless = nullptr) {
  BOOL usedDefault = FALSE;
  BOOL* used = codePage == CP_UTF8 ? nullptr : &usedDefault;
  DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int bytes = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()),
                                  nullptr, 0, nullptr, used);
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                      bytes, nullptr, used);
  if (lossless != nullptr) *lossless = !usedDefault;
  return narrow;
}

std::wstring FullPath(const std::string& native) {
  std::wstring wide = Wide(native);
  DWORD units = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (units == 0) return wide;
  std::wstring full(units, L'\0');
  units = GetFullPathNameW(wide.c_str(), units, full.data(), nullptr);
  full.resize(units);
  return full;
}

// The console's code page, or the OEM one, which consoles start with, for output that goes
// elsewhere.
UINT ConsoleCodePage() {
  UINT codePage = GetConsoleOutputCP();
  return codePage != 0 ? codePage : GetOEMCP();
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t AsValue(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

void CloseHeld(intptr_t& handle) {
  if (handle != -1) CloseHandle(AsHandle(handle));
  handle = -1;
}

std::wstring FinalPathOf(HANDLE file) {
  WCHAR final[2 * MAX_PATH];
  DWORD units = GetFinalPathNameByHandleW(file, final, 2 * MAX_PATH, 0);
  return units == 0 || units >= 2 * MAX_PATH ? L"" : std::wstring(final, units);
}

// True when `file`, opened as `name` in the folder held by `folder`, is that folder's `name`
// and not what a link there points to; case is ignored as the file system ignores it.
bool IsOwnChild(HANDLE folder, const std::string& name, HANDLE file) {
  std::wstring parent = FinalPathOf(folder), actual = FinalPathOf(file);
  while (parent.size() > 1 && parent.back() == L'\\') parent.pop_back();
  std::wstring expected = parent + L"\\" + Wide(name);
  return !parent.empty() && !actual.empty() &&
         CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), actual.c_str(),
                              static_cast<int>(actual.size()), TRUE) == CSTR_EQUAL;
}

// True when `file`, opened as `path`, is what its folder holds under that name, not what a
// link there points to; a drive's root is its own.
bool IsOwnName(const std::wstring& path, HANDLE file) {
  fs::path full = fs::absolute(fs::path(path));
  if (!full.has_filename()) return true;
  HANDLE folder = CreateFileW(full.parent_path().c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return true;
  bool own = IsOwnChild(folder, Utf8Path(full.filename()), file);
  CloseHandle(folder);
  return own;
}

}  // namespace

std::vector<std::string> CommandLineWords(int, char**) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> utf8;
  for (int i = 1; words != nullptr && i < count; ++i) utf8.push_back(Narrow(words[i]));
  LocalFree(words);
  return utf8;
}

bool IsHostHelpWord(const std::string& word) { return word == "/?"; }

int Print(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(static_cast<size_t>(length < 0 ? 0 : length) + 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(text.size() - 1);
  PrintText(stream, text);
  return length;
}

void PrintText(FILE* stream, const std::string& utf8) {
  std::string shown = Narrow(Wide(utf8), ConsoleCodePage());
  std::fputs(shown.c_str(), stream);
}

bool IsTerminal(FILE* stream) {
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // The bar's escapes need the console's terminal mode (Windows 10 and later); a console
  // without it gets no bar rather than the escapes as text.
  return GetConsoleMode(console, &mode) &&
         ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
          SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING));
}

bool CharacterToCodePage(const std::string& utf8, int codePage, std::string& out) {
  bool lossless = false;
  out = Narrow(Wide(utf8), static_cast<UINT>(codePage), &lossless);
  return lossless && !out.empty();
}

bool ByteFromCodePage(char byte, int codePage, std::string& utf8) {
  WCHAR wide[2];
  int units =
      MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, &byte, 1, wide, 2);
  if (units <= 0) return false;
  utf8 = Narrow(std::wstring(wide, static_cast<size_t>(units)));
  return true;
}

char32_t UnicodeUpperCase(char32_t value) {
  if (value > 0xFFFF) return value;
  WCHAR unit = static_cast<WCHAR>(value);
  CharUpperBuffW(&unit, 1);
  return unit;
}

fs::path NativePath(const std::string& utf8) { return fs::path(Wide(utf8)); }

std::string Utf8Path(const fs::path& path) { return Narrow(path.wstring()); }

PathLook LookAt(const std::string& path, bool followLink) {
  PathLook look;
  std::wstring wide = Wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (attributes != INVALID_FILE_ATTRIBUTES) look.kind = PathKind::Other;
    return look;
  }
  BY_HANDLE_FILE_INFORMATION info;
  DWORD type = GetFileType(file);
  if (GetFileInformationByHandle(file, &info)) {
    look.volume = info.dwVolumeSerialNumber;
    look.file = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    attributes = info.dwFileAttributes;
  }
  bool link = !followLink && type == FILE_TYPE_DISK &&
              ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !IsOwnName(wide, file));
  CloseHandle(file);
  look.kind = type == FILE_TYPE_CHAR                  ? PathKind::Device
              : type == FILE_TYPE_PIPE                ? PathKind::Fifo
              : link                                  ? PathKind::Link
              : attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Folder
                                                      : PathKind::File;
  return look;
}

bool SameFile(const PathLook& a, const PathLook& b) {
  return a.kind != PathKind::Missing && a.file != 0 && a.volume == b.volume && a.file == b.file;
}

uint8_t DosAttributesOf(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return static_cast<uint8_t>(attributes & 0x37);
}

std::time_t ModificationTimeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
    return std::time(nullptr);
  // 100-nanosecond ticks since 1601 to seconds since 1970.
  uint64_t ticks = uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                   data.ftLastWriteTime.dwLowDateTime;
  return static_cast<std::time_t>(static_cast<int64_t>(ticks / 10000000) - 11644473600LL);
}

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD units = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (units == 0) return "";
    if (units < path.size()) {
      path.resize(units);
      break;
    }
    path.resize(path.size() * 2);
  }
  return Utf8Path(fs::path(path).parent_path());
}

std::string LastFailureReason() {
  DWORD code = GetLastError();
  LPWSTR text = nullptr;
  DWORD units = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string reason = units != 0 ? Narrow(std::wstring(text, units)) : "";
  LocalFree(text);
  while (!reason.empty() && std::strchr("\r\n.", reason.back()) != nullptr) reason.pop_back();
  return reason.empty() ? "Windows error " + std::to_string(code) : reason;
}

namespace {

// `pattern` with its trailing XXXXXX replaced by letters that differ from call to call; the
// creation itself refuses a name that exists, so they need only be unlikely to repeat.
std::string Candidate(const std::string& pattern) {
  static uint32_t counter = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint32_t seed = static_cast<uint32_t>(now.QuadPart) ^ GetCurrentProcessId() * 2654435761u ^
                  ++counter * 40503u;
  std::string name = pattern;
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t at = name.size() - std::min<size_t>(6, name.size()); at < name.size(); ++at) {
    seed = seed * 1103515245u + 12345u;
    name[at] = Letters[(seed >> 16) % 36];
  }
  return name;
}

template <typename Make>
bool MakeUnique(std::string& path, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = Candidate(path);
    if (make(Wide(name))) {
      path = name;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace

bool MakeUniqueFile(std::string& path) {
  return MakeUnique(path, [](const std::wstring& name) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  });
}

bool MakeUniqueFolder(std::string& path) {
  return MakeUnique(path, [](const std::wstring& name) {
    return CreateDirectoryW(name.c_str(), nullptr) != 0;
  });
}

void RemoveFileNow(const char* path) { DeleteFileW(Wide(path).c_str()); }

bool RenameReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {

void (*StopAction)() = nullptr;

// Runs on a thread of its own; FALSE lets the next handler end the process as it would have.
BOOL WINAPI StopAndEnd(DWORD) {
  StopAction();
  return FALSE;
}

}  // namespace

void OnStop(void (*stop)()) {
  StopAction = stop;
  SetConsoleCtrlHandler(StopAndEnd, TRUE);
}

HostOutputFile::~HostOutputFile() { CloseHeld(handle_); }

bool HostOutputFile::Open(const std::string& path) {
  handle_ = AsValue(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return handle_ != -1;
}

bool HostOutputFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD put = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(AsHandle(handle_), data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

bool HostOutputFile::Finish() {
  bool ok = FlushFileBuffers(AsHandle(handle_)) != 0;
  DWORD reason = GetLastError();
  ok = CloseHandle(AsHandle(handle_)) != 0 && ok;
  handle_ = -1;
  if (!ok && reason != ERROR_SUCCESS) SetLastError(reason);
  return ok;
}

HostInputFile::~HostInputFile() { CloseHeld(handle_); }

bool HostInputFile::Open(const std::string& path) {
  handle_ = AsValue(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  return handle_ != -1;
}

long HostInputFile::Read(uint8_t* data, size_t size) {
  DWORD got = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(AsHandle(handle_), data, chunk, &got, nullptr)) return -1;
  return static_cast<long>(got);
}

std::string EnginePath(const std::string& native) {
  std::wstring full = FullPath(native);
  bool lossless = false;
  std::string ansi = Narrow(full, CP_ACP, &lossless);
  if (lossless) return ansi;
  // The ANSI calls cannot name it: its short name, where the volume keeps short names.
  // A short name may be longer than the long one ("ab.zip" is "AB~1.ZIP"): the call gives the
  // size it needs.
  DWORD units = GetShortPathNameW(full.c_str(), nullptr, 0);
  std::wstring shortName(units, L'\0');
  units = units == 0 ? 0 : GetShortPathNameW(full.c_str(), shortName.data(), units);
  if (units == 0 || units >= shortName.size()) return ansi;
  shortName.resize(units);
  return Narrow(shortName, CP_ACP);
}

std::string EngineName(const std::string& native) { return EnginePath(native); }

std::string EngineFolder(const std::string& native) { return Narrow(FullPath(native)); }

EngineArchiveName::~EngineArchiveName() { CloseHeld(handle_); }

bool EngineArchiveName::Open(const std::string& path, std::string&) {
  path_ = path;
  return true;
}

uint64_t FreeRoom(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(FullPath(folder).c_str(), &available, nullptr, nullptr))
    return UINT64_MAX;
  return available.QuadPart;
}

std::string WriteRefusal(const std::string& folder) {
  std::wstring full = FullPath(folder);
  WCHAR root[MAX_PATH];
  DWORD flags = 0;
  if (GetVolumePathNameW(full.c_str(), root, MAX_PATH) &&
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME))
    return ": " + folder + " is on a read-only file system";
  if (FreeRoom(folder) == 0) return ": the disk of " + folder + " is full";
  return "";
}

namespace {

// A folder's handle that keeps it in place: no delete sharing, so it can be neither renamed
// nor removed while held. `followLink` opens what a link at the path points to.
HANDLE OpenFolderHandle(const std::wstring& path, bool followLink, bool& isLink) {
  isLink = false;
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                              nullptr);
  if (folder == INVALID_HANDLE_VALUE) return folder;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(folder, &info) != 0;
  isLink = ok && !followLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!ok || isLink || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
  }
  return folder;
}

std::wstring Inside(const std::string& folder, const std::string& name) {
  return Wide(folder) + L"\\" + Wide(name);
}

// True when the folder's listing holds `path`'s name.
bool IsListed(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

CheckedFolder::~CheckedFolder() { CloseHeld(handle_); }

bool CheckedFolder::Open(const std::string& path) {
  std::error_code ec;
  fs::create_directories(NativePath(path), ec);
  std::wstring full = FullPath(path);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  bool isLink = false;
  handle_ = AsValue(OpenFolderHandle(full, true, isLink));
  path_ = Narrow(full);
  return handle_ != -1;
}

bool CheckedFolder::OpenChild(const std::string& name, CheckedFolder& child, bool& isLink) const {
  child = CheckedFolder();
  std::wstring path = Inside(path_, name);
  HANDLE next = OpenFolderHandle(path, false, isLink);
  bool missing = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
  if (next == INVALID_HANDLE_VALUE && !isLink && missing &&
      (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS))
    next = OpenFolderHandle(path, false, isLink);
  if (next == INVALID_HANDLE_VALUE) {
    isLink = isLink || IsLink(name);
    return false;
  }
  if (!IsOwnChild(AsHandle(handle_), name, next)) {
    CloseHandle(next);
    isLink = true;
    return false;
  }
  child.handle_ = AsValue(next);
  child.path_ = Narrow(path);
  return true;
}

bool CheckedFolder::IsLink(const std::string& name) const {
  std::wstring path = Inside(path_, name);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsListed(path);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  // Access 0 is refused by no sharing mode: a file in use answers too.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  bool own = IsOwnChild(AsHandle(handle_), name, file);
  CloseHandle(file);
  return !own;
}

std::string CheckedFolder::UnusedName() const {
  for (int n = 0; n < 1000; ++n) {
    std::string name = "~BRLINK" + std::to_string(n) + ".TMP";
    if (GetFileAttributesW(Inside(path_, name).c_str()) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
      return name;
  }
  return "";
}

bool IsTakenByLinkToNothing(const WCHAR* target) {
  return GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES;
}

bool CheckedFolder::Enter() const {
  return handle_ != -1 && SetCurrentDirectoryW(Wide(path_).c_str()) != 0;
}

bool CheckedFolder::RenameInside(const std::string& from, const std::string& to) const {
  std::wstring source = Inside(path_, from);
  if (MoveFileExW(source.c_str(), Inside(path_, to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  DeleteFileW(source.c_str());
  return false;
}
