// ExtractEntry on stored entries: every result it can give, the folder walk, the data
// descriptor, time stamps and attributes, the abort paths and the busy rule.
#include "engine/unzip.h"

#include "engine/entry.h"
#include "engine/state.h"
#include "tests/support/bit_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"

#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testzip::Archive;
using testzip::Bytes;
using testzip::Entry;
using testzip::TempDir;

namespace {

Bytes Pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
  return data;
}

// 2001-02-03 04:05:06 as an MS-DOS date and time.
constexpr uint32_t February2001 =
    (uint32_t{(2001 - 1980) << 9 | 2 << 5 | 3} << 16) | (4 << 11 | 5 << 5 | 6 / 2);

// One stored entry of 70000 bytes, stamped February2001.
Archive DatedArchive() {
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(70000))};
  archive.entries[0].dosTime = February2001;
  return archive;
}

class Extract : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    ResetPlatformHooks();
#endif
  }
  // Writes the archive and returns its Windows-form path.
  std::string Save(const Archive& archive, const std::string& name = "a.zip") {
    return testzip::WinPath(dir_.Put(name, archive.Build()));
  }
  UnzipResult Run(const std::string& zip, const Archive& archive, size_t entry,
                  const std::string& target, uint16_t attributes = 0, int16_t notifyId = 0) {
    return ExtractEntry(zip.c_str(), dir_.Win(target).c_str(), attributes,
                        archive.LocalOffset(entry), nullptr, notifyId);
  }
  bool Exists(const std::string& relative) { return fs::exists(dir_.Native(relative)); }
  // The names in a folder of the temporary folder, sorted.
  std::vector<std::string> Listing(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir_.Native(relative)))
      names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
};

// One final stored Deflate block: 5 bytes of header, then the content.
Bytes StoredDeflate(const Bytes& content) {
  testzip::BitWriter w;
  w.Put(1, 1).Put(0, 2).Align();
  w.Put(static_cast<uint32_t>(content.size()), 16).Put(~static_cast<uint32_t>(content.size()), 16);
  w.Bytes(content);
  return w.Data();
}

TEST_F(Extract, StoredEntryIsWrittenExactly) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("zero.txt", {}));
  archive.entries.push_back(Entry::Stored("one.txt", Pattern(1)));
  archive.entries.push_back(Entry::Stored("big.bin", Pattern(100000)));
  std::string zip = Save(archive);
  EXPECT_EQ(Run(zip, archive, 0, "out/zero.txt"), Ok);
  EXPECT_EQ(Run(zip, archive, 1, "out/one.txt"), Ok);
  EXPECT_EQ(Run(zip, archive, 2, "out/big.bin"), Ok);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("out/zero.txt")), Bytes());
  EXPECT_EQ(testzip::ReadFile(dir_.Native("out/one.txt")), Pattern(1));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("out/big.bin")), Pattern(100000));
}

TEST_F(Extract, MissingFoldersAreMadeAndTheWalkEndsInTheFilesFolder) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("f", Pattern(10)));
  std::string zip = Save(archive);
  ASSERT_EQ(Run(zip, archive, 0, "x/y/z/file.txt"), Ok);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("x/y/z/file.txt")), Pattern(10));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), dir_.Native("x/y/z")));
  fs::current_path(dir_.Native());
}

// Inside folders the walk has just made, "." and ".." still name folders that are there.
TEST_F(Extract, DotPartsInsideNewFoldersAreWalked) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("f", Pattern(10)));
  std::string zip = Save(archive);
  ASSERT_EQ(Run(zip, archive, 0, "p/q/./r/../s/file.txt"), Ok);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("p/q/s/file.txt")), Pattern(10));
  EXPECT_TRUE(fs::is_directory(dir_.Native("p/q/r")));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), dir_.Native("p/q/s")));
  fs::current_path(dir_.Native());
}

// An entry's output by the plain steps: create the file; where a folder is missing (and for a
// folder entry) walk the folders, changing into each part relative to the last, making the part
// where the change fails and changing into it, and stopping at the first error; then create the
// file once more. A folder entry is Ok when the walk reached its last folder.
UnzipResult StepByStep(const std::string& path) {
  auto create = [&path] {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  };
  const bool folder = path.back() == '\\';
  if (!folder && create()) return Ok;
  if (!folder && GetLastError() != ERROR_PATH_NOT_FOUND) return WriteError;
  std::vector<std::string> parts;
  for (size_t start = 0, end; (end = path.find('\\', start)) != std::string::npos; start = end + 1)
    parts.push_back(path.substr(start, end - start));  // the last part, the file's, is left out
  size_t first = 0;
  if (parts[0].size() >= 2 && parts[0][1] == ':') {
    SetCurrentDirectoryA((parts[0] + "\\").c_str());
    first = 1;
  }
  bool walked = true;
  for (size_t i = first; i < parts.size() && walked; ++i) {
    const char* part = parts[i].c_str();
    walked = SetCurrentDirectoryA(part) ||
             (CreateDirectoryA(part, nullptr) && SetCurrentDirectoryA(part));
  }
  if (folder) return walked ? Ok : WriteError;
  return create() ? Ok : WriteError;
}

