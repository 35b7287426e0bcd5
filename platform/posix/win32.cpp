// The POSIX definitions of the Win32 calls in win32.h, with the test hooks of hooks.h.
//
// Windows semantics that the engine relies on and POSIX lacks are emulated here: the read-only
// attribute refuses write access and deletion even to root, a missing folder on a path gives
// ERROR_PATH_NOT_FOUND, and hidden/system/archive live in an extended attribute.
// Tests: tests/unit/engine_posix_test.cpp.
#include "platform/posix/win32.h"

#include "platform/posix/hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Carries out Win32 file, folder, attribute, time and message calls with POSIX ones. A path in
// UTF-16 goes through Utf8Path to the matching A call, which turns it into a POSIX path with
// PosixPath. An open file is a heap FileObject around a descriptor: the open functions end in
// NewFileObject, and CloseHandle frees it. Failures leave a Windows code in LastError, mostly
// translated from errno by ErrorFromErrno. Hooks is one global without a lock, read again at each
// call that a test can steer.
PlatformHooks Hooks;

void ResetPlatformHooks() { Hooks = PlatformHooks(); }

namespace {

// One value per thread, as on Windows. Many calls that succeed leave the older code in place, so
// it means something only after a failure or where a call sets it on success too.
thread_local DWORD LastError = 0;

// What a HANDLE points to. The handle owns both the object and its descriptor until CloseHandle.
struct FileObject {
  int fd;
};

// Holds one byte, which is enough for the three flags below. Read-only is not among them because
// it is taken from the file mode.
constexpr const char* DosAttributeName = "user.dos_attributes";
constexpr DWORD StoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t UnixEpochTicks = 116444736000000000LL;

// Backslashes become slashes; "X:" stands for the root.
std::string PosixPath(const char* name) {
  // A null name becomes the empty path.
  std::string path(name ? name : "");
  for (char& c : path)
    if (c == '\\') c = '/';
  // The drive letter is dropped, so all drives share one root: "C:\a\b" gives "/a/b", "C:" gives
  // "/" and "C:a" gives "/a".
  if (path.size() >= 2 && path[1] == ':') {
    path.erase(0, 2);
    if (path.empty() || path[0] != '/') path.insert(0, "/");
  }
  return path;
}

bool ParentExists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // A bare name lies in the current folder, which is taken to exist. For "/x" the parent must be
  // spelled "/", since the part before the slash is empty.
  if (slash == std::string::npos) return true;
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      // ENOENT does not tell whether the last part or a folder before it is missing, so the parent
      // is looked at. That may overwrite errno, which is why the error comes in as an argument.
      return ParentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Lets a failing call store its code and return in one statement.
BOOL Fail(DWORD code) {
  LastError = code;
  return FALSE;
}

// Only null and INVALID_HANDLE_VALUE are recognised as bad; any other value is used as a pointer
// to a live FileObject.
int Descriptor(HANDLE file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return -1;
  return static_cast<FileObject*>(file)->fd;
}

// The owner's write bit alone decides: 0444 is read-only, 0644 is not, and a folder never is. The
// callers must ask, because the kernel would let root write regardless.
bool IsReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR); }

DWORD StoredDosAttributes(const std::string& path) {
  uint8_t value = 0;
  // A missing attribute, a file system without them and a value longer than one byte all count as
  // no flags.
  if (getxattr(path.c_str(), DosAttributeName, &value, 1) != 1) return 0;
  return value & StoredAttributes;
}

