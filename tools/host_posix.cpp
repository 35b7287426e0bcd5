// The packer's host on Linux: POSIX calls, iconv, descriptors opened without following links.
// Tests: tests/unit/pack_*_test.cpp.
#include "tools/host.h"

#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <cwctype>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  // An argc of 0 gives an empty list instead of a range starting past its end; an argc of 3 gives
  // argv[1] and argv[2].
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

bool IsHostHelpWord(const std::string&) { return false; }

int Print(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(stream, format, args);
  va_end(args);
  return written;
}

// Written with fputs, so a percent sign in the text is not taken for a format.
void PrintText(FILE* stream, const std::string& utf8) { std::fputs(utf8.c_str(), stream); }

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)); }

namespace {

std::string IconvName(int codePage) { return "WINDOWS-" + std::to_string(codePage); }

// Converts `in` as a whole; false when iconv refuses any of it.
bool Convert(const std::string& in, const std::string& from, const std::string& to,
             std::string& out) {
  // iconv_open takes the target encoding first and the source second.
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string source = in;
  // One byte gets 20 bytes of room; 0x80 of code page 1252, the euro sign, needs three.
  std::string buffer(in.size() * 4 + 16, '\0');  // room for any single-byte text in UTF-8
  char* input = source.data();
  size_t inputLeft = source.size();
  char* output = buffer.data();
  size_t outputLeft = buffer.size();
  // The second call, without input, writes out whatever the converter still holds back. It runs
  // only when the first took the whole input.
  bool ok = iconv(cd, &input, &inputLeft, &output, &outputLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &output, &outputLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  // Set on a failure too, to the part converted before it, so callers go by the result and not by
  // `out`.
  out.assign(buffer.data(), static_cast<size_t>(output - buffer.data()));
  return ok;
}

}  // namespace

// An empty result counts as a failure, so empty input is refused as well.
bool CharacterToCodePage(const std::string& utf8, int codePage, std::string& out) {
  return Convert(utf8, "UTF-8", IconvName(codePage), out) && !out.empty();
}

bool ByteFromCodePage(char byte, int codePage, std::string& utf8) {
  return Convert(std::string(1, byte), IconvName(codePage), "UTF-8", utf8) && !utf8.empty();
}

char32_t UnicodeUpperCase(char32_t value) {
  // Made once and kept for the life of the process; the program's own locale stays as it is.
  // Without it, characters come back unchanged.
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (unicode == nullptr) return value;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(value), unicode));
}

fs::path NativePath(const std::string& utf8) { return fs::path(utf8); }

std::string Utf8Path(const fs::path& path) { return path.string(); }

PathLook LookAt(const std::string& path, bool followLink) {
  struct stat st;
  PathLook look;
  // Any failure reads as Missing, a folder on the way that may not be searched included.
  if ((followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return look;
  look.volume = st.st_dev;
  look.file = st.st_ino;
  look.kind = S_ISREG(st.st_mode)                          ? PathKind::File
              : S_ISDIR(st.st_mode)                        ? PathKind::Folder
              : S_ISLNK(st.st_mode)                        ? PathKind::Link
              : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? PathKind::Device
              : S_ISFIFO(st.st_mode)                       ? PathKind::Fifo
                                                           : PathKind::Other;
  return look;
}

bool SameFile(const PathLook& a, const PathLook& b) {
  // An inode number is unique only within its device, so both must match. Two missing paths both
  // hold zeros and would otherwise pass for one file.
  return a.kind != PathKind::Missing && a.volume == b.volume && a.file == b.file;
}

uint8_t DosAttributesOf(const std::string& path) {
  // The platform layer is given the open file, so that neither a relative path nor a
  // backslash in a name changes which file it reads.
  int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  // The descriptor must stay open during this call, since its /proc name lasts no longer:
  // descriptor 5 is asked for as Z:\proc\self\fd\5.
  DWORD attributes = GetFileAttributesA(EnginePath("/proc/self/fd/" + std::to_string(fd)).c_str());
  close(fd);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  // The mask keeps read-only, hidden, system, folder and archive; a plain file's 0x80 becomes 0.
  return static_cast<uint8_t>(attributes & 0x37);
}

std::time_t ModificationTimeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::time(nullptr);
  return info.st_mtime;
}

std::string ProgramFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? "" : self.parent_path().string();
}

// Reads errno, so ask right after the failed call, before another one changes it.
std::string LastFailureReason() { return std::strerror(errno); }

bool MakeUniqueFile(std::string& path) {
  std::string name = path;
  // mkstemp writes the chosen name into its argument, hence the copy: `path` changes only on
  // success.
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  close(fd);
  path = name;
  return true;
}

bool MakeUniqueFolder(std::string& path) {
  std::string name = path;
  if (mkdtemp(name.data()) == nullptr) return false;
  path = name;
  return true;
}

void RemoveFileNow(const char* path) { unlink(path); }