// Every name below `root`, folders marked with a slash, sorted.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(item.path(), root).generic_string() +
                    (item.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

// The walk leaves out probes inside folders it has made; with ".", "..", parts that are there
// and parts that are not, and other letter case, it still makes the folders, ends in the folder
// and gives the result that the plain steps give.
TEST_F(Extract, FolderWalkEndsAsItsPlainStepsDo) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("f", Pattern(10)));
  std::string zip = Save(archive);
  const char* paths[] = {
      "p\\q\\r\\..\\r\\",           "n\\t\\..\\t\\file.txt",
      "n\\t\\..\\T\\file.txt",        "e\\f\\x\\..\\..\\f\\y\\",
      "E\\F\\g\\..\\G\\file.txt",   "a\\.\\b\\.\\..\\b\\c\\",
      "w\\..\\w\\..\\w\\file.txt",  "e\\gone\\..\\f\\file.txt",
      "x\\y\\..\\..\\x\\y\\z\\",    "e\\file\\..\\f\\z\\",
      "m\\k\\..\\..\\e\\file\\k\\",
  };
  dir_.Put("canary.txt", testzip::ToBytes("alive"));
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    for (const char* tree : {"engine", "steps"}) {
      fs::remove_all(dir_.Native(tree));
      fs::create_directories(dir_.Native(std::string(tree) + "/e/f"));
      dir_.Put(std::string(tree) + "/e/file", Bytes{1});
    }
    fs::current_path(dir_.Native());
    UnzipResult result = ExtractEntry(zip.c_str(), (dir_.Win("engine") + "\\" + path).c_str(), 0,
                                      archive.LocalOffset(0), nullptr, 0);
    fs::path engineEnd = fs::relative(fs::current_path(), dir_.Native("engine"));
    fs::current_path(dir_.Native());
    UnzipResult expected = StepByStep(dir_.Win("steps") + "\\" + path);
    fs::path stepsEnd = fs::relative(fs::current_path(), dir_.Native("steps"));
    fs::current_path(dir_.Native());
    EXPECT_EQ(engineEnd, stepsEnd);
    EXPECT_EQ(Tree(dir_.Native("engine")), Tree(dir_.Native("steps")));
    EXPECT_EQ(result, expected);
    EXPECT_EQ(Listing(""), (std::vector<std::string>{"a.zip", "canary.txt", "engine", "steps"}));
  }
  EXPECT_EQ(testzip::ReadFile(dir_.Native("canary.txt")), testzip::ToBytes("alive"));
}

// A walk that shares folders with the one before it changes into them at once; across a run
// of paths, with folders removed or turned into files between them, other letter case and
// "." and "..", each path still ends as its plain steps do.
TEST_F(Extract, WalksAfterWalksEndAsTheirPlainStepsDo) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("f", Pattern(10)));
  std::string zip = Save(archive);
  struct Step {
    const char* path;     // extracted into both trees
    const char* removed;  // or, removed from both trees first
    const char* madeFile;
  };
  const Step steps[] = {
      {"a\\b\\c\\f1.txt", nullptr, nullptr},
      {"a\\b\\c\\d\\f2.txt", nullptr, nullptr},
      {"a\\b\\e\\f3.txt", nullptr, nullptr},
      {nullptr, "a/b/e", nullptr},
      {"a\\b\\e\\g\\f4.txt", nullptr, nullptr},
      {nullptr, "a/b/e/g", "a/b/e/g"},
      {"a\\b\\e\\g\\h\\f5.txt", nullptr, nullptr},
      {"A\\B\\c\\x\\f6.txt", nullptr, nullptr},
      {"a\\b\\.\\c\\y\\f7.txt", nullptr, nullptr},
      {"a\\b\\c\\..\\z\\f8.txt", nullptr, nullptr},
      {nullptr, "a/b/c", nullptr},
      {"a\\b\\c\\..\\z\\w\\f9.txt", nullptr, nullptr},
      {"a\\b\\c\\d\\", nullptr, nullptr},
      {"a\\b\\c\\d\\e\\", nullptr, nullptr},
      {nullptr, "a/b/c", "a/b/c"},
      {"a\\b\\c\\d\\f10.txt", nullptr, nullptr},
      {"a\\b\\f11.txt", nullptr, nullptr},
      {"a\\b2\\f12.txt", nullptr, nullptr},
  };
  dir_.Put("canary.txt", testzip::ToBytes("alive"));
  for (const char* tree : {"engine", "steps"}) fs::create_directories(dir_.Native(tree));
  for (const Step& step : steps) {
    if (step.path == nullptr) {
      for (const char* tree : {"engine", "steps"}) {
        fs::remove_all(dir_.Native(std::string(tree) + "/" + step.removed));
        if (step.madeFile) dir_.Put(std::string(tree) + "/" + step.madeFile, Bytes{1});
      }
      continue;
    }
    SCOPED_TRACE(step.path);
    const bool folder = std::string(step.path).back() == '\\';
    fs::current_path(dir_.Native());
    UnzipResult result =
        ExtractEntry(zip.c_str(), (dir_.Win("engine") + "\\" + step.path).c_str(),
                     folder ? FILE_ATTRIBUTE_DIRECTORY : 0, archive.LocalOffset(0), nullptr, 0);
    fs::path engineEnd = fs::relative(fs::current_path(), dir_.Native("engine"));
    fs::current_path(dir_.Native());
    UnzipResult expected = StepByStep(dir_.Win("steps") + "\\" + step.path);
    fs::path stepsEnd = fs::relative(fs::current_path(), dir_.Native("steps"));
    fs::current_path(dir_.Native());
    EXPECT_EQ(result, expected);
    EXPECT_EQ(engineEnd, stepsEnd);
    EXPECT_EQ(Tree(dir_.Native("engine")), Tree(dir_.Native("steps")));
  }
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"a.zip", "canary.txt", "engine", "steps"}));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("canary.txt")), testzip::ToBytes("alive"));
}

TEST_F(Extract, FolderEntryIsOkOnlyWhenItsFolderIsThere) {
  Archive archive;
  archive.entries.push_back(Entry::Folder("d"));
  std::string zip = Save(archive);
  dir_.Put("x", Bytes{1});
  EXPECT_EQ(Run(zip, archive, 0, "x/", FILE_ATTRIBUTE_DIRECTORY), WriteError);  // a file there
  EXPECT_EQ(Run(zip, archive, 0, "x/sub/", FILE_ATTRIBUTE_DIRECTORY), WriteError);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("x")), Bytes{1});
  fs::create_directory(dir_.Native("there"));
  EXPECT_EQ(Run(zip, archive, 0, "there/", FILE_ATTRIBUTE_DIRECTORY), Ok);
  fs::current_path(dir_.Native());
}

