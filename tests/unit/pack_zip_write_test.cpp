// The folder zipper's archives, byte for byte against libzip 1.7.3 driven as the packer drove it
// before it wrote its own ZIP (deflate level 9, names guessed as UTF-8, MS-DOS host with the
// attributes and times, a folder entry for each empty folder), over a table of folders; and the
// refusals of what would need ZIP64. Native only: libzip is the reference, linked by this test.
#include "tools/folder_zip.h"
#include "tools/zip_write.h"

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tools/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testzip::Bytes;
using testzip::RandomBytes;
using testzip::TempDir;
using testzip::ToBytes;

// The reference: the libzip zipper that made every folder package so far, kept as it was; it
// reads the attributes and times as the packer does, so that the two differ in the writing only.
namespace reference {

// Returns "" or what failed.
std::string ZipFolder(const std::string& folder, const std::string& zipPath) {
  std::error_code ec;
  std::vector<fs::path> items;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    items.push_back(it->path());
  std::sort(items.begin(), items.end());
  int code = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) return "zip_open";
  for (const fs::path& item : items) {
    std::string name = fs::relative(item, folder).generic_string();
    zip_int64_t index = -1;
    if (fs::is_directory(item)) {
      if (!fs::is_empty(item)) continue;
      index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      zip_source_t* source = zip_source_file(archive, item.c_str(), 0, -1);
      index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    }
    auto at = static_cast<zip_uint64_t>(index);
    uint32_t attributes =
        DosAttributesOf(item.string()) | (fs::is_directory(item) ? FILE_ATTRIBUTE_DIRECTORY : 0u);
    zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, attributes);
    zip_file_set_mtime(archive, at, ModificationTimeOf(item.string()), 0);
  }
  if (zip_close(archive) < 0) {
    std::string why = zip_strerror(archive);
    zip_discard(archive);
    return why;
  }
  return "";
}

}  // namespace reference

// A file, or an empty folder when the name ends with a slash.
struct Item {
  std::string name;
  Bytes data;
  std::time_t modified = 1700000000;  // 2023-11-14 22:13:20 UTC
  DWORD attributes = 0;               // 0: as made
};

struct Case {
  const char* what;
  std::vector<Item> items;
};

// Words of a small vocabulary, as text of installers compresses.
Bytes Text(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    for (unsigned n = 2 + generator() % 8; n > 0; --n) word += static_cast<char>('a' + generator() % 10);
    words.push_back(word);
  }
  std::string text;
  while (text.size() < size) text += words[generator() % words.size()] + (generator() % 12 ? " " : "\r\n");
  text.resize(size);
  return ToBytes(text);
}

