// Where an entry may land: the name check that keeps every entry below its target folder and
// away from devices, and the join of folder and name that never cuts or overruns the engine's 260-character buffer.
#include "archive/entry_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Bytes that are not valid UTF-8, such as E5 EA, pass here, because this check looks at
// separators, colons, dots, spaces and device names and not at the encoding. Dots are harmless
// when the part holds some other character, as in "..a" or "...a", and a lone "." stays where it
// is.
TEST(EntryPath, NamesThatStayBelowTheFolder) {
  for (const char* name : {"", "a.txt", "docs\\a.txt", "dir\\", "a..b", "..a", "a..", ".\\a", ".",
                           "x\\.\\y", "...a", "a b\\c d", "\xE5\xEA.txt"})
    EXPECT_TRUE(IsSafeEntryName(name)) << name;
}

// A part of only dots and spaces is refused once it holds two dots, since Windows drops trailing
// dots and spaces and ".. " could open as "..". No path is resolved first: "a\.." is refused
// although it would lead back to the target folder itself.
TEST(EntryPath, NamesThatWouldLeaveTheFolder) {
  for (const char* name : {"\\abs.txt", "\\\\server\\share\\a", "C:\\windows\\a.dll",
                           "C:a.txt", "a:stream", "..", "..\\a", "a\\..\\..\\b", "a\\..",
                           "a\\..\\", ".. \\a", "...\\a", ". .\\a", "a\\....", "a\\.. ",
                           // A colon anywhere names a stream of a file (or a drive).
                           "docs\\a.txt:evil", "ab:c", "a.txt:", ":a", "dir\\:x"})
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
}

// The empty name has a fault of its own here, yet IsSafeEntryName accepts it, so the two functions
// do not agree on every name. A caller that needs a real file name has to look for Empty itself.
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
  // "a\CoM5 . .\b" shows the steps: the middle part is cut at its first dot to "CoM5 ", the space
  // is dropped, and CoM5 matches without regard to case. The superscript digits 1, 2 and 3 count
  // as port digits too, both as the single bytes B9, B2 and B3 and as UTF-8 with C2 in front.
  for (const char* name :
       {"COM1", "aux.txt", "dir\\NUL", "nul .txt", "con", "Con.", "PRN  ", "prn. .", "lpt9.tar.gz",
        "a\\CoM5 . .\\b", "AUX\\", "com9", "LPT1", "lPt5.log", "COM\xB9", "lpt\xB2.txt",
        "COM\xB3 ", "LPT\xC2\xB9", "com\xC2\xB2.dat"}) {
    EXPECT_FALSE(IsSafeEntryName(name)) << name;
    // The reason is compared as well, so that a name refused for some other fault cannot pass as a
    // device.
    EXPECT_EQ(EntryNameFaultOf(name), EntryNameFault::Device) << name;
  }
}

TEST(EntryPath, NamesThatOnlyLookLikeDevices) {
  // Each name misses by one detail: port 0, two digits, a space inside, or a device word that
  // stands behind the dot. C3 B9 ends in the same byte as a superscript one in UTF-8 but is
  // another letter, so the byte before B9 has to count.
  for (const char* name :
       {"COM", "COM0", "LPT0", "COM10", "LPT12.txt", "COMA", "CONSOLE.txt", "xcon", "con_",
        "NULL", "auxiliary\\a", "a.con", "readme.nul", "COM1x", "COM 1", "CO", "COM\xB4",
        "COM\xC2\xB4", "COM\xC3\xB9", "dir.aux\\a", "nul-device\\x"})
    EXPECT_TRUE(IsSafeEntryName(name)) << name;
}

// The length alone ends the name, not a zero byte: "COM1" with length 3 is just "COM", and
// "nul\more" with length 3 is the device.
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
  // An empty folder adds no backslash; with one, the relative name would become absolute.
  ASSERT_TRUE(JoinEntryPath("", "docs\\a.txt", 0, out));
  EXPECT_STREQ(out, "docs\\a.txt");
  ASSERT_TRUE(JoinEntryPath("C:\\Out", "d\\", 0x10, out));
  EXPECT_STREQ(out, "C:\\Out\\d\\");
}