TEST_F(Extract, DirectoryEntryMakesFoldersOnly) {
  Archive archive;
  archive.entries.push_back(Entry::Folder("d"));
  std::string zip = Save(archive);
  EXPECT_EQ(Run(zip, archive, 0, "d1/sub/", 0), Ok);                         // trailing backslash
  EXPECT_EQ(Run(zip, archive, 0, "d2/sub", FILE_ATTRIBUTE_DIRECTORY), Ok);   // attribute 0x10
  EXPECT_TRUE(fs::is_directory(dir_.Native("d1/sub")));
  EXPECT_TRUE(fs::is_directory(dir_.Native("d2/sub")));
  fs::current_path(dir_.Native());
}

TEST_F(Extract, HeaderRefusalsCreateNothing) {
  struct Case {
    const char* what;
    uint16_t method, flags;
    UnzipResult expected;
  } cases[] = {{"method 7", 7, 0, Unsupported},   {"method 9", 9, 0, Unsupported},
               {"method 12", 12, 0, Unsupported}, {"method 14", 14, 0, Unsupported},
               {"encrypted", 0, 1, Encrypted},    {"encrypted deflate", 8, 1, Encrypted}};
  for (const Case& c : cases) {
    Archive archive;
    Entry e = Entry::Stored("e", Pattern(50));
    e.method = c.method;
    e.flags = c.flags;
    archive.entries.push_back(e);
    std::string zip = Save(archive);
    EXPECT_EQ(Run(zip, archive, 0, "new/e.bin"), c.expected) << c.what;
    EXPECT_FALSE(Exists("new")) << c.what;
  }
}

TEST_F(Extract, MethodAboveThirtyOneThatPassesTheMaskIsRefusedAfterCreation) {
  Archive archive;
  Entry e = Entry::Stored("e", Pattern(50));
  e.method = 40;  // 40 modulo 32 is 8
  archive.entries.push_back(e);
  std::string zip = Save(archive);
  EXPECT_EQ(Run(zip, archive, 0, "made/e.bin"), Unsupported);
  EXPECT_TRUE(fs::is_directory(dir_.Native("made")));
  EXPECT_FALSE(Exists("made/e.bin"));
  fs::current_path(dir_.Native());
}

TEST_F(Extract, ArchiveAndHeaderFailures) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("e", Pattern(50)));
  std::string zip = Save(archive);
  std::string target = dir_.Win("e.bin");
  EXPECT_EQ(ExtractEntry(dir_.Win("missing.zip").c_str(), target.c_str(), 0, 0, nullptr, 0),
            ReadError);
  EXPECT_EQ(ExtractEntry(zip.c_str(), target.c_str(), 0, 1, nullptr, 0), StructureError);
  EXPECT_EQ(ExtractEntry(zip.c_str(), target.c_str(), 0, 100000, nullptr, 0), StructureError);
  EXPECT_EQ(ExtractEntry(zip.c_str(), target.c_str(), 0, -5, nullptr, 0), StructureError);
  EXPECT_FALSE(Exists("e.bin"));
}

TEST_F(Extract, CrcMismatchAndTruncatedDataLeaveNoOutput) {
  Archive archive;
  Entry bad = Entry::Stored("bad", Pattern(5000));
  bad.crc ^= 1;
  archive.entries.push_back(bad);
  std::string zip = Save(archive);
  EXPECT_EQ(Run(zip, archive, 0, "bad.bin"), CrcError);
  EXPECT_FALSE(Exists("bad.bin"));

  Archive shortArchive;
  shortArchive.entries.push_back(Entry::Stored("cut", Pattern(5000)));
  Bytes cut = shortArchive.Build();
  cut.resize(3000);  // the stored data ends early
  std::string cutZip = testzip::WinPath(dir_.Put("cut.zip", cut));
  EXPECT_EQ(ExtractEntry(cutZip.c_str(), dir_.Win("cut.bin").c_str(), 0, 0, nullptr, 0), ReadError);
  EXPECT_FALSE(Exists("cut.bin"));
}

TEST_F(Extract, ReadOnlyTargetIsNotReplaced) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("e", Pattern(50)));
  std::string zip = Save(archive);
  dir_.Put("ro.bin", Bytes{1, 2, 3});
  ASSERT_TRUE(SetFileAttributesA(dir_.Win("ro.bin").c_str(), FILE_ATTRIBUTE_READONLY));
#ifdef _WIN32
  // Wine run by root maps read-only to a file mode that root may write all the same.
  HANDLE probe = CreateFileA(dir_.Win("ro.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    GTEST_SKIP() << "this platform lets the read-only file be written (Wine as root)";
  }
#endif
  EXPECT_EQ(Run(zip, archive, 0, "ro.bin"), WriteError);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("ro.bin")), (Bytes{1, 2, 3}));
}

TEST_F(Extract, StoredEntryWithDataDescriptor) {
  Archive archive;
  Entry signed_ = Entry::Stored("s", Pattern(3000));
  signed_.descriptor = true;
  signed_.localSizesZero = false;  // a stored entry must carry its size
  Entry unsigned_ = signed_;
  unsigned_.descriptorSignature = false;
  Entry sizeZero = signed_;
  sizeZero.localSizesZero = true;
  archive.entries = {signed_, unsigned_, sizeZero};
  std::string zip = Save(archive);
  EXPECT_EQ(Run(zip, archive, 0, "signed.bin"), Ok);
  EXPECT_EQ(Run(zip, archive, 1, "unsigned.bin"), Ok);
  // Size 0: nothing is copied and the data's first bytes are read as the descriptor.
  EXPECT_EQ(Run(zip, archive, 2, "zero.bin"), CrcError);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("signed.bin")), Pattern(3000));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("unsigned.bin")), Pattern(3000));
  EXPECT_FALSE(Exists("zero.bin"));
}

