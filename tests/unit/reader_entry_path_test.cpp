// Where an entry may land: the name check that keeps every entry below its target folder and
// away from devices, and the join of folder and name that never cuts or overruns the engine's 260-character buffer.
#include "archive/entry_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(EntryPath, NamesThatStayBelowTheFolder) {
  for (const char* name : {"", "a.txt", "docs\\a.txt", "dir\\", "a..b", "..a", "a..", ".\\a", ".",
                           "x\\.\\y", "...a", "a b\\c d", "\xE5\xEA.txt"})
    EXPECT_TRUE(IsSafeEntryName(name)) << name;
}

TEST(EntryPath, NamesThatWouldLeaveTheFolder) {
  for (const char* name : {"\\abs.txt", "\\\\server\\share\\a", "C:\\windows\\a.dll",
                           "C:a.txt", "a:stream", "..", "..\\a", "a\\..\\..\\b", "a\\..",
                           "a\\..\\", ".. \\a", "...\\a", ". .\\a", "a\\....", "a\\.. "})
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
}

TEST(EntryPath, EveryFaultHasItsReason) {
  struct Case {
    const char* name;
    EntryNameFault fault;
  } cases[] = {
      {"", EntryNameFault::Empty},
      {"\\a", EntryNameFault::Absolute},
      {"a\\b:c", EntryNameFault::Colon},
      {"a\\..\\b", EntryNameFault::ClimbsUp},
      {"a\\nul\\b", EntryNameFault::Device},
      {"a\\b", EntryNameFault::None},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryNameFaultOf(c.name), c.fault) << c.name;
}

// Windows opens the device for any part whose name before its first dot, trailing spaces
// dropped, is one of these, whatever the case and the extension.
TEST(EntryPath, PartsThatNameADeviceAreRefused) {
  for (const char* name :
       {"COM1", "aux.txt", "dir\\NUL", "nul .txt", "con", "Con.", "PRN  ", "prn. .", "lpt9.tar.gz",
        "a\\CoM5 . .\\b", "AUX\\", "com9", "LPT1", "lPt5.log", "COM\xB9", "lpt\xB2.txt",
        "COM\xB3 ", "LPT\xC2\xB9", "com\xC2\xB2.dat"}) {
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
    EXPECT_EQ(EntryNameFaultOf(name), EntryNameFault::Device) << name;
  }
}

TEST(EntryPath, NamesThatOnlyLookLikeDevices) {
  for (const char* name :
       {"COM", "COM0", "LPT0", "COM10", "LPT12.txt", "COMA", "CONSOLE.txt", "xcon", "con_",
        "NULL", "auxiliary\\a", "a.con", "readme.nul", "COM1x", "COM 1", "CO", "COM\xB4",
        "COM\xC2\xB4", "COM\xC3\xB9", "dir.aux\\a", "nul-device\\x"})
    EXPECT_TRUE(IsSafeEntryName(name)) << name;
}

TEST(EntryPath, IsDeviceNameLooksAtTheGivenBytesOnly) {
  EXPECT_TRUE(IsDeviceName("COM1xyz", 4));
  EXPECT_TRUE(IsDeviceName("nul\\more", 3));
  EXPECT_FALSE(IsDeviceName("COM1", 3));
  EXPECT_FALSE(IsDeviceName("", 0));
}

TEST(EntryPath, TheFolderGetsOneBackslash) {
  char out[EntryPathSize];
  ASSERT_TRUE(JoinEntryPath("C:\\Out", "docs\\a.txt", 0, out));
  EXPECT_STREQ(out, "C:\\Out\\docs\\a.txt");
  ASSERT_TRUE(JoinEntryPath("C:\\Out\\", "docs\\a.txt", 0, out));
  EXPECT_STREQ(out, "C:\\Out\\docs\\a.txt");
  ASSERT_TRUE(JoinEntryPath("", "docs\\a.txt", 0, out));
  EXPECT_STREQ(out, "docs\\a.txt");
  ASSERT_TRUE(JoinEntryPath("C:\\Out", "d\\", 0x10, out));
  EXPECT_STREQ(out, "C:\\Out\\d\\");
}

TEST(EntryPath, AJoinedPathMustFitWithRoomForTheEnginesBackslash) {
  struct Case {
    const char* what;
    size_t nameLength;  // of a name behind the 7-character folder "C:\Out\"
    uint16_t attributes;
    bool trailingBackslash;
    bool fits;
  } cases[] = {
      {"a file of 259", 252, 0, false, true},
      {"a file of 260", 253, 0, false, false},
      {"a directory of 258", 251, 0x10, false, true},
      {"a directory of 259 without its backslash", 252, 0x10, false, false},
      {"a directory of 259 with its backslash", 252, 0x10, true, true},
      {"a directory of 260 with its backslash", 253, 0x10, true, false},
      {"other attributes do not count", 252, 0x21, false, true},
  };
  for (const Case& c : cases) {
    std::string name(c.nameLength, 'n');
    if (c.trailingBackslash) name.back() = '\\';
    char out[EntryPathSize];
    std::fill(out, out + EntryPathSize, 'z');
    EXPECT_EQ(JoinEntryPath("C:\\Out", name.c_str(), c.attributes, out), c.fits) << c.what;
    if (c.fits)
      EXPECT_EQ(std::string(out), "C:\\Out\\" + name) << c.what;
    else
      EXPECT_STREQ(out, "") << c.what;
  }
  char out[EntryPathSize];
  EXPECT_FALSE(JoinEntryPath(std::string(300, 'f').c_str(), "a", 0, out));
}

}  // namespace