// Local time decides the MS-DOS fields: a zone with summer time, for the whole test.
class PackZipWriteTest : public ::testing::Test {
 protected:
  PackZipWriteTest() {
    const char* zone = std::getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) savedZone_ = zone;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    canary_ = dir_.Put("canary.txt", ToBytes("canary"));
  }
  ~PackZipWriteTest() override {
    if (hadZone_) setenv("TZ", savedZone_.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(testzip::ReadFile(canary_), ToBytes("canary"));
  }

  std::string MakeFolder(const std::string& folder, const std::vector<Item>& items) {
    std::string root = dir_.Native(folder);
    fs::create_directories(root);
    for (const Item& item : items) {
      std::string path = root + "/" + item.name;
      if (item.name.back() == '/') fs::create_directories(path);
      else dir_.Put(folder + "/" + item.name, item.data);
      struct timespec times[2] = {{0, UTIME_OMIT}, {item.modified, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << item.name;
      if (item.attributes != 0) {
        EXPECT_TRUE(SetFileAttributesA(testzip::WinPath(path).c_str(), item.attributes))
            << item.name;
      }
    }
    return root;
  }

  TempDir dir_;
  std::string canary_;
  bool hadZone_;
  std::string savedZone_;
};

// Where two archives first differ, or "" when they are the same bytes.
std::string FirstDifference(const Bytes& made, const Bytes& expected) {
  auto [at, other] = std::mismatch(made.begin(), made.end(), expected.begin(), expected.end());
  if (at == made.end() && other == expected.end()) return "";
  return "differ at offset " + std::to_string(at - made.begin()) + " of " +
         std::to_string(made.size()) + " (libzip: " + std::to_string(expected.size()) + " bytes)";
}

TEST_F(PackZipWriteTest, ArchivesAreLibzipsBytes) {
  constexpr DWORD Hidden = FILE_ATTRIBUTE_HIDDEN, System = FILE_ATTRIBUTE_SYSTEM,
                  ReadOnly = FILE_ATTRIBUTE_READONLY, Archive = FILE_ATTRIBUTE_ARCHIVE;
  const Case cases[] = {
      {"an empty file (deflated to its two-byte end block)", {{"empty.txt", {}}}},
      {"small text", {{"readme.txt", ToBytes("Read me first.\r\n")}}},
      {"incompressible data, one deflate buffer and several",
       {{"a.bin", RandomBytes(100, 1)},
        {"b.bin", RandomBytes(20000, 2)},
        {"c.bin", RandomBytes(300000, 3)}}},
      {"sizes at the read buffers' edges",
       {{"8k.txt", Text(8192, 4)}, {"64k.txt", Text(65536, 5)}, {"64k1.txt", Text(65537, 6)}}},
      {"a few MB in many deflate blocks, text and data mixed",
       {{"big.txt", Text(3 << 20, 7)}, {"mixed.bin", [] {
          Bytes mixed = Text(1 << 20, 8), noise = RandomBytes(1 << 19, 9);
          mixed.insert(mixed.begin() + (1 << 19), noise.begin(), noise.end());
          return mixed;
        }()}}},
      {"nested folders in name order",
       {{"b/c/d/deep.txt", ToBytes("deep")}, {"a.txt", ToBytes("a")}, {"b/x.txt", ToBytes("x")},
        {"b/c/y.txt", ToBytes("y")}, {"B.txt", ToBytes("B")}, {"b-c.txt", ToBytes("-")}}},
      {"empty folders, nested and beside files",
       {{"empty/", {}}, {"outer/inner/", {}}, {"outer/file.txt", ToBytes("f")}, {"z/", {}}}},
      {"read-only, hidden, system and archive files and a hidden empty folder",
       {{"ro.txt", ToBytes("r"), 1700000000, ReadOnly},
        {"hidden.txt", ToBytes("h"), 1700000000, Hidden},
        {"system.sys", ToBytes("s"), 1700000000, System | Hidden | ReadOnly},
        {"archive.txt", ToBytes("a"), 1700000000, Archive},
        {"secret/", {}, 1700000000, Hidden}}},
      {"UTF-8 names: in CP437 and not, two to four bytes, a folder",
       {{"caf\xC3\xA9.txt", ToBytes("1")}, {"\xD0\x96\xD1\x83\xD0\xBA.txt", ToBytes("2")},
        {"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\xAC\xE6\x98\x8E.txt", ToBytes("3")},
        {"\xF0\x9F\x98\x80.txt", ToBytes("4")}, {"M\xC3\xBCller/", {}}}},
      {"names that are not plain ASCII nor UTF-8, and edge bytes",
       {{"del\x7F.txt", ToBytes("DEL counts as ASCII")},
        {"\xC3\xA9 del\x7F tab\t cr\r lf\n.txt", ToBytes("so do TAB, CR and LF: still UTF-8")},
        {"\xC3\xA9 ctl\x01.txt", ToBytes("another control byte is neither ASCII nor UTF-8")},
        {"caf\x82.txt", ToBytes("a CP437 byte")}, {"caf\xE9.txt", ToBytes("a Latin-1 byte")},
        {"cut\xC3", ToBytes("a sequence cut at the end")},
        {"\xC0\x80.txt", ToBytes("overlong")}, {"\xED\xA0\x80.txt", ToBytes("a surrogate")},
        {"\xF8\x88\x80\x80.txt", ToBytes("0xF8 leads no sequence")},
        {"\xC3\xA9\xA9.txt", ToBytes("a stray continuation byte")}}},
      {"times before 1980 and 1970, in summer time, and far ahead",
       {{"1975.txt", ToBytes("1"), 168480000}, {"1966.txt", ToBytes("2"), -100000000},
        {"1979-12-31.txt", ToBytes("3"), 315532799}, {"1980-01-01.txt", ToBytes("4"), 315532800},
        {"summer.txt", ToBytes("5"), 1688169599}, {"odd-second.txt", ToBytes("6"), 1700000001},
        {"2107.txt", ToBytes("7"), 4354819199}, {"2200.txt", ToBytes("8"), 7258118400},
        {"9999.txt", ToBytes("9"), 253402300799}, {"old-folder/", {}, 100}}},
  };
  int n = 0;
  for (const Case& row : cases) {
    std::string name = "case" + std::to_string(n++);
    std::string folder = MakeFolder(name, row.items);
    std::string made = dir_.Native(name + ".zip"), expected = dir_.Native(name + "-libzip.zip");
    std::string error;
    ASSERT_TRUE(ZipFolder(folder, made, true, error)) << row.what << ": " << error;
    ASSERT_EQ(reference::ZipFolder(folder, expected), "") << row.what;
    EXPECT_EQ(FirstDifference(testzip::ReadFile(made), testzip::ReadFile(expected)), "")
        << row.what;
    fs::remove_all(folder);
  }
}

// At 65,535 entries the end record holds the count; past it, the count is 0xFFFF and a ZIP64
// end record with its locator counts them. Folder entries straight into the writer, as a folder
// of that many files takes minutes to make and walk.
TEST_F(PackZipWriteTest, EntryCountsAroundTheEndRecordsLimit) {
  for (size_t count : {size_t{65535}, size_t{65536}}) {
    std::string made = dir_.Native("made.zip"), expected = dir_.Native("libzip.zip");
    ZipWriter writer(made);
    int code = 0;
    zip_t* archive = zip_open(expected.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (size_t i = 0; i < count; ++i) {
      std::string name = "d" + std::to_string(100000 + i) + "/";
      ASSERT_TRUE(writer.AddFolder(name, FILE_ATTRIBUTE_DIRECTORY, 1700000000)) << writer.Error();
      auto at = static_cast<zip_uint64_t>(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_GUESS));
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, FILE_ATTRIBUTE_DIRECTORY);
      zip_file_set_mtime(archive, at, 1700000000, 0);
    }
    ASSERT_TRUE(writer.Finish()) << writer.Error();
    ASSERT_EQ(zip_close(archive), 0);
    EXPECT_EQ(FirstDifference(testzip::ReadFile(made), testzip::ReadFile(expected)), "") << count;
  }
}

// What libzip would have written with ZIP64 fields is refused before a byte of it is written;
// a failure names the file and the system's reason; a folder of nothing is the empty archive,
// which make then names.
TEST_F(PackZipWriteTest, RefusalsNameTheirReason) {
  std::string big = dir_.Put("big/huge.bin", {});
  fs::resize_file(big, 4293656964);  // sparse: no room taken
  std::string error;
  EXPECT_FALSE(ZipFolder(dir_.Native("big"), dir_.Native("big.zip"), true, error));
  EXPECT_EQ(error, big + " is larger than 4293656963 bytes, which needs ZIP64 (the stub reads "
                         "classic archives only)");

  std::string nowhere = dir_.Native("missing/out.zip");
  fs::create_directories(dir_.Native("one"));
  dir_.Put("one/a.txt", ToBytes("a"));
  EXPECT_FALSE(ZipFolder(dir_.Native("one"), nowhere, true, error));
  EXPECT_EQ(error, "cannot create " + nowhere + ": No such file or directory");

  // A source that cannot be read names the system's reason.
  std::string folder = dir_.Native("one");
  for (const std::string& source : {dir_.Native("gone.txt"), folder}) {
    ZipWriter writer(dir_.Native("unread.zip"));
    ASSERT_TRUE(writer.IsOpen()) << writer.Error();
    EXPECT_FALSE(writer.AddFile("a.txt", source, 0, 1700000000, nullptr));
    EXPECT_EQ(writer.Error(), "cannot read " + source + ": " +
                                  (source == folder ? "Is a directory" : "No such file or directory"));
  }

  fs::create_directories(dir_.Native("nothing"));
  std::string empty = dir_.Native("nothing.zip");
  ASSERT_TRUE(ZipFolder(dir_.Native("nothing"), empty, true, error)) << error;
  EXPECT_EQ(testzip::ReadFile(empty),
            (Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