TEST_F(Extract, DescriptorBehindTheInputBufferIsStillRead) {
  // Compressed sizes around the first refill's end put the descriptor's CRC past the bytes
  // that the refill limit of the data allows.
  for (int32_t compressed = 2036; compressed <= 2052; ++compressed) {
    for (bool signature : {true, false}) {
      Archive archive;
      Bytes content = Pattern(static_cast<size_t>(compressed - 5));
      Entry e = Entry::Compressed("d", 8, StoredDeflate(content), content);
      e.descriptor = true;
      e.descriptorSignature = signature;
      e.localSizesZero = false;
      archive.entries = {e, Entry::Stored("next", Pattern(5000))};
      std::string zip = Save(archive);
      EXPECT_EQ(Run(zip, archive, 0, "d.bin"), Ok) << compressed << " " << signature;
    }
  }
}

TEST_F(Extract, TimeStampAndAttributesAreRestored) {
  Archive archive;
  Entry e = Entry::Stored("e", Pattern(10));
  e.dosTime = February2001;
  Entry dateZero = e;
  dateZero.dosTime = 0;
  archive.entries = {e, dateZero};
  std::string zip = Save(archive);
  ASSERT_EQ(Run(zip, archive, 0, "t.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), Ok);
  DWORD attributes = GetFileAttributesA(dir_.Win("t.bin").c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);

  HANDLE h = CreateFileA(dir_.Win("t.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  FILETIME written, local;
  SYSTEMTIME calendar;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
  ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local));
  ASSERT_TRUE(FileTimeToSystemTime(&local, &calendar));
  EXPECT_EQ(calendar.wYear, 2001);
  EXPECT_EQ(calendar.wMonth, 2);
  EXPECT_EQ(calendar.wDay, 3);
  EXPECT_EQ(calendar.wHour, 4);
  EXPECT_EQ(calendar.wMinute, 5);
  EXPECT_EQ(calendar.wSecond, 6);

  // Date 0 has month 0: the file keeps the time of its creation.
  auto before = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  ASSERT_EQ(Run(zip, archive, 1, "t0.bin"), Ok);
  EXPECT_GT(fs::last_write_time(dir_.Native("t0.bin")), before);
}

// A word with the archive bit is applied through the open output before it is closed; every
// word must end as the plain steps leave it: a twin created, written, stamped and closed, then
// given the word by its path. Read-only files are made writable again for the temporary
// folder's removal.
TEST_F(Extract, EveryAttributeWordEndsAsAppliedByPathAfterTheClose) {
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(10))};
  archive.entries[0].dosTime = February2001;
  std::string zip = Save(archive);
  dir_.Put("canary.txt", testzip::ToBytes("alive"));
  const uint16_t words[] = {0x00, 0x01, 0x02, 0x04, 0x07, 0x08, 0x20, 0x21, 0x22,
                            0x24, 0x27, 0x28, 0x40, 0x80, 0xA0, 0xA1, 0x100, 0x121};
  std::vector<std::string> made;
  for (uint16_t word : words) {
    const std::string leaf = "w" + std::to_string(word);
    const std::string name = "out/" + leaf;
    ASSERT_EQ(Run(zip, archive, 0, name + ".bin", word), Ok) << word;
    const std::string twin = dir_.Win(name + ".twin");
    HANDLE file = CreateFileA(twin.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << word;
    DWORD written = 0;
    const Bytes data = Pattern(10);
    ASSERT_TRUE(WriteFile(file, data.data(), 10, &written, nullptr));
    unzip::SetFileDosTime(file, February2001);
    CloseHandle(file);
    SetFileAttributesA(twin.c_str(), word);

    const std::string extracted = dir_.Win(name + ".bin");
    EXPECT_EQ(testzip::ReadFile(dir_.Native(name + ".bin")), data) << word;
    EXPECT_EQ(GetFileAttributesA(extracted.c_str()), GetFileAttributesA(twin.c_str())) << word;
    EXPECT_EQ(fs::last_write_time(dir_.Native(name + ".bin")),
              fs::last_write_time(dir_.Native(name + ".twin")))
        << word;
    SetFileAttributesA(extracted.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(twin.c_str(), FILE_ATTRIBUTE_NORMAL);
    made.push_back(leaf + ".bin");
    made.push_back(leaf + ".twin");
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(Listing("out"), made);
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"a.zip", "canary.txt", "out"}));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("canary.txt")), testzip::ToBytes("alive"));
}