int64_t Ticks(const FILETIME& t) {
  // A time with the top bit set comes out negative, which FileTimeToSystemTime uses to refuse it.
  return static_cast<int64_t>(static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

FILETIME FromTicks(int64_t ticks) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return t;
}

timespec ToTimespec(const FILETIME* t) {
  timespec ts;
  if (!t) {
    ts.tv_sec = 0;
    // UTIME_OMIT makes futimens leave this time as it is, so a null pointer means no change.
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  int64_t unixTicks = Ticks(*t) - UnixEpochTicks;
  ts.tv_sec = static_cast<time_t>(unixTicks / 10000000);
  ts.tv_nsec = static_cast<long>(unixTicks % 10000000) * 100;
  // Division rounds towards zero, so a time before 1970 can leave a negative rest, which a
  // timespec may not hold. One tick before 1970 gives 0 s and -100 ns, corrected to -1 s and
  // 999999900 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_sec -= 1;
    ts.tv_nsec += 1000000000;
  }
  return ts;
}

FILETIME FromTimespec(const timespec& ts) {
  // A tick is 100 ns, so the last two digits of tv_nsec are lost.
  return FromTicks(static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + UnixEpochTicks);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1601-01-01 to the given date.
int64_t DaysSince1601(int year, int month, int day) {
  int64_t y = year - 1601;
  // Counts the leap days of the full years before this one. It works because 1601 begins a
  // 400-year cycle: for 1605, y is 4 and the sum is 1460 + 1 = 1461 days.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

}  // namespace

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD code) { LastError = code; }

namespace {

HANDLE NewFileObject(int fd) {
  // Takes over the descriptor. When no memory is left it is closed here, since the caller gets no
  // handle to close it with.
  auto* object = new (std::nothrow) FileObject{fd};
  if (!object) {
    close(fd);
    LastError = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  return object;
}

// Ends an open whose file was refused after the descriptor was made. The code is worked out before
// the call, so close cannot disturb the errno it came from.
HANDLE Refuse(int fd, DWORD code) {
  close(fd);
  LastError = code;
  return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace {

// The one ending of a failed open: the Windows error of its errno (an exclusive create that
// meets anything at the path, a folder or a read-only file too, is ERROR_FILE_EXISTS, as on
// Windows).
HANDLE OpenFailed(const std::string& path) {
  // Reads errno, so it must be called straight after the failed open.
  LastError = errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno, path);
  return INVALID_HANDLE_VALUE;
}

HANDLE Opened(int fd, DWORD code) {
  // The code is set first, so that a failed allocation in NewFileObject can still replace it.
  LastError = code;
  return NewFileObject(fd);
}

// OPEN_EXISTING: the file it opened is checked, not its path before the open (one path lookup
// less for the archive of every extraction); a folder, and a read-only file for writing, are
// refused.
HANDLE OpenExisting(const std::string& path, int mode) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = open(path.c_str(), mode | O_CLOEXEC);
  if (fd < 0) return OpenFailed(path);
  struct stat st;
  // Opening a folder for reading succeeds in POSIX, so it has to be refused here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return Refuse(fd, ERROR_ACCESS_DENIED);
  if (mode != O_RDONLY && IsReadOnly(st)) return Refuse(fd, ERROR_ACCESS_DENIED);
  return Opened(fd, ERROR_SUCCESS);
}

// CREATE_ALWAYS: an existing file is opened without truncating first, so that a read-only file
// stays untouched, and emptied after the check (other kinds of file are left alone, as O_TRUNC
// leaves them).
HANDLE CreateAlways(const std::string& path, int mode) {
  int fd = open(path.c_str(), mode | O_CLOEXEC);
  // Only a missing file leads to creation; any other error is reported as it stands.
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), mode | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? OpenFailed(path) : Opened(fd, ERROR_SUCCESS);
  }
  if (fd < 0) return OpenFailed(path);
  struct stat st;
  if (fstat(fd, &st) != 0 || IsReadOnly(st)) return Refuse(fd, ERROR_ACCESS_DENIED);
  // Emptying waits until the read-only check has passed. Devices and pipes have no content to cut,
  // so they skip it.
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) return Refuse(fd, ErrorFromErrno(errno, path));
  // The open has succeeded; the code only tells the caller that the file was already there.
  return Opened(fd, ERROR_ALREADY_EXISTS);
}

