// The POSIX layer's CreateFileA in the shapes the engine opens files (the archive for reading,
// the output with CREATE_NEW, then CREATE_ALWAYS): the handle or the error code, LastError on
// success, and what happens to a file that is there already. Windows gives the same codes; Wine run by
// root does not keep the read-only rule, so these run natively only.
#ifndef _WIN32
#include "platform/posix/win32.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using testzip::Bytes;
using testzip::TempDir;

namespace {

struct OpenCase {
  const char* what;
  DWORD disposition;  // OPEN_EXISTING: the archive's shape, else an output's
  const char* target; // relative to the folder
  DWORD lastError;    // after the call
  bool opened;
};

TEST(PosixCreateFile, TheEnginesOpensGiveWindowsResults) {
  const Bytes old{1, 2, 3};
  const OpenCase cases[] = {
      {"archive that exists", OPEN_EXISTING, "file", ERROR_SUCCESS, true},
      {"archive missing", OPEN_EXISTING, "none", ERROR_FILE_NOT_FOUND, false},
      {"archive in a missing folder", OPEN_EXISTING, "none/x", ERROR_PATH_NOT_FOUND, false},
      {"archive that is a folder", OPEN_EXISTING, "dir", ERROR_ACCESS_DENIED, false},
      {"output over a file", CREATE_ALWAYS, "file", ERROR_ALREADY_EXISTS, true},
      {"output new", CREATE_ALWAYS, "new", ERROR_SUCCESS, true},
      {"output in a missing folder", CREATE_ALWAYS, "none/x", ERROR_PATH_NOT_FOUND, false},
      {"output over a folder", CREATE_ALWAYS, "dir", ERROR_ACCESS_DENIED, false},
      {"output over a read-only file", CREATE_ALWAYS, "ro", ERROR_ACCESS_DENIED, false},
      {"new output over a file", CREATE_NEW, "file", ERROR_FILE_EXISTS, false},
      {"new output", CREATE_NEW, "new", ERROR_SUCCESS, true},
      {"new output in a missing folder", CREATE_NEW, "none/x", ERROR_PATH_NOT_FOUND, false},
      {"new output over a folder", CREATE_NEW, "dir", ERROR_FILE_EXISTS, false},
      {"new output over a read-only file", CREATE_NEW, "ro", ERROR_FILE_EXISTS, false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Put("file", old);
    dir.Put("ro", old);
    dir.Put("dir/inside", old);
    ASSERT_TRUE(SetFileAttributesA(dir.Win("ro").c_str(), FILE_ATTRIBUTE_READONLY));
    SetLastError(0xBAD);
    const bool write = c.disposition != OPEN_EXISTING;
    HANDLE h = CreateFileA(dir.Win(c.target).c_str(),
                           write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opened);
    if (h != INVALID_HANDLE_VALUE) {
      // The handle reads and writes as asked.
      uint8_t byte = 0;
      DWORD n = 0;
      if (write) {
        EXPECT_TRUE(WriteFile(h, "x", 1, &n, nullptr));
        EXPECT_EQ(n, 1u);
      } else {
        EXPECT_TRUE(ReadFile(h, &byte, 1, &n, nullptr));
        EXPECT_EQ(byte, 1);
      }
      CloseHandle(h);
    }
    // Only the output over "file" replaces it: truncated, then the one byte written.
    const bool replaced = c.disposition == CREATE_ALWAYS && std::string(c.target) == "file";
    EXPECT_EQ(testzip::ReadFile(dir.Native("file")), replaced ? Bytes{'x'} : old);
    EXPECT_EQ(testzip::ReadFile(dir.Native("ro")), old);
  }
}

// The wide calls name a file by the UTF-8 form of its UTF-16 path; a lone surrogate has none.
TEST(PosixWideCalls, NameFilesInUtf8) {
  TempDir dir;
  auto wide = [&](const std::u16string& name) {
    std::string root = dir.Win("");
    return std::u16string(root.begin(), root.end()) + u"\\" + name;
  };
  std::u16string folder = wide(u"\u65e5\u672c");
  std::u16string file = folder + u"\\\U0001F600\u00e9";
  ASSERT_TRUE(CreateDirectoryW(reinterpret_cast<const WCHAR*>(folder.c_str()), nullptr));
  HANDLE h = CreateFileW(reinterpret_cast<const WCHAR*>(file.c_str()), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(testzip::ReadFile(dir.Native("\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80\xC3\xA9")),
            Bytes());
  ASSERT_TRUE(SetFileAttributesW(reinterpret_cast<const WCHAR*>(file.c_str()),
                                 FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(reinterpret_cast<const WCHAR*>(file.c_str())),
            FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(reinterpret_cast<const WCHAR*>(file.c_str())));
  ASSERT_TRUE(SetFileAttributesW(reinterpret_cast<const WCHAR*>(file.c_str()), 0));
  EXPECT_TRUE(DeleteFileW(reinterpret_cast<const WCHAR*>(file.c_str())));
  EXPECT_TRUE(SetCurrentDirectoryW(reinterpret_cast<const WCHAR*>(folder.c_str())));
  SetCurrentDirectoryA("Z:\\");

  for (const std::u16string& bad : {wide(u"\xD800"), wide(u"a\xDC00"), wide(u"\xD800z")}) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(reinterpret_cast<const WCHAR*>(bad.c_str()), GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(CreateDirectoryW(reinterpret_cast<const WCHAR*>(bad.c_str()), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
}

}  // namespace
#endif
