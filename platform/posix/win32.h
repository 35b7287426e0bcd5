// The Win32 calls that engine/ and archive/ make, provided on POSIX.
//
// Only what the engine and the reader need, with Win32's integer widths, error codes and
// results. Paths: a backslash is a slash, and a drive prefix "X:" stands for the file-system
// root, as under Wine, so Z:\home\me\a.txt is /home/me/a.txt. The ANSI calls hand their bytes
// to the file system unchanged; the wide calls take UTF-16 and name the file in UTF-8. There is no window system: the
// message queue is always empty, and the key state, the tick count and the notify window come
// from the test hooks in hooks.h. Tests: tests/unit/engine_posix_test.cpp.
#pragma once

#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef char16_t WCHAR;  // a UTF-16 code unit, as on Windows
typedef void* HANDLE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef struct HWND__* HWND;

#define TRUE 1
#define FALSE 0
#define WINAPI

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(0xFFFFFFFF))
#define INVALID_FILE_SIZE (static_cast<DWORD>(0xFFFFFFFF))
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(0xFFFFFFFF))

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define DELETE 0x00010000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define FILE_ATTRIBUTE_READONLY 0x01u
#define FILE_ATTRIBUTE_HIDDEN 0x02u
#define FILE_ATTRIBUTE_SYSTEM 0x04u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_ALREADY_EXISTS 183u

#define WM_COMMAND 0x0111u
#define PM_REMOVE 0x0001u
#define VK_ESCAPE 0x1B

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

// The times are LARGE_INTEGER on Windows.
struct FILE_BASIC_INFO {
  int64_t CreationTime;
  int64_t LastAccessTime;
  int64_t LastWriteTime;
  int64_t ChangeTime;
  DWORD FileAttributes;
};
enum FILE_INFO_BY_HANDLE_CLASS { FileBasicInfo = 0 };

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// The error code of the calling thread's last failed call.
DWORD GetLastError();
void SetLastError(DWORD code);

// Opens or creates a file. Honours the access rights (a read-only file refuses write access
// with ERROR_ACCESS_DENIED), CREATE_ALWAYS and OPEN_EXISTING; a missing folder on the way
// gives ERROR_PATH_NOT_FOUND, a missing file ERROR_FILE_NOT_FOUND.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
// Reads up to n bytes at the file position; *read gets the count (0 at the end of the file).
BOOL ReadFile(HANDLE file, void* buffer, DWORD n, DWORD* read, OVERLAPPED* overlapped);
// Writes n bytes at the file position; *written gets the count actually written.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD n, DWORD* written, OVERLAPPED* overlapped);
// Moves the file position; returns the new position's low 32 bits or INVALID_SET_FILE_POINTER.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
// Returns the file's size (low 32 bits; the high ones in *sizeHigh when given).
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL CloseHandle(HANDLE handle);
BOOL DeleteFileA(const char* name);
// Puts `replacement` in the place of the file `replaced`: it takes the replaced file's name,
// permissions (its access list) and hidden, system and archive attributes. A read-only
// replaced file, or a folder, is refused with ERROR_ACCESS_DENIED. Neither a backup nor flags
// are kept; POSIX has no creation time to carry over.
BOOL ReplaceFileA(const char* replaced, const char* replacement, const char* backup, DWORD flags,
                  void* exclude, void* reserved);
BOOL SetCurrentDirectoryA(const char* path);
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);
BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryA(const char* path);
// Attributes in MS-DOS form: read-only maps to the owner's write permission, a folder to 0x10;
// hidden, system and archive are kept in an extended attribute where the file system has them.
DWORD GetFileAttributesA(const char* path);
BOOL SetFileAttributesA(const char* path, DWORD attributes);
// The wide forms of the path calls above: the same contract for a UTF-16 path, which names the
// file by its UTF-8 form. A path with an unpaired surrogate has no UTF-8 form: ERROR_INVALID_NAME.
HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL DeleteFileW(const WCHAR* name);
BOOL ReplaceFileW(const WCHAR* replaced, const WCHAR* replacement, const WCHAR* backup,
                  DWORD flags, void* exclude, void* reserved);
BOOL SetCurrentDirectoryW(const WCHAR* path);
BOOL CreateDirectoryW(const WCHAR* path, SECURITY_ATTRIBUTES* security);
DWORD GetFileAttributesW(const WCHAR* path);
BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes);
// Sets the times that are given (a null pointer leaves that time alone).
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);
// FileBasicInfo only, and of it only the attributes (0 leaves them alone); the times must be 0.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, void* info,
                                DWORD size);
// The open file's attributes, times, size, number of hard links and identity (device, inode).
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
// Calendar time to 100-ns ticks since 1601; fails on a date that does not exist.
BOOL SystemTimeToFileTime(const SYSTEMTIME* system, FILETIME* file);
BOOL FileTimeToSystemTime(const FILETIME* file, SYSTEMTIME* system);
// Local to universal time with the present offset of the process's time zone.
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* universal);
BOOL FileTimeToLocalFileTime(const FILETIME* universal, FILETIME* local);

// Milliseconds since some start; the test hook may replace it.
DWORD GetTickCount();
// Bit 15 set while the key is held; comes from the test hook (0 without one).
SHORT GetAsyncKeyState(int key);
// No window system: the queue is always empty.
BOOL PeekMessageA(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// Delivered to the test hook's notify window procedure; 0 without one.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