TEST_F(Extract, UnfitTargetPathsAreWriteErrors) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("e", Pattern(10)));
  std::string zip = Save(archive);
  EXPECT_EQ(ExtractEntry(zip.c_str(), "", 0, 0, nullptr, 0), WriteError);
  EXPECT_EQ(ExtractEntry(zip.c_str(), nullptr, 0, 0, nullptr, 0), WriteError);
  std::string long259(259, 'a');
  std::string long258(258, 'b');
  EXPECT_EQ(ExtractEntry(zip.c_str(), (long259 + "x").c_str(), 0, 0, nullptr, 0), WriteError);
  EXPECT_EQ(ExtractEntry(zip.c_str(), long259.c_str(), FILE_ATTRIBUTE_DIRECTORY, 0, nullptr, 0),
            WriteError);
  // 258 characters plus the appended backslash still fit.
  std::string folder258 = dir_.Win("");
  if (folder258.back() == '\\') folder258.pop_back();
  while (folder258.size() < 258) {
    size_t left = 258 - folder258.size();
    folder258 += "\\" + std::string(left > 41 ? std::min<size_t>(40, left - 3) : left - 1, 'c');
  }
  EXPECT_EQ(ExtractEntry(zip.c_str(), folder258.c_str(), FILE_ATTRIBUTE_DIRECTORY, 0, nullptr, 0),
            Ok);
  EXPECT_EQ(GetFileAttributesA(folder258.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  fs::current_path(dir_.Native());
}

// An entry for a file that exists goes to a spare file beside it, and replaces the old file
// only when it ended Ok.
TEST_F(Extract, FailedEntryLeavesTheFileItWasToReplace) {
  Entry crc = Entry::Stored("crc", Pattern(5000));
  crc.crc ^= 1;
  Entry method40 = Entry::Stored("m40", Pattern(50));
  method40.method = 40;  // passes the mask test, refused by the dispatch
  Entry overrun = Entry::Compressed("big", 8, StoredDeflate(Pattern(3000)), Pattern(3000));
  overrun.uncompressedSize = 100;
  struct Row {
    const char* what;
    Entry entry;
    UnzipResult expected;
  } rows[] = {{"CRC mismatch", crc, CrcError},
              {"method 40", method40, Unsupported},
              {"more output than declared", overrun, CrcError}};
  for (const Row& row : rows) {
    Archive archive;
    archive.entries = {row.entry};
    std::string zip = Save(archive);
    fs::create_directories(dir_.Native("keep"));
    dir_.Put("keep/old.txt", testzip::ToBytes("old"));
    EXPECT_EQ(Run(zip, archive, 0, "keep/old.txt"), row.expected) << row.what;
    EXPECT_EQ(testzip::ReadFile(dir_.Native("keep/old.txt")), testzip::ToBytes("old")) << row.what;
    EXPECT_EQ(Listing("keep"), std::vector<std::string>{"old.txt"}) << row.what;
  }
}

TEST_F(Extract, EntryThatEndsOkReplacesTheFileWithItsTimeAndAttributes) {
  Archive archive = DatedArchive();
  std::string zip = Save(archive);
  fs::create_directories(dir_.Native("keep"));
  dir_.Put("keep/old.bin", testzip::ToBytes("old"));
  dir_.Put("keep/~BR0000.TMP", testzip::ToBytes("someone's"));  // a spare name that is taken
  ASSERT_EQ(Run(zip, archive, 0, "keep/old.bin", FILE_ATTRIBUTE_HIDDEN), Ok);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("keep/old.bin")), Pattern(70000));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("keep/~BR0000.TMP")), testzip::ToBytes("someone's"));
  EXPECT_EQ(Listing("keep"), (std::vector<std::string>{"old.bin", "~BR0000.TMP"}));
  EXPECT_TRUE(GetFileAttributesA(dir_.Win("keep/old.bin").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  HANDLE h = CreateFileA(dir_.Win("keep/old.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  FILETIME written, local;
  SYSTEMTIME calendar;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
  ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local));
  ASSERT_TRUE(FileTimeToSystemTime(&local, &calendar));
  EXPECT_EQ(calendar.wYear, 2001);
  EXPECT_EQ(calendar.wMinute, 5);
}

// A replaced file stays the file it was: a file with a second hard link is overwritten in
// place, so both names show the entry; a file of one link is replaced and keeps its access
// list (on POSIX its permissions). No spare file is left beside either.
TEST_F(Extract, ReplacedFileStaysTheFileItWas) {
  Archive archive = DatedArchive();
  std::string zip = Save(archive);
  fs::create_directories(dir_.Native("other"));
  dir_.Put("keep/linked.bin", testzip::ToBytes("old"));
  dir_.Put("keep/single.bin", testzip::ToBytes("old"));
#ifdef _WIN32
  ASSERT_TRUE(CreateHardLinkA(dir_.Win("other/link.bin").c_str(),
                              dir_.Win("keep/linked.bin").c_str(), nullptr));
#else
  ASSERT_EQ(link(dir_.Native("keep/linked.bin").c_str(), dir_.Native("other/link.bin").c_str()), 0);
  fs::permissions(dir_.Native("keep/single.bin"), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read);
#endif
  ASSERT_EQ(Run(zip, archive, 0, "keep/linked.bin"), Ok);
  ASSERT_EQ(Run(zip, archive, 0, "keep/single.bin"), Ok);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("keep/linked.bin")), Pattern(70000));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("other/link.bin")), Pattern(70000));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("keep/single.bin")), Pattern(70000));
  EXPECT_EQ(fs::last_write_time(dir_.Native("other/link.bin")),
            fs::last_write_time(dir_.Native("keep/single.bin")));
  EXPECT_EQ(Listing("keep"), (std::vector<std::string>{"linked.bin", "single.bin"}));
  EXPECT_EQ(Listing("other"), std::vector<std::string>{"link.bin"});
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir_.Native("keep/single.bin")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

// The spare is named beside the file: in a folder of 248 characters with its backslash the
// name ~BR0000.TMP just fits 259 characters; one character more and the file is not replaced.
TEST_F(Extract, SpareNameMustFitBesideTheFile) {
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(5000))};
  std::string zip = Save(archive);
  for (size_t folderLength : {248, 249}) {
    SCOPED_TRACE(folderLength);
    std::string folder = dir_.Win(std::to_string(folderLength));
    while (folder.size() + 1 < folderLength) {
      size_t left = folderLength - 1 - folder.size();
      folder += "\\" + std::string(left > 41 ? std::min<size_t>(40, left - 3) : left - 1, 'c');
    }
    ASSERT_EQ(folder.size() + 1, folderLength);
    ASSERT_EQ(ExtractEntry(zip.c_str(), (folder + "\\").c_str(), FILE_ATTRIBUTE_DIRECTORY, 0,
                           nullptr, 0),
              Ok);
    std::string file = folder + "\\f";
    HANDLE old = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(old, "old", 3, &written, nullptr));
    CloseHandle(old);
    const bool fits = folderLength == 248;
    EXPECT_EQ(ExtractEntry(zip.c_str(), file.c_str(), 0, 0, nullptr, 0), fits ? Ok : WriteError);
    HANDLE now = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    Bytes content(6000);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(now, content.data(), 6000, &read, nullptr));
    CloseHandle(now);
    content.resize(read);
    EXPECT_EQ(content, fits ? Pattern(5000) : testzip::ToBytes("old"));
    // Nothing but the file is left in its folder.
    EXPECT_EQ(GetFileAttributesA((folder + "\\~BR0000.TMP").c_str()), INVALID_FILE_ATTRIBUTES);
    fs::current_path(dir_.Native());
  }
}