// CREATE_NEW: the exclusive creation alone decides, without a look first.
HANDLE CreateNew(const std::string& path, int mode) {
  // With O_EXCL, open also refuses a symbolic link at the path, even one that points nowhere.
  int fd = open(path.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  return fd < 0 ? OpenFailed(path) : Opened(fd, ERROR_SUCCESS);
}

// OPEN_ALWAYS and TRUNCATE_EXISTING: the path is looked at first, since their open may empty
// the file before a check of the open file could refuse it.
HANDLE OpenOrTruncate(const std::string& path, int mode, DWORD disposition) {
  struct stat st;
  // A failed look is no error yet: the open below either creates the file or reports why it
  // cannot.
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && (S_ISDIR(st.st_mode) || (mode != O_RDONLY && IsReadOnly(st)))) {
    LastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  int flags = mode | (disposition == OPEN_ALWAYS ? O_CREAT : O_TRUNC);
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return OpenFailed(path);
  // The earlier look is what tells an opened file from a created one, since open itself does not
  // say.
  return Opened(fd, exists && disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
}

}  // namespace

// The share mode, security, flags and template are ignored, so no open here is refused because of
// another handle.
HANDLE CreateFileA(const char* name, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD, HANDLE) {
  const std::string path = PosixPath(name);
  const bool wantsWrite = (access & GENERIC_WRITE) != 0;
  // Only the two generic bits count. Access without GENERIC_WRITE, 0 included, opens for reading.
  const int mode = wantsWrite ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case OPEN_EXISTING: return OpenExisting(path, mode);
    case CREATE_ALWAYS: return CreateAlways(path, mode);
    case CREATE_NEW: return CreateNew(path, mode);
    case OPEN_ALWAYS:
    case TRUNCATE_EXISTING: return OpenOrTruncate(path, mode, disposition);
    default:
      LastError = ERROR_INVALID_PARAMETER;
      return INVALID_HANDLE_VALUE;
  }
}