bool RenameReplacing(const std::string& from, const std::string& to) {
  // The replacement is a single step within one file system; between two file systems the rename
  // fails.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

void (*StopAction)() = nullptr;

// Runs as a signal handler, so the stop action may only make calls allowed there. The signal is
// blocked until the handler returns; the raised one then ends the process with the default action,
// and its parent sees a death by that signal.
void StopAndEnd(int signal) {
  StopAction();
  std::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void OnStop(void (*stop)()) {
  // Set before the handlers are installed, because StopAndEnd calls it without a null check.
  StopAction = stop;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action = {};
    action.sa_handler = StopAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

HostOutputFile::~HostOutputFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool HostOutputFile::Open(const std::string& path) {
  // Neither creates nor empties the file: it must exist already, like the empty one that
  // MakeUniqueFile leaves.
  handle_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  return handle_ >= 0;
}

bool HostOutputFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(static_cast<int>(handle_), data, size);
    if (put < 0 && errno == EINTR) continue;
    // A write may take only a part: of 100 bytes with 60 taken, the loop goes on with 40. A result
    // of zero ends it as a failure, so it cannot spin.
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool HostOutputFile::Finish() {
  // A package is a program: readable and runnable as the umask allows, like a compiler's output.
  mode_t mask = umask(0);
  // The umask can be read only by setting it, so it is put back at once.
  umask(mask);
  auto fd = static_cast<int>(handle_);
  // Given up before the close, so that the destructor does not close the descriptor a second time.
  handle_ = -1;
  // A umask of 022 gives 0755, in place of the owner-only mode of a file from MakeUniqueFile.
  bool ok = fchmod(fd, 0777 & ~mask) == 0 && fsync(fd) == 0;
  // Kept over the close, which may overwrite errno, so that LastFailureReason tells the first
  // failure. When only the close fails, its own errno stands.
  int reason = errno;
  if (close(fd) != 0 && ok) return false;
  errno = reason;
  return ok;
}

HostInputFile::~HostInputFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool HostInputFile::Open(const std::string& path) {
  handle_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return handle_ >= 0;
}

long HostInputFile::Read(uint8_t* data, size_t size) {
  for (;;) {
    ssize_t got = read(static_cast<int>(handle_), data, size);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

std::string EnginePath(const std::string& native) {
  // A relative path is taken from the current folder: a/b in /home becomes Z:\home\a\b.
  std::error_code ec;
  std::string win = "Z:" + fs::absolute(native, ec).string();
  std::replace(win.begin(), win.end(), '/', '\\');
  return win;
}

std::string EngineName(const std::string& native) { return native; }

std::string EngineFolder(const std::string& native) { return EnginePath(native); }

EngineArchiveName::~EngineArchiveName() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool EngineArchiveName::Open(const std::string& path, std::string& error) {
  path_ = path;
  if (path.find('\\') == std::string::npos) return true;
  // The engine's path form would cut the name at its backslash: the open file's own path.
  handle_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle_ < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // Valid while the descriptor is open, which is why the holder keeps it until its destructor.
  path_ = "/proc/self/fd/" + std::to_string(handle_);
  return true;
}

uint64_t FreeRoom(const std::string& folder) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return UINT64_MAX;
  // Counts the blocks open to ordinary users, in 64 bits so that the product does not overflow:
  // 1000 blocks of 4096 bytes give 4096000.
  return uint64_t{info.f_bavail} * info.f_frsize;
}

std::string WriteRefusal(const std::string& folder) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return "";
  // Asked before access(), which fails on such a file system too but with a less direct message.
  if (info.f_flag & ST_RDONLY) return ": " + folder + " is on a read-only file system";
  if (info.f_bavail == 0) return ": the disk of " + folder + " is full";
  if (access(folder.c_str(), W_OK) != 0)
    return ": cannot write in " + folder + ": " + std::strerror(errno);
  return "";
}

CheckedFolder::~CheckedFolder() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool CheckedFolder::Open(const std::string& path) {
  std::error_code ec;
  // The error is not looked at, since the open below decides whether the folder is there.
  fs::create_directories(path, ec);
  handle_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  path_ = path;
  return handle_ >= 0;
}

bool CheckedFolder::OpenChild(const std::string& name, CheckedFolder& child, bool& isLink) const {
  auto folder = static_cast<int>(handle_);
  int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // EEXIST means that something took the name since the first open. The second open judges it by
  // the same rules, so a link put there is still refused.
  if (next < 0 && errno == ENOENT && (mkdirat(folder, name.c_str(), 0755) == 0 || errno == EEXIST))
    next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  isLink = next < 0 && IsLink(name);
  // Closes what `child` held. This folder's handle is not needed from here on, so `child` may be
  // this very object.
  child = CheckedFolder();
  child.handle_ = next;
  return next >= 0;
}

bool CheckedFolder::IsLink(const std::string& name) const {
  struct stat st;
  return fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

std::string CheckedFolder::UnusedName() const {
  struct stat st;
  for (int n = 0; n < 1000; ++n) {
    std::string name = "~BRLINK" + std::to_string(n) + ".TMP";
    // Only ENOENT proves a name free; a link to nothing counts as taken. The name is not reserved.
    if (fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
      return name;
  }
  return "";
}

bool IsTakenByLinkToNothing(const WCHAR*) { return false; }

// Changes the current folder of the whole process, so relative paths used elsewhere then start
// here.
bool CheckedFolder::Enter() const { return fchdir(static_cast<int>(handle_)) == 0; }

bool CheckedFolder::RenameInside(const std::string& from, const std::string& to) const {
  auto folder = static_cast<int>(handle_);
  // Both names are resolved from the open descriptor, so the rename stays in this folder even if
  // its path has changed.
  if (renameat(folder, from.c_str(), folder, to.c_str()) == 0) return true;
  unlinkat(folder, from.c_str(), 0);
  return false;
}