// Stored and deflated entries whose data gives more than their local header declares stop at
// the declared size; with a data descriptor the declared sizes do not bind.
TEST_F(Extract, EntryStopsAtItsDeclaredSize) {
  // One fixed block: a zero byte, then 4064 matches of 258 bytes at distance 1 (1 MiB in 7 KB).
  testzip::BitWriter w;
  w.Put(1, 1).Put(1, 2).FixedLiteral(0);
  for (int i = 0; i < 4064; ++i) w.FixedLiteral(285).FixedDistance(0);
  w.FixedLiteral(256);
  Entry bomb = Entry::Compressed("bomb", 8, w.Data(), Bytes(1 + 4064 * 258, 0));
  bomb.uncompressedSize = 4096;
  Entry stored = Entry::Stored("stored", Pattern(50000));
  stored.uncompressedSize = 40000;
  Entry described = Entry::Compressed("described", 8, StoredDeflate(Pattern(3000)), Pattern(3000));
  described.uncompressedSize = 100;
  described.descriptor = true;
  described.localSizesZero = false;
  Entry exact = Entry::Compressed("exact", 8, StoredDeflate(Pattern(3000)), Pattern(3000));
  struct Row {
    const char* what;
    Entry entry;
    UnzipResult expected;
  } rows[] = {{"deflated, 1 MiB declared as 4 KiB", bomb, CrcError},
              {"stored, 50000 declared as 40000", stored, CrcError},
              {"with a descriptor", described, Ok},
              {"exactly the declared size", exact, Ok}};
  for (const Row& row : rows) {
    Archive archive;
    archive.entries = {row.entry};
    std::string zip = Save(archive);
    EXPECT_EQ(Run(zip, archive, 0, "out.bin"), row.expected) << row.what;
    EXPECT_EQ(Exists("out.bin"), row.expected == Ok) << row.what;
    fs::remove(dir_.Native("out.bin"));
  }
}

TEST_F(Extract, BackToBackExtractionsLeaveNoStateBehind) {
  Archive archive;
  Entry bad = Entry::Stored("bad", Pattern(70000));
  bad.crc ^= 0x100;
  archive.entries = {bad, Entry::Stored("good", Pattern(70000))};
  std::string zip = Save(archive);
  EXPECT_EQ(Run(zip, archive, 0, "bad.bin"), CrcError);
  EXPECT_EQ(Run(zip, archive, 1, "good.bin"), Ok);
  EXPECT_EQ(Run(zip, archive, 1, "good.bin"), Ok);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("good.bin")), Pattern(70000));
}

TEST_F(Extract, ARunOfCallsOnOneArchiveGivesEveryResultAsSingleCallsDo) {
  Archive archive;
  Entry bad = Entry::Stored("bad", Pattern(70000));
  bad.crc ^= 0x100;
  archive.entries = {bad, Entry::Stored("good", Pattern(70000)), Entry::Folder("d")};
  std::string zip = Save(archive);
  Archive other;
  other.entries = {Entry::Stored("o", Pattern(300))};
  std::string otherZip = Save(other, "other.zip");
  BeginArchiveRun(zip.c_str());
  EXPECT_EQ(Run(zip, archive, 0, "bad.bin"), CrcError);
  EXPECT_EQ(Run(zip, archive, 1, "good.bin"), Ok);
  EXPECT_EQ(Run(zip, archive, 2, "d/", 0), Ok);
  EXPECT_EQ(ExtractEntry(zip.c_str(), dir_.Win("x.bin").c_str(), 0, 1, nullptr, 0), StructureError);
  EXPECT_EQ(Run(otherZip, other, 0, "o.bin"), Ok);  // another archive is opened on its own
  EXPECT_EQ(Run(zip, archive, 1, "again.bin"), Ok);
  EndArchiveRun();
  EXPECT_FALSE(Exists("bad.bin"));
  EXPECT_FALSE(Exists("x.bin"));
  EXPECT_TRUE(fs::is_directory(dir_.Native("d")));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("good.bin")), Pattern(70000));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("again.bin")), Pattern(70000));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("o.bin")), Pattern(300));
  // The run let go of the archive: it can be deleted, and a call after the run opens it anew.
  EXPECT_TRUE(DeleteFileA(zip.c_str()));
  EXPECT_EQ(Run(zip, archive, 1, "gone.bin"), ReadError);

  BeginArchiveRun(dir_.Win("missing.zip").c_str());
  EXPECT_EQ(Run(otherZip, other, 0, "o2.bin"), Ok);
  EndArchiveRun();
  fs::current_path(dir_.Native());
}