// Success with 0 bytes read marks the end of the file, and a short count is no failure.
BOOL ReadFile(HANDLE file, void* buffer, DWORD n, DWORD* read, OVERLAPPED*) {
  if (read) *read = 0;
  int fd = Descriptor(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  DWORD want = Hooks.ReadCap ? Hooks.ReadCap(n) : n;
  // A hook may shorten the read but not lengthen it, which would overrun the buffer.
  if (want > n) want = n;
  ssize_t got;
  // A signal that arrives before any byte is read gives EINTR; the read is simply repeated.
  do {
    got = ::read(fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(ERROR_READ_FAULT);
  if (read) *read = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD n, DWORD* written, OVERLAPPED*) {
  if (written) *written = 0;
  int fd = Descriptor(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  DWORD allowed = n;
  // With a budget of 10 and n = 16, ten bytes are written, the budget falls to 0, `written` is 10
  // and the call fails.
  if (Hooks.WriteBudget >= 0 && Hooks.WriteBudget < n) allowed = static_cast<DWORD>(Hooks.WriteBudget);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  DWORD done = 0;
  // One write may take only part of the bytes, so the rest is offered again until it is done or an
  // error stops it.
  while (done < allowed) {
    ssize_t put = ::write(fd, bytes + done, allowed - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<DWORD>(put);
  }
  // Charges what reached the file, not what was asked for.
  if (Hooks.WriteBudget >= 0) Hooks.WriteBudget -= done;
  if (written) *written = done;
  // Any short write is reported as a full disk, whatever errno said.
  if (done < n) return Fail(ERROR_DISK_FULL);
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  int fd = Descriptor(file);
  if (fd < 0) {
    LastError = ERROR_INVALID_HANDLE;
    return INVALID_SET_FILE_POINTER;
  }
  // With a high half, `distance` is the unsigned low half: high 1 and distance -1 make
  // 0x1FFFFFFFF. Without one, `distance` is signed and -1 moves back one byte.
  int64_t move = distanceHigh ? static_cast<int64_t>(static_cast<uint64_t>(*distanceHigh) << 32 |
                                                     static_cast<uint32_t>(distance))
                              : distance;
  // Any other method counts from the beginning.
  int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
  off_t base = whence == SEEK_SET ? 0 : lseek(fd, 0, whence);
  // A target before the start of the file is refused; one beyond its end is allowed.
  if (base < 0 || base + move < 0) {
    LastError = ERROR_NEGATIVE_SEEK;
    return INVALID_SET_FILE_POINTER;
  }
  off_t at = lseek(fd, static_cast<off_t>(base + move), SEEK_SET);
  if (at < 0) {
    LastError = ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
  // At a position whose low half is 0xFFFFFFFF the result looks like the failure value; this code
  // lets the caller tell them apart.
  LastError = ERROR_SUCCESS;
  return static_cast<DWORD>(at);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  int fd = Descriptor(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    LastError = ERROR_INVALID_HANDLE;
    return INVALID_FILE_SIZE;
  }
  // The result holds only the low 32 bits. A file of 5 GiB gives 1 here and returns 0x40000000.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  return static_cast<DWORD>(st.st_size);
}

BOOL CloseHandle(HANDLE handle) {
  int fd = Descriptor(handle);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  auto* object = static_cast<FileObject*>(handle);
  // The object is deleted even when close reports an error, so the handle must not be used again
  // in either case.
  int result = close(object->fd);
  delete object;
  return result == 0 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

BOOL DeleteFileA(const char* name) {
  std::string path = PosixPath(name);
  struct stat st;
  // lstat looks at a link itself, which matches unlink: the link is removed and its target stays.
  if (lstat(path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno, path));
  // unlink asks for rights on the folder, not on the file, so a read-only file must be refused
  // here.
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
  return unlink(path.c_str()) == 0 ? TRUE : Fail(ErrorFromErrno(errno, path));
}

// Prepares the replacement first and renames it last, so the name leads to the old file or the new
// one at every moment. The backup name and the flags are ignored. Both paths must lie on one file
// system, or rename fails.
BOOL ReplaceFileA(const char* replaced, const char* replacement, const char*, DWORD, void*,
                  void*) {
  std::string to = PosixPath(replaced);
  std::string from = PosixPath(replacement);
  struct stat old, st;
  if (lstat(to.c_str(), &old) != 0) return Fail(ErrorFromErrno(errno, to));
  if (lstat(from.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno, from));
  // Because of lstat, a link at either name is refused as well.
  if (!S_ISREG(old.st_mode) || IsReadOnly(old) || !S_ISREG(st.st_mode))
    return Fail(ERROR_ACCESS_DENIED);
  // The new file takes on the permissions of the one it replaces.
  if (chmod(from.c_str(), old.st_mode & 07777) != 0) return Fail(ErrorFromErrno(errno, from));
  // The old file's flags go over too, and when it has none, those of the replacement are removed.
  // A failure here is not reported, since the file system may not keep such attributes.
  uint8_t dos = static_cast<uint8_t>(StoredDosAttributes(to));
  if (dos)
    setxattr(from.c_str(), DosAttributeName, &dos, 1, 0);
  else
    removexattr(from.c_str(), DosAttributeName);
  return rename(from.c_str(), to.c_str()) == 0 ? TRUE : Fail(ErrorFromErrno(errno, to));
}

BOOL SetCurrentDirectoryA(const char* path) {
  std::string p = PosixPath(path);
  if (p.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (chdir(p.c_str()) == 0) return TRUE;
  // A missing folder is ERROR_FILE_NOT_FOUND here even when its parent is missing too, unlike in
  // ErrorFromErrno.
  return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno, p));
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  char cwd[4096];
  // FALSE is 0, which is this call's failure value.
  if (!getcwd(cwd, sizeof cwd)) return Fail(ERROR_PATH_NOT_FOUND);
  DWORD length = static_cast<DWORD>(std::strlen(cwd));
  // A buffer that is too small gets nothing, and the result counts the terminator; on success it
  // does not. For "/tmp", size 4 returns 5 and size 5 returns 4.
  if (length + 1 > size) return length + 1;
  std::memcpy(buffer, cwd, length + 1);
  return length;
}

BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES*) {
  std::string p = PosixPath(path);
  // mkdir would answer ENOENT, and ErrorFromErrno would make that ERROR_FILE_NOT_FOUND, as a path
  // without a slash counts as having a parent.
  if (p.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  return mkdir(p.c_str(), 0755) == 0 ? TRUE : Fail(ErrorFromErrno(errno, p));
}

BOOL RemoveDirectoryA(const char* path) {
  std::string p = PosixPath(path);
  return rmdir(p.c_str()) == 0 ? TRUE : Fail(ErrorFromErrno(errno, p));
}

DWORD GetFileAttributesA(const char* path) {
  std::string p = PosixPath(path);
  struct stat st;
  // stat follows links, so a link shows its target's attributes and one that points nowhere counts
  // as missing.
  if (stat(p.c_str(), &st) != 0) {
    LastError = ErrorFromErrno(errno, p);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = StoredDosAttributes(p);
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
  // FILE_ATTRIBUTE_NORMAL is given only when no other flag is set.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

namespace {

// `p` is a POSIX path, or /proc/self/fd/N for an open file.
BOOL SetDosAttributes(const std::string& p, DWORD attributes) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno, p));
  // A folder's mode is left alone: without its write bit, nothing could be created in it.
  if (!S_ISDIR(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    // Setting read-only takes the write bit from everyone, while clearing it gives it back to the
    // owner only: 0666 becomes 0444, then 0644.
    mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (wanted != mode && chmod(p.c_str(), wanted) != 0) return Fail(ErrorFromErrno(errno, p));
  }
  // File systems without user attributes keep only read-only and the folder bit.
  uint8_t stored = static_cast<uint8_t>(attributes & StoredAttributes);
  // The given flags replace the stored ones; with none left, the attribute is removed instead of
  // storing 0.
  if (stored)
    setxattr(p.c_str(), DosAttributeName, &stored, 1, 0);
  else
    removexattr(p.c_str(), DosAttributeName);
  return TRUE;
}

}  // namespace

BOOL SetFileAttributesA(const char* path, DWORD attributes) {
  return SetDosAttributes(PosixPath(path), attributes);
}

namespace {

// The UTF-8 form of a UTF-16 path; false for an unpaired surrogate, which UTF-8 cannot carry.
bool Utf8Path(const WCHAR* name, std::string& out) {
  out.clear();
  for (size_t i = 0; name != nullptr && name[i] != 0; ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      // The next unit can be read because this one is not the terminator. If the next one is the
      // 0, it fails the range test below.
      uint32_t low = name[i + 1];
      if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    // The size of the code decides the number of bytes, one to four: 0x20AC takes three, E2 82 AC.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

}  // namespace

HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  std::string path;
  if (!Utf8Path(name, path)) {
    LastError = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  // The A call passes the bytes on to the system as they are. PosixPath cannot damage them, since
  // no byte of a longer UTF-8 sequence equals a backslash or a colon.
  return CreateFileA(path.c_str(), access, share, security, disposition, flags, templateFile);
}

BOOL DeleteFileW(const WCHAR* name) {
  std::string path;
  return Utf8Path(name, path) ? DeleteFileA(path.c_str()) : Fail(ERROR_INVALID_NAME);
}

BOOL ReplaceFileW(const WCHAR* replaced, const WCHAR* replacement, const WCHAR*, DWORD flags,
                  void* exclude, void* reserved) {
  std::string to, from;
  // Both names are converted before either file is touched.
  if (!Utf8Path(replaced, to) || !Utf8Path(replacement, from)) return Fail(ERROR_INVALID_NAME);
  return ReplaceFileA(to.c_str(), from.c_str(), nullptr, flags, exclude, reserved);
}

BOOL SetCurrentDirectoryW(const WCHAR* path) {
  std::string p;
  return Utf8Path(path, p) ? SetCurrentDirectoryA(p.c_str()) : Fail(ERROR_INVALID_NAME);
}

BOOL CreateDirectoryW(const WCHAR* path, SECURITY_ATTRIBUTES* security) {
  std::string p;
  return Utf8Path(path, p) ? CreateDirectoryA(p.c_str(), security) : Fail(ERROR_INVALID_NAME);
}

DWORD GetFileAttributesW(const WCHAR* path) {
  std::string p;
  if (Utf8Path(path, p)) return GetFileAttributesA(p.c_str());
  // The failure value here is not FALSE, so Fail cannot be used.
  LastError = ERROR_INVALID_NAME;
  return INVALID_FILE_ATTRIBUTES;
}

BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  std::string p;
  return Utf8Path(path, p) ? SetFileAttributesA(p.c_str(), attributes) : Fail(ERROR_INVALID_NAME);
}

// The creation time is ignored, since POSIX has no call that sets it.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
  int fd = Descriptor(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  // futimens expects the access time first, then the write time.
  timespec times[2] = {ToTimespec(access), ToTimespec(write)};
  return futimens(fd, times) == 0 ? TRUE : Fail(ERROR_ACCESS_DENIED);
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, void* info,
                                DWORD size) {
  int fd = Descriptor(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  const auto* basic = static_cast<const FILE_BASIC_INFO*>(info);
  // The class and the size are tested before any field is read, as `info` may point to another
  // structure. Times other than 0 are refused rather than silently dropped.
  if (type != FileBasicInfo || size < sizeof *basic || basic->CreationTime != 0 ||
      basic->LastAccessTime != 0 || basic->LastWriteTime != 0 || basic->ChangeTime != 0)
    return Fail(ERROR_INVALID_PARAMETER);
  // Attributes of 0 ask for no change; clearing all flags takes FILE_ATTRIBUTE_NORMAL.
  if (basic->FileAttributes == 0) return TRUE;
  // This /proc name leads to the open file itself, even after a rename, so the functions that take
  // a path work on it.
  return SetDosAttributes("/proc/self/fd/" + std::to_string(fd), basic->FileAttributes);
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
  int fd = Descriptor(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return Fail(ERROR_INVALID_HANDLE);
  // struct stat holds no creation time, so the last status change stands in for it; a chmod moves
  // it.
  if (creation) *creation = FromTimespec(st.st_ctim);
  if (access) *access = FromTimespec(st.st_atim);
  if (write) *write = FromTimespec(st.st_mtim);
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  int fd = Descriptor(file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return Fail(ERROR_INVALID_HANDLE);
  // Gives exactly one of three values. The hidden, system and archive flags are not read here;
  // GetFileAttributesA reports them.
  info->dwFileAttributes = S_ISDIR(st.st_mode)   ? FILE_ATTRIBUTE_DIRECTORY
                           : IsReadOnly(st)      ? FILE_ATTRIBUTE_READONLY
                                                 : FILE_ATTRIBUTE_NORMAL;
  info->ftCreationTime = FromTimespec(st.st_ctim);
  info->ftLastAccessTime = FromTimespec(st.st_atim);
  info->ftLastWriteTime = FromTimespec(st.st_mtim);
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  info->nFileSizeLow = static_cast<DWORD>(st.st_size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  // The inode number, in two halves, together with the volume number tells whether two handles
  // mean the same file.
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* s, FILETIME* file) {
  // The month is checked before the day, because DaysInMonth uses it as an index. The day of the
  // week is not looked at.
  if (s->wYear < 1601 || s->wYear > 30827 || s->wMonth < 1 || s->wMonth > 12 || s->wDay < 1 ||
      s->wDay > DaysInMonth(s->wYear, s->wMonth) || s->wHour > 23 || s->wMinute > 59 ||
      s->wSecond > 59 || s->wMilliseconds > 999)
    return Fail(ERROR_INVALID_PARAMETER);
  // One second past midnight on 1601-01-02 gives 86400 + 1 seconds, which is 864010000000 ticks.
  int64_t seconds = DaysSince1601(s->wYear, s->wMonth, s->wDay) * 86400 + s->wHour * 3600 +
                    s->wMinute * 60 + s->wSecond;
  *file = FromTicks(seconds * 10000000 + static_cast<int64_t>(s->wMilliseconds) * 10000);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file, SYSTEMTIME* s) {
  int64_t ticks = Ticks(*file);
  if (ticks < 0) return Fail(ERROR_INVALID_PARAMETER);
  int64_t days = ticks / (86400LL * 10000000);
  int64_t rest = ticks % (86400LL * 10000000);
  // Takes off whole years from 1601 on. With 366 days, 1601 uses 365 and leaves 1, which is
  // 1602-01-02. The increment comes after the test, so each year is charged its own length.
  int year = 1601;
  while (days >= (IsLeapYear(year) ? 366 : 365)) days -= IsLeapYear(year++) ? 366 : 365;
  // Months work the same way: 59 days in a common year use up January and February and leave 0,
  // the first of March.
  int month = 1;
  while (days >= DaysInMonth(year, month)) days -= DaysInMonth(year, month++);
  s->wYear = static_cast<WORD>(year);
  s->wMonth = static_cast<WORD>(month);
  s->wDay = static_cast<WORD>(days + 1);
  // Sunday is 0: day 6, 1601-01-07, gives 7 % 7 = 0.
  s->wDayOfWeek = static_cast<WORD>((ticks / (86400LL * 10000000) + 1) % 7);  // 1601-01-01 was a Monday
  s->wHour = static_cast<WORD>(rest / (3600LL * 10000000));
  s->wMinute = static_cast<WORD>(rest / (60LL * 10000000) % 60);
  s->wSecond = static_cast<WORD>(rest / 10000000 % 60);
  s->wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* universal) {
  // Takes the offset of this moment, not the one valid at the given time, so a summer date
  // converted in winter gets the winter offset. tm_gmtoff is in seconds east of UTC: at 3600,
  // local 12:00 becomes 11:00.
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  *universal = FromTicks(Ticks(*local) - static_cast<int64_t>(parts.tm_gmtoff) * 10000000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* universal, FILETIME* local) {
  // Uses the same current offset with the other sign, so the two conversions cancel out unless the
  // offset changes between them.
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  *local = FromTicks(Ticks(*universal) + static_cast<int64_t>(parts.tm_gmtoff) * 10000000);
  return TRUE;
}

DWORD GetTickCount() {
  if (Hooks.TickCount) return Hooks.TickCount();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The cut to 32 bits wraps after about 49.7 days, so compare ticks by unsigned subtraction.
  return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

SHORT GetAsyncKeyState(int key) { return Hooks.KeyState ? Hooks.KeyState(key) : 0; }

// Never delivers a message, so a loop that runs while it returns TRUE ends at once, and the MSG is
// left unfilled. The hook still runs on each call.
BOOL PeekMessageA(MSG*, HWND, UINT, UINT, UINT) {
  if (Hooks.OnPump) Hooks.OnPump();
  return FALSE;
}

// This and the next two calls have nothing to do, since no message comes out of PeekMessageA.
BOOL IsDialogMessageA(HWND, MSG*) { return FALSE; }

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG*) { return 0; }

// The hook runs on the caller's thread before this returns, so it may call back into the engine in
// the middle of the send.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Hooks.WindowProc ? Hooks.WindowProc(window, message, wParam, lParam) : 0;
}