// The buffer holds 259 characters and the closing zero. A file name of 252 behind the 7-character
// folder gives 259 and fits; a directory without its own backslash must leave one more place, so
// 251 is its limit.
TEST(EntryPath, AJoinedPathMustFitWithRoomForTheEnginesBackslash) {
  struct Case {
    const char* what;
    size_t nameLength;  // of a name behind the 7-character folder "C:\Out\"
    // Only bit 0x10 marks a directory; 0x21 lacks it, so that row keeps the limit of a file.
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
    // The backslash replaces the last character, so nameLength still counts the whole name.
    if (c.trailingBackslash) name.back() = '\\';
    char out[EntryPathSize];
    // The filler shows that a refused join itself writes the empty string, and leaves no old or
    // half-built path behind.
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

// The target of a UTF-8 name as the extraction run forms it: the name must be safe and valid
// UTF-8, and the joined path fit 259 UTF-16 units. Empty when refused.
std::u16string Utf8Target(const std::u16string& folder, const std::string& name,
                          uint16_t attributes = 0) {
  // The casts need a WCHAR of 16 bits, the size of char16_t, on every platform that runs this
  // test.
  WCHAR out[EntryPathSize];
  // The byte check comes first and the join runs only if it passes, so out is not read unless the
  // join has succeeded. An empty result does not tell which of the two refused.
  if (!IsSafeEntryName(name.c_str()) ||
      !JoinEntryPathW(reinterpret_cast<const WCHAR*>(folder.c_str()), name.c_str(), attributes, out))
    return u"";
  return std::u16string(reinterpret_cast<const char16_t*>(out));
}

template <typename String>
String Repeat(const String& piece, int times) {
  String out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
// Literals need these overloads, because the template builds its result with += and returns it,
// which an array cannot do.
std::string Repeat(const char* piece, int times) { return Repeat(std::string(piece), times); }
std::u16string Repeat(const char16_t* piece, int times) {
  return Repeat(std::u16string(piece), times);
}

// The limit counts UTF-16 units, not bytes: 100 characters of 3 bytes take 300 bytes but only 7 +
// 100 units. A surrogate pair counts as two, so 126 pairs fill the 252 units left, while 251
// letters and a pair need 253 and are refused whole, not cut inside the pair.
TEST(EntryPath, Utf8NamesAreDecodedStrictlyAndCheckedAsDecoded) {
  struct Case {
    const char* what;
    std::string name;
    std::u16string target;  // behind "C:\Out\"; empty: refused
  } cases[] = {
      {"Latin", "caf\xC3\xA9.txt", u"caf\u00e9.txt"},
      {"Greek in a folder", "\xCE\xB1\xCE\xB2\\\xCE\xB3", u"\u03b1\u03b2\\\u03b3"},
      {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", u"\u05e9\u05dc\u05d5\u05dd"},
      {"Cyrillic", "\xD0\x96\xD1\x83\xD0\xBA", u"\u0416\u0443\u043a"},
      {"Chinese", "\xE6\x96\x87\xE4\xBB\xB6", u"\u6587\u4ef6"},
      {"outside the BMP: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"the largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"combining accents stay as written", "e\xCC\x81", u"e\u0301"},
      {"a fullwidth colon is an ordinary character", "a\xEF\xBC\x9A" "b", u"a\uff1ab"},
      {"a cut sequence", "caf\xC3", u""},
      {"a cut sequence before a backslash", "caf\xC3\\x", u""},
      {"a stray continuation byte", "\x80" "abc", u""},
      {"an overlong dot pair hides ..", "\xC0\xAE\xC0\xAE\\x", u""},
      {"an overlong colon hides a drive", "C\xC0\xBA\\x", u""},
      {"a three-byte overlong dot", "\xE0\x80\xAE\xE0\x80\xAE\\x", u""},
      {"an overlong NUL", "a\xC0\x80", u""},
      {"a surrogate in UTF-8", "\xED\xA0\x80", u""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u""},
      {"F5 never starts a sequence", "\xF5\x80\x80\x80", u""},
      {"a decoded .. part", "\xC3\xA9\\..\\x", u""},
      {"dots and spaces", "\xC3\xA9\\. .\\x", u""},
      {"absolute", "\\\xC3\xA9", u""},
      {"a drive", "C:\xC3\xA9", u""},
      {"100 characters of 3 bytes: 300 bytes, 107 units", Repeat("\xE6\x97\xA5", 100),
       std::u16string(100, u'\u65e5')},
      {"252 of 2 bytes fit 259 units", Repeat("\xC3\xA9", 252), std::u16string(252, u'\u00e9')},
      {"253 of 2 bytes do not", Repeat("\xC3\xA9", 253), u""},
      {"126 pairs fit", Repeat("\xF0\x9F\x98\x80", 126), Repeat(u"\U0001F600", 126)},
      {"a pair that would end at unit 260", std::string(251, 'a') + "\xF0\x9F\x98\x80", u""},
  };
  for (const Case& c : cases) {
    // A refused row stays empty here; with the folder in front it could never equal the empty
    // result of Utf8Target.
    std::u16string expected = c.target.empty() ? u"" : u"C:\\Out\\" + c.target;
    EXPECT_TRUE(Utf8Target(u"C:\\Out", c.name) == expected) << c.what;
  }
}

TEST(EntryPath, AUtf8FolderEntryKeepsRoomForTheEnginesBackslash) {
  // With the folder this makes 7 + 251 = 258 units, which leaves exactly one for the added
  // backslash. One more letter is refused, but a backslash in the name itself uses that last place
  // and fits.
  std::string name = Repeat("\xC3\xA9", 251);
  EXPECT_TRUE(Utf8Target(u"C:\\Out", name, 0x10) == u"C:\\Out\\" + std::u16string(251, u'\u00e9'));
  EXPECT_TRUE(Utf8Target(u"C:\\Out", name + "\xC3\xA9", 0x10).empty());
  EXPECT_TRUE(Utf8Target(u"C:\\Out", name + "\\", 0x10) ==
              u"C:\\Out\\" + std::u16string(251, u'\u00e9') + u"\\");
  EXPECT_TRUE(Utf8Target(std::u16string(300, u'f'), "a").empty());
}

}  // namespace