// A target path in UTF-16 names its file and folders through the wide calls: the file lands
// under exactly that name, with its bytes, time and attributes; a failed entry leaves nothing.
class ExtractWide : public Extract {
 protected:
  std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
  UnzipResult RunWide(const std::string& zip, const Archive& archive, size_t entry,
                      const std::u16string& relative, uint16_t attributes = 0) {
    std::u16string target = Wide(dir_.Win("")) + u"\\" + relative;
    return ExtractEntryW(zip.c_str(), reinterpret_cast<const WCHAR*>(target.c_str()), attributes,
                         archive.LocalOffset(entry), nullptr, 0);
  }
  fs::path NativeWide(const std::u16string& relative) {
    std::u16string path = relative;
    for (char16_t& c : path)
      if (c == u'\\') c = u'/';
    return fs::path(dir_.Native("")) / fs::path(path);
  }
  Bytes ReadWide(const std::u16string& relative) {
    std::ifstream in(NativeWide(relative), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(ExtractWide, FilesAndFoldersLandUnderTheirUtf16Names) {
  const std::u16string names[] = {
      u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",      // Greek
      u"\u05e2\u05d1\u05e8\u05d9\u05ea\\\u05e7\u05d5\u05d1\u05e5",  // Hebrew, in a new folder
      u"\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt",           // Chinese and Japanese
      u"\U0001F600 \U00010348.bin",                                 // outside the BMP
      u"cafe\u0301\\Mu\u0308ller.txt",                              // combining accents
  };
  Archive archive;
  archive.entries.push_back(Entry::Stored("e", Pattern(3000)));
  std::string zip = Save(archive);
  for (const std::u16string& name : names) {
    SCOPED_TRACE(NativeWide(name).string());
    ASSERT_EQ(RunWide(zip, archive, 0, u"out\\" + name, FILE_ATTRIBUTE_READONLY), Ok);
    EXPECT_EQ(ReadWide(u"out\\" + name), Pattern(3000));
    std::u16string target = Wide(dir_.Win("out\\")) + name;
    DWORD attributes = GetFileAttributesW(reinterpret_cast<const WCHAR*>(target.c_str()));
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
  }
  fs::current_path(dir_.Native());
  // Only the names asked for exist: nothing was written under a byte-wise reading of them.
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(dir_.Native("out")))
    files += item.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, std::size(names));
}

TEST_F(ExtractWide, FolderEntriesAndFailuresUseTheWideNameToo) {
  Archive archive;
  Entry bad = Entry::Stored("bad", Pattern(100));
  bad.crc ^= 1;
  archive.entries = {Entry::Folder("d"), bad};
  std::string zip = Save(archive);
  ASSERT_EQ(RunWide(zip, archive, 0, u"\u0416\\\u0417", FILE_ATTRIBUTE_DIRECTORY), Ok);
  EXPECT_TRUE(fs::is_directory(NativeWide(u"\u0416\\\u0417")));
  EXPECT_EQ(RunWide(zip, archive, 1, u"\u0416\\\u0431\u0430\u0434.bin"), CrcError);
  EXPECT_FALSE(fs::exists(NativeWide(u"\u0416\\\u0431\u0430\u0434.bin")));
  fs::current_path(dir_.Native());
  std::u16string tooLong = Wide(dir_.Win("")) + u"\\" + std::u16string(260, u'\u00e9');
  EXPECT_EQ(ExtractEntryW(zip.c_str(), reinterpret_cast<const WCHAR*>(tooLong.c_str()), 0,
                          archive.LocalOffset(1), nullptr, 0),
            WriteError);
}

TEST(PathTokens, SplitInPlaceWithEmptyTokens) {
  char text[] = "C:\\a\\\\b\\";
  std::vector<std::string> tokens;
  for (char* t = unzip::NextPathToken(text, '\\'); t; t = unzip::NextPathToken(nullptr, '\\'))
    tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"C:", "a", "", "b", ""}));
  EXPECT_EQ(unzip::NextPathToken(nullptr, '\\'), nullptr);
}

#ifndef _WIN32
SHORT EscapeHeld(int key) { return key == VK_ESCAPE ? static_cast<SHORT>(0x8000) : 0; }

TEST_F(Extract, EscapeHeldAbortsAndRemovesTheOutput) {
  Archive archive;
  archive.entries = {Entry::Stored("long", Pattern(200000)), Entry::Stored("one", Pattern(100))};
  std::string zip = Save(archive);
  Hooks.KeyState = EscapeHeld;
  EXPECT_EQ(Run(zip, archive, 0, "long.bin", 0, VK_ESCAPE), Aborted);
  // A single chunk: the percentage changes once, after the copy, and that still aborts.
  EXPECT_EQ(Run(zip, archive, 1, "one.bin", 0, VK_ESCAPE), Aborted);
  // Without an abort key nothing is polled.
  EXPECT_EQ(Run(zip, archive, 1, "free.bin", 0, 0), Ok);
  EXPECT_FALSE(Exists("long.bin"));
  EXPECT_FALSE(Exists("one.bin"));
}

LRESULT AbortAtTheEnd(HWND, UINT, WPARAM, LPARAM lParam) {
  auto* word = reinterpret_cast<uint16_t*>(lParam);
  if (*word == 100) *word = 0xFFFF;
  return 0;
}

TEST_F(Extract, NotifyWindowCanRefuseTheFinishedEntry) {
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(100))};
  std::string zip = Save(archive);
  Hooks.WindowProc = AbortAtTheEnd;
  EXPECT_EQ(ExtractEntry(zip.c_str(), dir_.Win("e.bin").c_str(), 0, 0,
                         reinterpret_cast<HWND>(1), 5),
            Aborted);
  EXPECT_FALSE(Exists("e.bin"));
}

std::vector<uint16_t> notified;
LRESULT RecordProgress(HWND, UINT, WPARAM, LPARAM lParam) {
  notified.push_back(*reinterpret_cast<uint16_t*>(lParam));
  return 0;
}

// A refill for the descriptor within the data's read limit pumps and reports as any refill;
// past the limit the descriptor is read without either.
TEST_F(Extract, DescriptorRefillReportsOnlyWithinTheReadLimit) {
  struct Row {
    int32_t compressed;
    std::vector<uint16_t> reports;
  } rows[] = {
      // Two refills reach the data's end at 4096, past 4090 + 2: the descriptor is read plainly.
      {4090, {0, 50, 100}},
      // The descriptor's refill comes at 4096, within 4096 + 2: it reports 100 before the end.
      {4096, {0, 50, 100, 100}},
  };
  for (const Row& row : rows) {
    Bytes content = Pattern(static_cast<size_t>(row.compressed - 5));
    Entry e = Entry::Compressed("d", 8, StoredDeflate(content), content);
    e.descriptor = true;
    e.localSizesZero = false;
    Archive archive;
    archive.entries = {e, Entry::Stored("next", Pattern(5000))};
    std::string zip = Save(archive);
    notified.clear();
    Hooks.WindowProc = RecordProgress;
    EXPECT_EQ(
        ExtractEntry(zip.c_str(), dir_.Win("d.bin").c_str(), 0, 0, reinterpret_cast<HWND>(1), 5),
        Ok);
    EXPECT_EQ(notified, row.reports) << row.compressed;
    EXPECT_EQ(testzip::ReadFile(dir_.Native("d.bin")), content) << row.compressed;
  }
}

TEST_F(Extract, ReadOnlyTargetIsRefusedBeforeAnythingIsDecoded) {
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(5000))};
  std::string zip = Save(archive);
  dir_.Put("ro.bin", Bytes{1, 2, 3});
  ASSERT_TRUE(SetFileAttributesA(dir_.Win("ro.bin").c_str(), FILE_ATTRIBUTE_READONLY));
  notified.clear();
  Hooks.WindowProc = RecordProgress;
  EXPECT_EQ(
      ExtractEntry(zip.c_str(), dir_.Win("ro.bin").c_str(), 0, 0, reinterpret_cast<HWND>(1), 5),
      WriteError);
  EXPECT_EQ(notified, std::vector<uint16_t>{});
  EXPECT_EQ(testzip::ReadFile(dir_.Native("ro.bin")), (Bytes{1, 2, 3}));
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"a.zip", "ro.bin"}));
}

// The target turns read-only while its entry is decoded: the finished spare cannot take its
// place, the entry is a write error, and the old file is left as it was, alone.
std::string lockedTarget;
DWORD lockTicks = 0;
void LockTheTarget() { SetFileAttributesA(lockedTarget.c_str(), FILE_ATTRIBUTE_READONLY); }

TEST_F(Extract, ReplaceThatFailsKeepsTheOldFileAndLeavesNoSpare) {
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(100000))};
  std::string zip = Save(archive);
  dir_.Put("keep/old.txt", testzip::ToBytes("old"));
  lockedTarget = dir_.Win("keep/old.txt");
  Hooks.OnPump = LockTheTarget;
  Hooks.TickCount = [] { return ++lockTicks; };  // every pump drains the queue
  EXPECT_EQ(Run(zip, archive, 0, "keep/old.txt"), WriteError);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("keep/old.txt")), testzip::ToBytes("old"));
  EXPECT_EQ(Listing("keep"), std::vector<std::string>{"old.txt"});
}

// A file with a second link is overwritten in place from the spare; a write that fails part
// way leaves neither a partial file under the entry's name nor the spare.
TEST_F(Extract, OverwriteThatFailsLeavesNoPartialFile) {
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(70000))};
  std::string zip = Save(archive);
  dir_.Put("keep/linked.bin", testzip::ToBytes("old"));
  ASSERT_EQ(link(dir_.Native("keep/linked.bin").c_str(), dir_.Native("link.bin").c_str()), 0);
  Hooks.WriteBudget = 70000 + 1000;  // the spare is written whole, the copy is not
  EXPECT_EQ(Run(zip, archive, 0, "keep/linked.bin"), WriteError);
  EXPECT_EQ(Listing("keep"), std::vector<std::string>{});
}

TEST_F(Extract, FailedWriteIsWriteError) {
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(100000))};
  std::string zip = Save(archive);
  Hooks.WriteBudget = 40000;
  EXPECT_EQ(Run(zip, archive, 0, "e.bin"), WriteError);
  EXPECT_FALSE(Exists("e.bin"));
}

// The busy rule, re-entered the way a window procedure would from inside the message pump.
struct Reentry {
  std::string zip, target;
  int32_t offset;
  DWORD tickJump;
  UnzipResult inner = Ok;
  int pumps = 0;
} reentry;
DWORD fakeTicks = 1000;

void ExtractFromPump() {
  if (reentry.pumps++ != 1) {
    // A refill drains the queue only that long after the last drain.
    fakeTicks += unzip::PumpIntervalMs;
    return;
  }
  // The second pump comes after the first stored chunk.
  fakeTicks += reentry.tickJump;
  reentry.inner =
      ExtractEntry(reentry.zip.c_str(), reentry.target.c_str(), 0, reentry.offset, nullptr, 0);
}

TEST_F(Extract, NestedCallIsBusyUntilThirtySecondsAfterTheLastPump) {
  Archive archive;
  archive.entries = {Entry::Stored("outer", Pattern(100000)), Entry::Stored("in", Pattern(10))};
  std::string zip = Save(archive);
  Hooks.OnPump = ExtractFromPump;
  Hooks.TickCount = [] { return fakeTicks; };
  struct Case {
    DWORD start, jump;
    UnzipResult inner;
  } cases[] = {{1000, 0, Busy}, {1000, 30000, Busy}, {1000, 30001, Ok}, {0xFFFFF000u, 30001, Ok}};
  // In a run the nested call on the same archive has a handle of its own: sharing the outer
  // call's would move its file position.
  for (bool inRun : {false, true})
    for (const Case& c : cases) {
      if (inRun) BeginArchiveRun(zip.c_str());
      reentry = Reentry{zip, dir_.Win("inner.bin"), archive.LocalOffset(1), c.jump};
      fakeTicks = c.start;
      EXPECT_EQ(Run(zip, archive, 0, "outer.bin"), Ok) << c.jump << inRun;
      EndArchiveRun();
      EXPECT_EQ(reentry.inner, c.inner) << c.jump << inRun;
      EXPECT_EQ(Exists("inner.bin"), c.inner == Ok) << c.jump << inRun;
      // The outer extraction goes on unharmed by a nested one.
      EXPECT_EQ(testzip::ReadFile(dir_.Native("outer.bin")), Pattern(100000)) << inRun;
      fs::remove(dir_.Native("inner.bin"));
    }
}
#endif

}  // namespace
