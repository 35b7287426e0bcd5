// brodal-pack make and check, natively: the package's bytes (patched settings block, archive
// appended unchanged), the folder mode's entries, every refusal with its message, and the
// check's test extraction. Uses a fake stub of the real length with one settings block.
#include "tools/pack_check.h"
#include "tools/pack_extract.h"
#include "tools/pack_make.h"

#include "tests/support/command_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testzip::Archive;
using testzip::Bytes;
using testzip::Entry;
using testzip::TempDir;
using testzip::ToBytes;

constexpr size_t StubSize = 77824;
constexpr size_t BlockAt = 30000;
const std::string Marker = "BRODAL:SETTINGS1";
const std::string DefaultPrompt =
    std::string(29, ' ') + "This will extract the files and start the installation. Please proceed.";

std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// A stub image of the real length: filler bytes and the settings block with its defaults.
Bytes FakeStub(const std::string& lengthText = "077825", size_t size = StubSize, int blocks = 1) {
  Bytes stub(size);
  for (size_t i = 0; i < size; ++i) stub[i] = static_cast<uint8_t>(i % 199 + 1);
  std::string block = Marker + lengthText + std::string(128, ' ') + Padded("SETUP.EXE", 128) +
                      DefaultPrompt;
  for (int b = 0; b < blocks; ++b)
    std::copy(block.begin(), block.end(), stub.begin() + static_cast<long>(BlockAt + b * 1000));
  return stub;
}

using Outcome = testzip::CommandOutcome;

class PackMakeTest : public ::testing::Test {
 protected:
  PackMakeTest() { stub_ = dir_.Put("brodal.exe", FakeStub()); }

  Outcome Make(std::vector<std::string> args) {
    args.insert(args.begin(), {"--stub", stub_});
    return testzip::RunCaptured(PackMake, args, dir_);
  }
  // A file of `size` bytes that takes no room on disk.
  std::string Sparse(const std::string& name, uintmax_t size) {
    std::string path = dir_.Put(name, Bytes());
    fs::resize_file(path, size);
    return path;
  }
  std::string Bad(const std::string& name, const Archive& archive) {
    return dir_.Put(name, archive.Build());
  }

  TempDir dir_;
  std::string stub_;
};

TEST_F(PackMakeTest, PackageIsPatchedStubFollowedByTheArchive) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("SETUP.EXE", ToBytes("MZ program")));
  archive.entries.push_back(Entry::Stored("docs/readme.txt", ToBytes("read me")));
  Bytes zip = archive.Build();
  std::string input = dir_.Put("in.zip", zip);
  std::string package = dir_.Native("setup1.exe");
  Outcome made = Make({"--target", "<WINDIR>\\TEMP\\APP\\", "--run", "SETUP.EXE*", "--prompt",
                       "Install?", input, "-o", package});
  ASSERT_EQ(made.code, 0) << made.err;

  Bytes expected = FakeStub();
  std::string block = Marker + "077825" + Padded("<WINDIR>\\TEMP\\APP\\", 128) +
                      Padded("SETUP.EXE*", 128) + Padded("Install?", 100);
  std::copy(block.begin(), block.end(), expected.begin() + BlockAt);
  expected.insert(expected.end(), zip.begin(), zip.end());
  EXPECT_EQ(testzip::ReadFile(package), expected);
  EXPECT_TRUE(fs::status(package).permissions() != fs::perms::none &&
              (fs::status(package).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(PackMakeTest, UnsetSettingsKeepTheStubDefaultsAndTargetGetsItsBackslash) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("a.txt", ToBytes("a")));
  archive.entries.push_back(Entry::Stored("setup.exe", ToBytes("MZ")));
  std::string package = dir_.Native("p.exe");
  Outcome made = Make({"--target", "C:/App", Bad("in.zip", archive), "-o", package});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.out.substr(0, made.out.find('\n') + 1),
            "brodal-pack make: note: --target is stored as C:\\App\\\n");
  Bytes bytes = testzip::ReadFile(package);
  std::string block(bytes.begin() + BlockAt, bytes.begin() + BlockAt + 378);
  EXPECT_EQ(block, Marker + "077825" + Padded("C:\\App\\", 128) + Padded("SETUP.EXE", 128) +
                       DefaultPrompt);
}

TEST_F(PackMakeTest, RefusesWhatTheStubCannotExtract) {
  struct Row {
    const char* what;
    Archive archive;
    std::string problem;
  };
  std::vector<Row> rows;
  auto one = [](Entry entry) {
    Archive archive;
    archive.entries.push_back(Entry::Stored("fine.txt", ToBytes("fine")));
    archive.entries.push_back(std::move(entry));
    return archive;
  };
  rows.push_back({"method 7", one(Entry::Compressed("m7.bin", 7, ToBytes("x"), ToBytes("y"))),
                  "entry 'm7.bin': method 7 (the stub extracts methods 0-6 and 8)"});
  rows.push_back({"method 12", one(Entry::Compressed("m12.bin", 12, ToBytes("x"), ToBytes("y"))),
                  "entry 'm12.bin': method 12 (the stub extracts methods 0-6 and 8)"});
  Entry locked = Entry::Stored("locked.txt", ToBytes("s"));
  locked.flags = 1;
  rows.push_back({"encrypted", one(locked), "entry 'locked.txt': encrypted"});
  Entry wide = Entry::Stored("wide.bin", ToBytes("w"));
  wide.centralExtra = {0x01, 0x00, 0x08, 0x00, 1, 0, 0, 0, 0, 0, 0, 0};
  rows.push_back({"zip64 extra", one(wide), "entry 'wide.bin': ZIP64"});
  std::string longName(260, 'n');
  rows.push_back({"long name", one(Entry::Stored(longName, ToBytes("l"))),
                  "entry '" + longName + "': name of 260 bytes (at most 259)"});
  rows.push_back({"absolute", one(Entry::Stored("/etc/x", ToBytes("l"))),
                  "entry '/etc/x': absolute name"});
  rows.push_back({"drive", one(Entry::Stored("C:x.txt", ToBytes("l"))),
                  "entry 'C:x.txt': drive in the name"});
  rows.push_back({"dotdot", one(Entry::Stored("a/../../x.txt", ToBytes("l"))),
                  "entry 'a/../../x.txt': '..' part in the name"});
  rows.push_back({"device", one(Entry::Stored("docs/nul .txt", ToBytes("l"))),
                  "entry 'docs/nul .txt': device name in the name"});
  Entry huge = Entry::Stored("huge.bin", ToBytes("h"));
  huge.uncompressedSize = -2147483647 - 1;  // 0x80000000 in the headers
  rows.push_back({"2 GiB entry", one(huge), "entry 'huge.bin': 2 GiB or more"});
  rows.push_back({"NUL in name", one(Entry::Stored(std::string("a\0b.txt", 7), ToBytes("n"))),
                  "entry 'a\\x00b.txt': name holds a NUL byte"});
  Entry streamed = Entry::Stored("streamed.txt", ToBytes("streamed"));
  streamed.descriptor = true;  // sizes 0 in the local header
  rows.push_back({"stored with descriptor", one(streamed),
                  "entry 'streamed.txt': stored with a data descriptor and size 0 in its local "
                  "header (the stub needs the size there)"});
  Entry moved = Entry::Stored("moved.txt", ToBytes("m"));
  moved.centralOffsetDelta = 3;
  rows.push_back({"offset", one(moved), "entry 'moved.txt': no local header at offset 45"});
  Archive miscounted = one(Entry::Stored("b.txt", ToBytes("b")));
  miscounted.entryCountDelta = 1;
  rows.push_back({"count", miscounted,
                  "the end record counts 3 entries, the central directory holds 2"});
  Archive shared = one(Entry::Stored("copy.txt", ToBytes("fine")));
  shared.entries[1].centralOffsetDelta = -shared.LocalOffset(1);  // on fine.txt's local header
  rows.push_back({"overlap", shared, "entry 'copy.txt': its data overlap those of entry 'fine.txt'"});
  rows.push_back({"question mark", one(Entry::Stored("what?.txt", ToBytes("q"))),
                  "entry 'what?.txt': holds \"?\", which no Windows file name may hold"});
  rows.push_back({"pipe", one(Entry::Stored("docs/a|b", ToBytes("q"))),
                  "entry 'docs/a|b': holds \"|\", which no Windows file name may hold"});
  rows.push_back({"control byte", one(Entry::Stored("new\nline.txt", ToBytes("q"))),
                  "entry 'new\\x0Aline.txt': holds \"\\x0A\", which no Windows file name may hold"});
  rows.push_back({"case", one(Entry::Stored("FINE.TXT", ToBytes("q"))),
                  "entry 'FINE.TXT': Windows sees it as the same file as entry 'fine.txt'"});
  rows.push_back({"trailing dot", one(Entry::Stored("fine.txt.", ToBytes("q"))),
                  "entry 'fine.txt.': Windows sees it as the same file as entry 'fine.txt'"});
  Archive spaced;
  spaced.entries = {Entry::Stored("dir/x.txt", ToBytes("1")), Entry::Stored("Dir /X.txt", ToBytes("2"))};
  rows.push_back({"trailing space in a folder", spaced,
                  "entry 'Dir /X.txt': Windows sees it as the same file as entry 'dir/x.txt'"});
  Archive fileAndFolder;
  fileAndFolder.entries = {Entry::Stored("data", ToBytes("1")), Entry::Stored("DATA/x.txt", ToBytes("2"))};
  rows.push_back({"file and folder", fileAndFolder,
                  "entry 'data': a file with the name of a folder (entry 'DATA/x.txt')"});
  Archive fileAndFolderEntry;
  fileAndFolderEntry.entries = {Entry::Stored("DATA", ToBytes("1")), Entry::Folder("data/")};
  rows.push_back({"file and folder entry", fileAndFolderEntry,
                  "entry 'DATA': a file with the name of a folder (entry 'data/')"});
  Entry link = Entry::Stored("latest", ToBytes("/etc/passwd"));
  link.host = 3;
  link.externalAttributes = 0120777u << 16;
  rows.push_back({"symbolic link", one(link),
                  "entry 'latest': a Unix symbolic link (the stub would write a file that holds "
                  "the link's target)"});
  for (Row& row : rows) {
    std::string package = dir_.Native("refused.exe");
    Outcome made = Make({Bad("bad.zip", row.archive), "-o", package});
    EXPECT_EQ(made.code, 1) << row.what;
    EXPECT_EQ(made.err, "brodal-pack make: the stub cannot extract " + dir_.Native("bad.zip") +
                            ":\n  " + row.problem + "\n")
        << row.what;
    EXPECT_FALSE(fs::exists(package)) << row.what;
  }
}

// make and check hold every name rule against the name the stub writes: a Unicode Path field
// of the central or the local header, compared as Windows compares names (case past ASCII
// too); and an entry's local and central headers must give it one name.
TEST_F(PackMakeTest, OneNameRuleForTheStubMakeAndCheck) {
  auto archiveOf = [](std::vector<Entry> entries) {
    Archive archive;
    archive.entries = std::move(entries);
    return archive.Build();
  };
  auto utf8 = [](const std::string& name) {
    Entry e = Entry::Stored(name, ToBytes("u"));
    e.flags = 0x800;
    return e;
  };
  enum Where { Central, Local, Both };
  auto mapped = [](const std::string& header, const std::string& utf8Name, Where where) {
    Entry e = Entry::Stored(header, ToBytes("m"));
    if (where != Local) e.centralExtra = testzip::UnicodePathField(utf8Name, header);
    if (where != Central) e.localExtra = testzip::UnicodePathField(utf8Name, header);
    return e;
  };
  Bytes renamed = archiveOf({Entry::Stored("SETUP.EXE", ToBytes("MZ")), Entry::Stored("a.txt", ToBytes("a"))});
  auto local = std::search(renamed.begin(), renamed.end(), std::begin("a.txt"), std::end("a.txt") - 1);
  *local = 'b';  // the local header's name; the central one stays a.txt
  const std::string other = " (tools that read the local header would write another file)";
  struct Row {
    const char* what;
    Bytes zip;
    std::string problems;
  } rows[] = {
      {"Unicode Path", archiveOf({Entry::Stored("SETUP.EXE", ToBytes("MZ")), mapped("other.txt", "setup.exe", Both)}),
       "  entry 'setup.exe': Windows sees it as the same file as entry 'SETUP.EXE'\n"},
      {"central Unicode Path", archiveOf({mapped("other.txt", "setup.exe", Central)}),
       "  entry 'setup.exe': its local header names it 'other.txt'" + other + "\n"},
      {"local Unicode Path", archiveOf({Entry::Stored("SETUP.EXE", ToBytes("MZ")), mapped("readme.txt", "SETUP.EXE", Local)}),
       "  entry 'readme.txt': its local header names it 'SETUP.EXE'" + other +
           "\n  entry 'SETUP.EXE': Windows sees it as the same file as entry 'SETUP.EXE'\n"},
      {"case past ASCII", archiveOf({utf8("caf\xC3\xA9.txt"), utf8("CAF\xC3\x89.TXT")}),
       "  entry 'CAF\xC3\x89.TXT': Windows sees it as the same file as entry 'caf\xC3\xA9.txt'\n"},
      {"a code-page name and a UTF-8 one", archiveOf({Entry::Stored("caf\xE9.txt", ToBytes("c")), utf8("CAF\xC3\x89.TXT")}),
       "  entry 'CAF\xC3\x89.TXT': Windows sees it as the same file as entry 'caf\xE9.txt'\n"},
      {"device by Unicode Path", archiveOf({mapped("x.txt", "docs/con.txt", Both)}),
       "  entry 'docs\\con.txt': device name in the name\n"},
      {"length by Unicode Path", archiveOf({mapped("short.txt", std::string(260, 'n'), Both)}),
       "  entry '" + std::string(260, 'n') + "': name of 260 UTF-16 units (at most 259)\n"},
      {"local name", renamed, "  entry 'a.txt': its local header names it 'b.txt'" + other + "\n"},
  };
  for (const Row& row : rows) {
    std::string input = dir_.Put("names.zip", row.zip);
    Outcome made = Make({input, "-o", dir_.Native("p.exe")});
    EXPECT_EQ(made.code, 1) << row.what;
    EXPECT_EQ(made.err, "brodal-pack make: the stub cannot extract " + input + ":\n" + row.problems)
        << row.what;
    EXPECT_FALSE(fs::exists(dir_.Native("p.exe"))) << row.what;

    Bytes package = FakeStub();
    package.insert(package.end(), row.zip.begin(), row.zip.end());
    Outcome checked = testzip::RunCaptured(PackCheck, {dir_.Put("names.exe", package)}, dir_);
    EXPECT_EQ(checked.code, 1) << row.what;
    std::string lines = row.problems;
    for (size_t at = 0; (at = lines.find("  entry", at)) != std::string::npos;)
      lines.replace(at, 2, "problem: ");
    EXPECT_NE(checked.out.find(lines), std::string::npos) << row.what << "\n" << checked.out;
  }
  // One UTF-8 name in both headers, a code-page name beside its UTF-8 form in one of them, and
  // an ASCII name beside the same UTF-8 form are one name each.
  Outcome made = Make({dir_.Put("fine.zip", archiveOf({Entry::Stored("SETUP.EXE", ToBytes("MZ")),
                                                       mapped("caf\x82.txt", "caf\xC3\xA9.txt", Both),
                                                       mapped("caf\x83.txt", "caf\xC3\xA2.txt", Local),
                                                       mapped("plain.txt", "plain.txt", Central)})),
                       "-o", dir_.Native("p.exe")});
  EXPECT_EQ(made.code, 0) << made.err;
}

// check works below $TMPDIR and removes each entry's output once it is checked: on a file
// system of 160 KB, two entries of 100 KB each both test-extract. Needs a small file system of
// its own, so it runs where the test may mount one.
TEST_F(PackMakeTest, CheckNeedsRoomForTheLargestEntryOnlyBelowTmpdir) {
  std::string small = dir_.Native("small");
  fs::create_directories(small);
  if (std::system(("mount -t tmpfs -o size=160k tmpfs '" + small + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small file system here (needs root and mount rights)";
  Bytes zeros(100000, 0);
  uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
  Bytes packed(packedSize);
  z_stream z = {};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = zeros.data();
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  Archive archive;
  archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")),
                     Entry::Compressed("one.bin", 8, packed, zeros),
                     Entry::Compressed("two.bin", 8, packed, zeros)};
  std::string package = dir_.Native("p.exe");
  ASSERT_EQ(Make({Bad("in.zip", archive), "-o", package}).code, 0);
  const char* saved = std::getenv("TMPDIR");
  std::string before = saved ? saved : "";
  setenv("TMPDIR", small.c_str(), 1);
  Outcome checked = testzip::RunCaptured(PackCheck, {package}, dir_);
  if (saved) setenv("TMPDIR", before.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(checked.code, 0) << checked.out;
  EXPECT_NE(checked.out.find("test extraction: 3 of 3 entries extracted"), std::string::npos)
      << checked.out;
  EXPECT_TRUE(fs::is_empty(small));

  // An entry larger than the room left is not tried: the engine would fill the disk first.
  Entry big = archive.entries[1];
  big.name = "big.bin";
  big.uncompressedSize = 300000;
  archive.entries.push_back(big);
  ASSERT_EQ(Make({Bad("big.zip", archive), "-o", dir_.Native("big.exe")}).code, 0);
  setenv("TMPDIR", small.c_str(), 1);
  Outcome bigger = testzip::RunCaptured(PackCheck, {dir_.Native("big.exe")}, dir_);
  if (saved) setenv("TMPDIR", before.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(bigger.code, 1);
  EXPECT_NE(bigger.out.find("  FAILED big.bin: not test-extracted, its 300000 bytes do not fit the "),
            std::string::npos)
      << bigger.out;
  EXPECT_NE(bigger.out.find("test extraction: 3 of 4 entries extracted"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(small));
  EXPECT_EQ(std::system(("umount '" + small + "'").c_str()), 0);
}

// An archive whose directory points many entries at one local header extracts the same data
// again and again (a few KB that fill a disk), and one whose sizes reach past the entries
// reads its own directory as data: make, check and extract refuse both, naming each entry.
TEST_F(PackMakeTest, DataThatOverlapOrLieOutsideTheArchiveAreRefusedEverywhere) {
  Archive bomb;
  bomb.entries.push_back(Entry::Stored("SETUP.EXE", ToBytes(std::string(1000, 'z'))));
  for (int i = 1; i <= 3; ++i) {
    bomb.entries.push_back(Entry::Stored("copy" + std::to_string(i), ToBytes(std::string(1000, 'z'))));
    bomb.entries.back().centralOffsetDelta = -bomb.LocalOffset(static_cast<size_t>(i));
  }
  Bytes bombZip = bomb.Build();
  std::string bombLines;
  for (int i = 1; i <= 3; ++i)
    bombLines += "  entry 'copy" + std::to_string(i) + "': its data overlap those of entry 'SETUP.EXE'\n";

  Archive longer;
  longer.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ"))};
  Bytes longerZip = longer.Build();
  // The central header's compressed size (offset 20) grows into the directory.
  size_t centralAt = static_cast<size_t>(std::search(longerZip.begin(), longerZip.end(),
                                                     std::begin("PK\1\2"), std::end("PK\1\2") - 1) -
                                         longerZip.begin());
  Bytes oneByteZip = longerZip;  // exactly one byte into the directory: "MZ" is 2 bytes
  oneByteZip[centralAt + 20] = 3;
  longerZip[centralAt + 20] = 40;
  std::string longerLines = "  entry 'SETUP.EXE': its data lie outside the archive's entries (they "
                            "reach into the central directory or past the end)\n";

  for (const auto& [zip, lines] : {std::pair{bombZip, bombLines}, std::pair{longerZip, longerLines},
                                   std::pair{oneByteZip, longerLines}}) {
    std::string input = dir_.Put("lies.zip", zip);
    Outcome made = Make({input, "-o", dir_.Native("p.exe")});
    EXPECT_EQ(made.code, 1);
    EXPECT_EQ(made.err, "brodal-pack make: the stub cannot extract " + input + ":\n" + lines);
    EXPECT_FALSE(fs::exists(dir_.Native("p.exe")));

    Bytes package = FakeStub();
    package.insert(package.end(), zip.begin(), zip.end());
    Outcome checked = testzip::RunCaptured(PackCheck, {dir_.Put("lies.exe", package)}, dir_);
    EXPECT_EQ(checked.code, 1);
    std::string problems;
    for (size_t at = 0; (at = lines.find("  entry", at)) != std::string::npos; at += 2)
      problems += "problem: " + lines.substr(at + 2, lines.find('\n', at) - at - 1);
    EXPECT_NE(checked.out.find(problems), std::string::npos) << checked.out;

    Outcome extracted = testzip::RunCaptured(PackExtract, {input, dir_.Native("out")}, dir_);
    EXPECT_EQ(extracted.code, 1);
    EXPECT_EQ(extracted.err, "brodal-pack extract: " + input +
                                 ": refused, the archive lies about its entries:\n" + lines);
    EXPECT_FALSE(fs::exists(dir_.Native("out")));
  }
}

// The stub writes paths of at most 259 characters: the extraction folder and the entry's name
// together, so the longest name depends on the target (<WINDIR> counts as C:\WINDOWS, and no
// target as the extract stage's folder C:\WINDOWS\TEMP\<package base name>\).
TEST_F(PackMakeTest, APathOfExactly259CharactersIsPackagedAnd260IsRefused) {
  struct Row {
    std::vector<std::string> target;
    size_t folderLength;
  } rows[] = {
      {{"--target", "C:\\"}, 3},
      {{"--target", "<WINDIR>\\APP"}, 15},  // C:\WINDOWS\APP\ .
      {{}, 18},                            // C:\WINDOWS\TEMP\p\ for p.exe
  };
  for (const Row& row : rows) {
    for (size_t length : {size_t{259}, size_t{260}}) {
      std::string name = std::string(length - row.folderLength - 4, 'n') + ".txt";
      Archive archive;
      archive.entries.push_back(Entry::Stored("SETUP.EXE", ToBytes("MZ")));
      archive.entries.push_back(Entry::Stored(name, ToBytes("n")));
      std::string package = dir_.Native("p.exe");
      fs::remove(package);
      std::vector<std::string> args = row.target;
      args.insert(args.end(), {Bad("in.zip", archive), "-o", package});
      Outcome made = Make(args);
      std::string folder = row.folderLength == 3    ? "C:\\"
                           : row.folderLength == 15 ? "C:\\WINDOWS\\APP\\"
                                                    : "C:\\WINDOWS\\TEMP\\p\\";
      if (length == 259) {
        EXPECT_EQ(made.code, 0) << made.err;
        EXPECT_EQ(made.err, "");
        EXPECT_TRUE(fs::exists(package));
      } else {
        EXPECT_EQ(made.code, 1);
        EXPECT_EQ(made.err, "brodal-pack make: the stub cannot extract " + dir_.Native("in.zip") +
                                ":\n  entry '" + name + "': its path in " + folder +
                                " is 260 characters; the stub writes at most 259 (shorten the "
                                "target or the name)\n");
        EXPECT_FALSE(fs::exists(package));
      }
    }
  }
  // A name the stub's reader takes whole (259 bytes, or 259 UTF-16 units) meets the path's
  // limit, not the name's; a folder entry gets the engine's backslash: 259 characters are 260.
  Entry utf8 = Entry::Stored(std::string(254, 'u') + "\xC3\xA9.txt", ToBytes("u"));  // 259 units
  utf8.flags = 0x800;
  Entry folder = Entry::Stored(std::string(256, 'f'), Bytes());
  folder.externalAttributes = 0x10;
  struct Path {
    Entry entry;
    std::string shown;
    int length;
  } paths[] = {
      {Entry::Stored(std::string(259, 'b'), ToBytes("b")), std::string(259, 'b'), 262},
      {utf8, utf8.name, 262},
      {folder, std::string(256, 'f'), 260},
  };
  for (const Path& path : paths) {
    Archive archive;
    archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")), path.entry};
    Outcome made = Make({"--target", "C:\\", Bad("in.zip", archive), "-o", dir_.Native("q.exe")});
    EXPECT_EQ(made.code, 1);
    EXPECT_EQ(made.err, "brodal-pack make: the stub cannot extract " + dir_.Native("in.zip") +
                            ":\n  entry '" + path.shown + "': its path in C:\\ is " +
                            std::to_string(path.length) +
                            " characters; the stub writes at most 259 (shorten the target or the "
                            "name)\n");
    EXPECT_FALSE(fs::exists(dir_.Native("q.exe")));
  }
}

// The run setting names a file entry, compared as Windows compares names; it is one path that
// the stub quotes whole, so it carries no arguments.
TEST_F(PackMakeTest, TheRunSettingMustNameAProgramOfTheArchive) {
  Archive archive;
  Entry folderNamedLikeAProgram = Entry::Stored("app.exe", Bytes());
  folderNamedLikeAProgram.externalAttributes = 0x10;  // a folder entry without its slash
  archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")),
                     Entry::Stored("bin/tool.exe", ToBytes("MZ")), Entry::Folder("docs/"),
                     Entry::Stored("bin/tool.ini", ToBytes("[x]")), Entry::Stored("README", ToBytes("r")),
                     Entry::Stored("run.cmd", ToBytes("@echo")), Entry::Stored("Go.Bat", ToBytes("@echo")),
                     Entry::Stored("old.com", ToBytes("c")), Entry::Stored("show.scr", ToBytes("MZ")),
                     folderNamedLikeAProgram};
  std::string input = Bad("in.zip", archive);
  const std::string none = " names no file of the archive: the stub would start nothing; name a "
                           "file entry, such as SETUP.EXE or bin\\setup.exe";
  const std::string args = " passes arguments: the stub starts the program as one quoted path; "
                           "name the program alone (";
  const std::string withArgs = " and give its arguments with --args";
  const std::string noProgram = " is no program Windows can start (the stub's start would fail "
                                "with error 193 and the package end with exit code 5); name a "
                                ".exe, .com, .bat or .cmd";
  struct Row {
    std::string run;
    std::string err;  // empty: accepted
  } rows[] = {
      {"SETUP.EXE", ""},
      {"setup.exe*", ""},
      {"  *Setup.Exe  ", ""},
      {"bin\\TOOL.EXE", ""},
      {"bin/tool.exe", ""},
      {"", ""},
      {"*", ""},
      {"NOTHERE.EXE", "the run setting NOTHERE.EXE" + none},
      {"docs", "the run setting docs" + none},
      {"SETUP.EXE /S", "the run setting SETUP.EXE /S" + args + "SETUP.EXE)" + withArgs},
      {"NOTHERE.EXE /S", "the run setting NOTHERE.EXE /S" + args + "NOTHERE.EXE)" + withArgs},
      {"bin\\tool.exe --quiet*",
       "the run setting bin\\tool.exe --quiet" + args + "bin\\tool.exe)" + withArgs},
      // Behind a "|" the arguments are the program's; only the program must be a file.
      {"SETUP.EXE|/S", ""},
      {"NOTHERE.EXE|/S", "the run setting NOTHERE.EXE" + none},
      {"SETUP\nEXE", "the run setting SETUP\\x0AEXE" + none},
      {"run.cmd", ""},
      {"go.bat*", ""},
      {"OLD.COM", ""},
      {"bin/tool.ini", "the run setting bin/tool.ini" + noProgram},
      {"README", "the run setting README" + noProgram},
      {"app.exe", "the run setting app.exe" + none},
  };
  for (const Row& row : rows) {
    std::string package = dir_.Native("p.exe");
    fs::remove(package);
    Outcome made = Make({"--run", row.run, input, "-o", package});
    EXPECT_EQ(made.code, row.err.empty() ? 0 : 1) << row.run;
    EXPECT_EQ(made.err, row.err.empty() ? "" : "brodal-pack make: " + row.err + "\n") << row.run;
    EXPECT_EQ(fs::exists(package), row.err.empty()) << row.run;
  }
  // A slash is stored as the backslash the stub joins with; a screen saver starts, with a word.
  Outcome slashed = Make({"--run", "bin/tool.exe*", input, "-o", dir_.Native("s.exe")});
  ASSERT_EQ(slashed.code, 0) << slashed.err;
  EXPECT_EQ(slashed.out.substr(0, slashed.out.find('\n') + 1),
            "brodal-pack make: note: --run is stored as bin\\tool.exe*\n");
  Bytes bytes = testzip::ReadFile(dir_.Native("s.exe"));
  EXPECT_EQ(std::string(bytes.begin() + BlockAt + 150, bytes.begin() + BlockAt + 278),
            Padded("bin\\tool.exe*", 128));
  Outcome saver = Make({"--run", "show.scr", input, "-o", dir_.Native("v.exe")});
  EXPECT_EQ(saver.code, 0);
  EXPECT_EQ(saver.err, "brodal-pack make: warning: the run setting show.scr is a screen saver or "
                       "a PIF: Windows starts it, but a setup program is a .exe\n");
  Archive without;
  without.entries = {Entry::Stored("a.txt", ToBytes("a"))};
  Outcome defaulted = Make({Bad("without.zip", without), "-o", dir_.Native("d.exe")});
  EXPECT_EQ(defaulted.code, 1);
  EXPECT_EQ(defaulted.err, "brodal-pack make: the run setting SETUP.EXE" + none +
                               " (the stub's own run setting: give --run PROGRAM, or --run \"\" "
                               "for none)\n");
}

// --args joins the program in the run setting as PROGRAM|ARGUMENTS; the block holds exactly
// that, and what cannot be written so is refused.
TEST_F(PackMakeTest, ArgumentsJoinTheProgramInTheRunSetting) {
  Archive archive;
  archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")),
                     Entry::Stored("bin/x.exe", ToBytes("MZ"))};
  std::string input = Bad("in.zip", archive);
  const std::string star = "brodal-pack make: warning: a \"*\" in the program's arguments runs the "
                           "package unattended (no prompt, no question), and the stub drops the "
                           "run setting's first \"*\"\n";
  struct Row {
    std::vector<std::string> options;
    std::string setting;  // the run field trimmed; empty: refused with `err`
    std::string err;
  } rows[] = {
      {{"--args", "/quiet /norestart"}, "SETUP.EXE|/quiet /norestart", ""},
      {{"--run", "bin\\x.exe*", "--args", "/S"}, "bin\\x.exe*|/S", ""},
      // The program's slashes become backslashes; its arguments stay as typed.
      {{"--run", "bin/x.exe", "--args", "/log=C:/x.log"}, "bin\\x.exe|/log=C:/x.log", ""},
      {{"--run", "SETUP.EXE", "--args", ""}, "SETUP.EXE", ""},
      {{"--run", "SETUP.EXE|/q"}, "SETUP.EXE|/q", ""},
      {{"--args", "/log=*.log"}, "SETUP.EXE|/log=*.log", star},
      {{"--run", std::string(122, 'a'), "--args", "/quiet"}, "",
       "brodal-pack make: --run and --args are 129 characters as PROGRAM|ARGUMENTS; the run "
       "setting's field holds 128\n"},
      {{"--run", "SETUP.EXE|/q", "--args", "/S"}, "",
       "brodal-pack make: --run SETUP.EXE|/q holds arguments behind a \"|\" already; give them "
       "in --args alone\n"},
      {{"--run", "*", "--args", "/S"}, "",
       "brodal-pack make: --args needs a program to pass them to; give --run PROGRAM\n"},
  };
  for (const Row& row : rows) {
    std::string package = dir_.Native("p.exe");
    fs::remove(package);
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {input, "-o", package});
    Outcome made = Make(args);
    std::string what = ::testing::PrintToString(row.options);
    if (row.setting.empty()) {
      EXPECT_EQ(made.code, 1) << what;
      EXPECT_EQ(made.err, row.err) << what;
      EXPECT_FALSE(fs::exists(package)) << what;
      continue;
    }
    EXPECT_EQ(made.code, 0) << what << made.err;
    EXPECT_EQ(made.err, row.err) << what;
    Bytes bytes = testzip::ReadFile(package);
    EXPECT_EQ(std::string(bytes.begin() + BlockAt + 150, bytes.begin() + BlockAt + 278),
              Padded(row.setting, 128))
        << what;
  }
}

// The target is X:\... or <WINDIR>...: slashes become backslashes, and everything else is
// refused with what to write instead.
TEST_F(PackMakeTest, TheTargetMustBeAFolderTheStubCanUse) {
  Archive archive;
  archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ"))};
  std::string input = Bad("in.zip", archive);
  const std::string relative = ": a relative folder (the stub would extract below its own "
                               "temporary folder); write a full path, such as C:\\App\\, or "
                               "<WINDIR>\\App\\";
  struct Row {
    std::string target;
    std::string stored;  // empty: refused with `err`
    std::string err;
  } rows[] = {
      {"C:\\Program Files\\App\\", "C:\\Program Files\\App\\", ""},
      {"d:/apps/tool", "d:\\apps\\tool\\", ""},
      {"<WINDIR>\\TEMP\\APP", "<WINDIR>\\TEMP\\APP\\", ""},
      {"<windir>", "<windir>\\", ""},
      {"  C:\\  ", "C:\\", ""},
      {"APP", "", "--target APP" + relative},
      {"APP\\docs", "", "--target APP\\docs" + relative},
      {"C:APP", "", "--target C:APP" + relative},
      {"\\APP", "", "--target \\APP" + relative},
      {"%ProgramFiles%\\App", "",
       "--target %ProgramFiles%\\App: the stub expands no %VARIABLES%; write the folder itself, "
       "such as C:\\Program Files\\App\\, or start it with <WINDIR>"},
      {"\\\\server\\share\\app", "",
       "--target \\\\server\\share\\app: a network path; write a folder on a drive, such as "
       "C:\\App\\, or one below the Windows folder, such as <WINDIR>\\App\\"},
      {"//server/share", "",
       "--target //server/share: a network path; write a folder on a drive, such as C:\\App\\, "
       "or one below the Windows folder, such as <WINDIR>\\App\\"},
      {"C:\\App?", "", "--target C:\\App?: holds \"?\", which no Windows folder name may hold"},
      {"C:\\50%%\\", "C:\\50%%\\", ""},
      {"<PROGRAMFILES>\\Tool\\", "",
       "--target <PROGRAMFILES>\\Tool\\: the stub knows no <PROGRAMFILES>; only <WINDIR> (the "
       "Windows folder) stands for a folder, so write the folder itself, such as C:\\Program "
       "Files\\Tool\\, or one below <WINDIR>, such as <WINDIR>\\Tool\\"},
      {"C:\\A\tB", "", "--target C:\\A\\x09B: holds \"\\x09\", which no Windows folder name may hold"},
  };
  for (const Row& row : rows) {
    std::string package = dir_.Native("p.exe");
    fs::remove(package);
    Outcome made = Make({"--target", row.target, input, "-o", package});
    if (row.stored.empty()) {
      EXPECT_EQ(made.code, 1) << row.target;
      EXPECT_EQ(made.err, "brodal-pack make: " + row.err + "\n") << row.target;
      EXPECT_FALSE(fs::exists(package)) << row.target;
      continue;
    }
    ASSERT_EQ(made.code, 0) << row.target << made.err;
    Bytes bytes = testzip::ReadFile(package);
    EXPECT_EQ(std::string(bytes.begin() + BlockAt + 22, bytes.begin() + BlockAt + 150),
              Padded(row.stored, 128))
        << row.target;
  }
}

TEST_F(PackMakeTest, RefusesBrokenArchivesAndSettings) {
  Archive fine;
  fine.entries.push_back(Entry::Stored("a.txt", ToBytes("a")));
  std::string input = Bad("fine.zip", fine);
  std::string out = dir_.Native("p.exe");
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--target", "C:\\" + std::string(125, 'T'), input, "-o", out},
       "brodal-pack make: --target is 128 characters (129 with the trailing backslash it needs); "
       "its field holds 128\n"},
      {{"--target", "C:\\" + std::string(125, 'T') + "\\", input, "-o", out},
       "brodal-pack make: --target is 129 characters; its field holds 128\n"},
      {{"--run", std::string(129, 'R'), input, "-o", out},
       "brodal-pack make: --run is 129 characters; its field holds 128\n"},
      {{"--prompt", std::string(101, 'P'), input, "-o", out},
       "brodal-pack make: --prompt is 101 characters; its field holds 100\n"},
      {{dir_.Put("text.zip", ToBytes("no archive here")), "-o", out},
       "brodal-pack make: the stub cannot extract " + dir_.Native("text.zip") +
           ":\n  not a ZIP archive\n"},
      {{Sparse("big.zip", 0x80000000u), "-o", out},
       "brodal-pack make: the stub cannot extract " + dir_.Native("big.zip") +
           ":\n  archive of 2147483648 bytes (the stub reads less than 2 GiB)\n"},
      {{dir_.Native("missing.zip"), "-o", out},
       "brodal-pack make: " + dir_.Native("missing.zip") + ": no such file or folder\n"},
  };
  for (const Row& row : rows) {
    Outcome made = Make(row.args);
    EXPECT_EQ(made.code, 1) << row.err;
    EXPECT_EQ(made.err, row.err);
    EXPECT_FALSE(fs::exists(out)) << row.err;
  }
  // More than 65,535 entries: the ZIP64 end record counts them, the classic one says 0xFFFF.
  Bytes many = fine.Build();
  size_t endAt = many.size() - 22;
  Bytes zip64End = {0x50, 0x4B, 0x06, 0x06, 44, 0, 0, 0, 0, 0, 0, 0, 45, 0, 45, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    0x70, 0x11, 0x01, 0, 0, 0, 0, 0, 0x70, 0x11, 0x01, 0, 0, 0, 0, 0};  // 70000
  zip64End.resize(56, 0);
  Bytes locator = {0x50, 0x4B, 0x06, 0x07, 0, 0, 0, 0, static_cast<uint8_t>(endAt),
                   static_cast<uint8_t>(endAt >> 8), 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  zip64End.insert(zip64End.end(), locator.begin(), locator.end());
  many.insert(many.begin() + static_cast<long>(endAt), zip64End.begin(), zip64End.end());
  for (size_t i = many.size() - 14; i < many.size() - 10; ++i) many[i] = 0xFF;  // both counts
  Outcome crowded = Make({dir_.Put("many.zip", many), "-o", out});
  EXPECT_EQ(crowded.code, 1);
  EXPECT_EQ(crowded.err, "brodal-pack make: the stub cannot extract " + dir_.Native("many.zip") +
                             ":\n  holds 70000 entries; the stub reads at most 65,535 (make a "
                             "package of fewer files)\n");
  Outcome empty = Make({Bad("end.zip", Archive()), "-o", out});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "brodal-pack make: the stub cannot extract " + dir_.Native("end.zip") +
                           ":\n  no entries (the stub would show \"Error in Zip file structure!\")\n");
}

TEST_F(PackMakeTest, RefusesBadStubs) {
  Archive fine;
  fine.entries.push_back(Entry::Stored("a.txt", ToBytes("a")));
  std::string input = Bad("fine.zip", fine);
  std::string stub = dir_.Native("bad-stub.exe");
  struct Row {
    Bytes stub;
    std::string err;
  } rows[] = {
      {FakeStub("077825", StubSize, 0),
       stub + ": the stub has no settings block (marker BRODAL:SETTINGS1)"},
      {FakeStub("077825", StubSize, 2), stub + ": the stub holds the marker BRODAL:SETTINGS1 more than once"},
      {FakeStub("077825", StubSize + 1), stub + " is 77825 bytes; its StubLengthText says 77824"},
  };
  for (const Row& row : rows) {
    testzip::WriteFile(stub, row.stub);
    Outcome made =
        testzip::RunCaptured(PackMake, {"--stub", stub, input, "-o", dir_.Native("p.exe")}, dir_);
    EXPECT_EQ(made.code, 1);
    EXPECT_EQ(made.err, "brodal-pack make: " + row.err + "\n");
    EXPECT_FALSE(fs::exists(dir_.Native("p.exe")));
  }
  Outcome usage = testzip::RunCaptured(PackMake, {"--bogus"}, dir_);
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.err.find("unknown option --bogus"), std::string::npos);
}

TEST_F(PackMakeTest, FolderIsZippedWithAttributesTimesAndEmptyFolders) {
  std::string folder = dir_.Native("payload");
  dir_.Put("payload/SETUP.EXE", ToBytes(std::string(5000, 'x')));
  std::string readOnly = dir_.Put("payload/docs/ro.txt", ToBytes("read only"));
  fs::create_directories(dir_.Native("payload/empty/inner"));
  chmod(readOnly.c_str(), 0444);
  struct timespec times[2] = {{0, 0}, {1700000000, 0}};  // 2023-11-14 22:13:20 UTC
  utimensat(AT_FDCWD, readOnly.c_str(), times, 0);
  std::string package = dir_.Native("p.exe");
  Outcome made = Make({folder, "-o", package});
  ASSERT_EQ(made.code, 0) << made.err;

  Bytes bytes = testzip::ReadFile(package);
  std::string zipPath = dir_.Put("cut.zip", Bytes(bytes.begin() + StubSize, bytes.end()));
  int error = 0;
  zip_t* zip = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    auto at = static_cast<zip_uint64_t>(i);
    std::string name = zip_get_name(zip, at, 0);
    names.push_back(name);
    zip_stat_t stat;
    zip_stat_index(zip, at, 0, &stat);
    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, at, 0, &host, &attributes);
    EXPECT_EQ(host, ZIP_OPSYS_DOS) << name;
    if (name == "SETUP.EXE") {
      EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
    }
    if (name == "docs/ro.txt") {
      EXPECT_EQ(attributes & 0x11, 0x01u);
      EXPECT_EQ(stat.mtime, 1700000000);
    }
    if (name == "empty/inner/") {
      EXPECT_EQ(attributes & 0x10, 0x10u);
    }
  }
  zip_close(zip);
  EXPECT_EQ(names, (std::vector<std::string>{"SETUP.EXE", "docs/ro.txt", "empty/inner/"}));
  chmod(readOnly.c_str(), 0644);

  // A folder of nothing zips to the empty archive, which the stub cannot extract.
  std::string nothing = dir_.Native("nothing");
  fs::create_directories(nothing);
  Outcome empty = Make({nothing, "-o", dir_.Native("e.exe")});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "brodal-pack make: the stub cannot extract " + nothing +
                           ":\n  no entries (the stub would show \"Error in Zip file structure!\")\n");
  EXPECT_FALSE(fs::exists(dir_.Native("e.exe")));
}

TEST_F(PackMakeTest, SettingsAreStoredInTheirCodePageAndRefusedWhenItCannotHoldThem) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("SETUP.EXE", ToBytes("MZ")));
  std::string input = Bad("in.zip", archive);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string promptField;  // the stored bytes; empty: refused with `error`
    std::string error;
  } cases[] = {
      {"Windows-1252 by default", {"--prompt", "Install M\xC3\xBCller Tools"},
       "Install M\xFCller Tools", ""},
      {"the euro sign is 0x80 in 1252", {"--prompt", "5 \xE2\x82\xAC"}, "5 \x80", ""},
      {"Cyrillic in 1251", {"--codepage", "1251", "--prompt", "\xD0\x96\xD1\x83\xD0\xBA"},
       "\xC6\xF3\xEA", ""},
      {"Greek in 1253", {"--codepage", "1253", "--prompt", "\xCE\xB1\xCE\xB2"}, "\xE1\xE2", ""},
      {"Polish in 1250", {"--codepage", "1250", "--prompt", "\xC5\x81\xC3\xB3\xC5\xBA"},
       "\xA3\xF3\x9F", ""},
      {"Cyrillic is not in 1252", {"--prompt", "A \xD0\x96"}, "",
       "brodal-pack make: --prompt holds \"\xD0\x96\" (U+0416), which code page 1252 cannot "
       "hold; it fits --codepage 1251 (Cyrillic)\n"},
      {"Greek is not in 1252", {"--prompt", "\xCE\xB1\xCE\xB2 5 \xE2\x82\xAC"}, "",
       "brodal-pack make: --prompt holds \"\xCE\xB1\" (U+03B1), which code page 1252 cannot "
       "hold; it fits --codepage 1253 (Greek)\n"},
      {"Greek and Cyrillic fit no code page", {"--prompt", "\xCE\xB1\xD0\x96"}, "",
       "brodal-pack make: --prompt holds \"\xCE\xB1\" (U+03B1), which code page 1252 cannot "
       "hold; no single-byte code page holds the whole text\n"},
      {"an accent 1251 lacks", {"--codepage", "1251", "--run", "S\xC3\xA9TUP.EXE"}, "",
       "brodal-pack make: --run holds \"\xC3\xA9\" (U+00E9), which code page 1251 cannot hold; "
       "it fits --codepage 1250 (Central European), --codepage 1252 (Western European), "
       "--codepage 1254 (Turkish), --codepage 1256 (Arabic), --codepage 1257 (Baltic), "
       "--codepage 1258 (Vietnamese)\n"},
      {"bytes that are not UTF-8", {"--prompt", "M\xFCller"}, "",
       "brodal-pack make: --prompt is not UTF-8\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {input, "-o", dir_.Native("p.exe")});
    fs::remove(dir_.Native("p.exe"));
    Outcome made = Make(args);
    if (c.promptField.empty()) {
      EXPECT_EQ(made.code, 1) << c.what;
      EXPECT_EQ(made.err, c.error) << c.what;
      EXPECT_FALSE(fs::exists(dir_.Native("p.exe"))) << c.what;
      continue;
    }
    ASSERT_EQ(made.code, 0) << c.what << made.err;
    Bytes package = testzip::ReadFile(dir_.Native("p.exe"));
    std::string field(package.begin() + BlockAt + 278, package.begin() + BlockAt + 378);
    EXPECT_EQ(field, Padded(c.promptField, 100)) << c.what;
  }
  Outcome utf8 = Make({"--codepage", "65001", input, "-o", dir_.Native("p.exe")});
  EXPECT_EQ(utf8.code, 2);
  EXPECT_NE(utf8.err.find("--codepage 65001 is no single-byte ANSI code page"), std::string::npos)
      << utf8.err;
}

TEST_F(PackMakeTest, ARunSettingInTheCodePageNamesAUtf8Entry) {
  // The folder mode marks the name as UTF-8; the stub starts the program by its code-page text.
  dir_.Put("payload/Setup M\xC3\xBCller.exe", ToBytes("MZ"));
  std::string package = dir_.Native("p.exe");
  Outcome made = Make({"--run", "Setup M\xC3\xBCller.exe", dir_.Native("payload"), "-o", package});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.err, "");  // a marked name draws no code-page warning
  Outcome checked = testzip::RunCaptured(PackCheck, {package}, dir_);
  EXPECT_EQ(checked.code, 0) << checked.out;
  EXPECT_NE(checked.out.find("RunSetting:    \"Setup M\xC3\xBCller.exe\""), std::string::npos)
      << checked.out;
}

TEST_F(PackMakeTest, CheckShowsTheSettingsInTheirCodePage) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("SETUP.EXE", ToBytes("MZ")));
  std::string package = dir_.Native("p.exe");
  ASSERT_EQ(Make({"--codepage", "1251", "--prompt", "\xD0\x96\xD1\x83\xD0\xBA", Bad("in.zip", archive),
                  "-o", package})
                .code,
            0);
  Outcome cyrillic = testzip::RunCaptured(PackCheck, {"--codepage", "1251", package}, dir_);
  EXPECT_NE(cyrillic.out.find("PromptSetting: \"\xD0\x96\xD1\x83\xD0\xBA\"\n"), std::string::npos)
      << cyrillic.out;
  // The same bytes on a Western-European Windows.
  Outcome western = testzip::RunCaptured(PackCheck, {package}, dir_);
  EXPECT_NE(western.out.find("PromptSetting: \"\xC3\x86\xC3\xB3\xC3\xAA\"\n"), std::string::npos)
      << western.out;
}

TEST_F(PackMakeTest, NamesWhoseLookDependsOnTheCodePageAreWarnedAbout) {
  Archive archive;
  Entry flagged = Entry::Stored("caf\xC3\xA9.txt", ToBytes("u"));
  flagged.flags = 0x800;
  Entry oem = Entry::Stored("caf\x82.txt", ToBytes("o"));  // code page 437, unmarked
  Entry mapped = Entry::Stored("caf\x83.txt", ToBytes("m"));
  mapped.centralExtra = testzip::UnicodePathField("caf\xC3\xA9 2.txt", "caf\x83.txt");
  archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")), flagged, oem, mapped};
  const std::string warning =
      "entry 'caf\xE2\x80\x9A.txt': a name past ASCII without flag bit 11 or a Unicode Path field; "
      "Windows shows it in the user's code page (here as Windows-1252)";
  std::string package = dir_.Native("p.exe");
  Outcome made = Make({Bad("in.zip", archive), "-o", package});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.err, "brodal-pack make: warning: " + warning + "\n");
  Outcome checked = testzip::RunCaptured(PackCheck, {package}, dir_);
  EXPECT_NE(checked.out.find("warning: " + warning + "\n"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("test extraction: 4 of 4 entries extracted"), std::string::npos)
      << checked.out;
}

TEST_F(PackMakeTest, AUtf8NameIsMeasuredInUtf16Units) {
  auto utf8Entry = [](const std::string& name) {
    Entry e = Entry::Stored(name, ToBytes("x"));
    e.flags = 0x800;
    return e;
  };
  std::string han, e240, e260;
  for (int i = 0; i < 100; ++i) han += "\xE6\x97\xA5";  // 300 bytes, 100 units
  for (int i = 0; i < 240; ++i) e240 += "\xC3\xA9";
  e260 = e240;
  for (int i = 0; i < 20; ++i) e260 += "\xC3\xA9";
  Archive fits;
  fits.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")), utf8Entry(han)};
  Outcome made = Make({"--target", "C:\\A\\", Bad("fits.zip", fits), "-o", dir_.Native("p.exe")});
  EXPECT_EQ(made.code, 0) << made.err;

  Archive refused;
  refused.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")), utf8Entry(e260),
                     utf8Entry("caf\xE9.txt")};
  Outcome bad = Make({Bad("refused.zip", refused), "-o", dir_.Native("q.exe")});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("': name of 260 UTF-16 units (at most 259)"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("entry 'caf\xE9.txt': name marked as UTF-8 (flag bit 11) that is not UTF-8"),
            std::string::npos)
      << bad.err;

  // 240 units fit the name limit, but not below C:\WINDOWS\TEMP\q\ (18 characters).
  Archive deep;
  deep.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")), utf8Entry(e240 + ".txt")};
  Outcome tooDeep = Make({Bad("deep.zip", deep), "-o", dir_.Native("q.exe")});
  EXPECT_EQ(tooDeep.code, 1);
  EXPECT_NE(tooDeep.err.find("is 262 characters; the stub writes at most 259"), std::string::npos)
      << tooDeep.err;
}

// check says what it was given when that is no package it can test, and stops before the
// test extraction when the archive's entries overlap: the same bytes would be written again
// and again.
TEST_F(PackMakeTest, CheckNamesWhatItCannotTestAndExtractsNothingOfALyingArchive) {
  Archive archive;
  archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")), Entry::Stored("b.txt", ToBytes("b"))};
  Bytes zip = archive.Build();
  Bytes whole = FakeStub();
  whole.insert(whole.end(), zip.begin(), zip.end());
  whole[0] = 'M';  // a program image, as extract tells a package from an archive
  whole[1] = 'Z';
  Bytes cut(whole.begin(), whole.end() - 30);  // the end record and a bit of the directory
  std::string folder = dir_.Native("payload");
  fs::create_directories(folder);
  Bytes noSlash = FakeStub();
  std::string target = Padded("C:\\App", 128);
  std::copy(target.begin(), target.end(), noSlash.begin() + BlockAt + 22);
  noSlash.insert(noSlash.end(), zip.begin(), zip.end());
  const std::string cutShort = "cut short: it starts as a ZIP archive but its "
                               "end-of-central-directory record is missing (the file is "
                               "incomplete; copy it again)";
  struct Row {
    const char* what;
    std::string package;
    std::string line;  // in standard output, or standard error when `out` is false
    bool out;
  } rows[] = {
      {"folder", folder,
       "brodal-pack check: " + folder + " is a folder; check takes a package (brodal-pack make " +
           folder + " -o setup.exe, then brodal-pack check setup.exe)\n",
       false},
      {"cut short", dir_.Put("cut.exe", cut), "problem: " + cutShort + "\n", true},
      {"target without backslash", dir_.Put("noslash.exe", noSlash),
       "problem: the target C:\\App lacks its trailing backslash\n", true},
  };
  for (const Row& row : rows) {
    Outcome checked = testzip::RunCaptured(PackCheck, {row.package}, dir_);
    EXPECT_EQ(checked.code, 1) << row.what;
    EXPECT_NE((row.out ? checked.out : checked.err).find(row.line), std::string::npos)
        << row.what << "\n" << checked.out << checked.err;
  }
  Outcome extracted = testzip::RunCaptured(PackExtract, {dir_.Native("cut.exe"), dir_.Native("out")}, dir_);
  EXPECT_EQ(extracted.code, 1);
  EXPECT_EQ(extracted.err, "brodal-pack extract: " + dir_.Native("cut.exe") + ": " + cutShort +
                               " (the stub says: Error reading Zipfile!)\n");

  // Entries on one local header: each would be test-extracted again.
  Archive bomb;
  bomb.entries.push_back(Entry::Stored("SETUP.EXE", Bytes(1000, 'z')));
  for (int i = 1; i < 20; ++i) {
    bomb.entries.push_back(Entry::Stored("copy" + std::to_string(i), Bytes(1000, 'z')));
    bomb.entries.back().centralOffsetDelta = -bomb.LocalOffset(static_cast<size_t>(i));
  }
  Bytes bombZip = bomb.Build();
  Bytes bombPackage = FakeStub();
  bombPackage.insert(bombPackage.end(), bombZip.begin(), bombZip.end());
  std::string tmp = dir_.Native("tmp");
  fs::create_directories(tmp);
  const char* saved = std::getenv("TMPDIR");
  std::string before = saved ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  Outcome bombed = testzip::RunCaptured(PackCheck, {dir_.Put("bomb.exe", bombPackage)}, dir_);
  if (saved) setenv("TMPDIR", before.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(bombed.code, 1);
  EXPECT_NE(bombed.out.find("problem: entry 'copy19': its data overlap those of entry 'SETUP.EXE'\n"
                            "test extraction: none, the archive lies about its entries\n"),
            std::string::npos)
      << bombed.out;
  EXPECT_EQ(bombed.out.find("entries:\n"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(PackMakeTest, CheckShowsSettingsAndTestExtracts) {
  Archive archive;
  archive.entries.push_back(Entry::Stored("SETUP.EXE", ToBytes("MZ")));
  archive.entries.push_back(Entry::Folder("docs/"));
  std::string package = dir_.Native("p.exe");
  ASSERT_EQ(Make({"--run", "SETUP.EXE*", Bad("in.zip", archive), "-o", package}).code, 0);
  Outcome checked = testzip::RunCaptured(PackCheck, {package}, dir_);
  EXPECT_EQ(checked.code, 0) << checked.err;
  EXPECT_NE(checked.out.find("RunSetting:    \"SETUP.EXE*\" (program SETUP.EXE, no questions)"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("test extraction: 2 of 2 entries extracted"), std::string::npos)
      << checked.out;
  Outcome argsMade = Make({"--args", "/quiet  /norestart", Bad("in.zip", archive), "-o",
                           dir_.Native("a.exe")});
  ASSERT_EQ(argsMade.code, 0) << argsMade.err;
  Outcome withArgs = testzip::RunCaptured(PackCheck, {dir_.Native("a.exe")}, dir_);
  EXPECT_NE(withArgs.out.find("RunSetting:    \"SETUP.EXE|/quiet  /norestart\" (program SETUP.EXE, "
                              "arguments /quiet  /norestart, asks first)"),
            std::string::npos)
      << withArgs.out;
  EXPECT_NE(checked.out.find("at once; log in C:\\WINDOWS\\TEMP\\p.log\n"), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("\ndeployment:    start /wait p.exe /S /LOG=C:\\deploy\\p.log\n"),
            std::string::npos)
      << checked.out;

  // A package whose entry fails its CRC.
  Archive damaged = archive;
  damaged.entries[0].crc ^= 1;
  Bytes bytes = FakeStub();
  Bytes zip = damaged.Build();
  bytes.insert(bytes.end(), zip.begin(), zip.end());
  Outcome failed = testzip::RunCaptured(PackCheck, {dir_.Put("damaged.exe", bytes)}, dir_);
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.out.find("  FAILED SETUP.EXE: CrcError"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("test extraction: 1 of 2 entries extracted"), std::string::npos);

  // Every entry extracts, but the end record counts one entry more than the directory holds.
  Archive miscounted = archive;
  miscounted.entryCountDelta = 1;
  bytes = FakeStub();
  zip = miscounted.Build();
  bytes.insert(bytes.end(), zip.begin(), zip.end());
  Outcome lying = testzip::RunCaptured(PackCheck, {dir_.Put("miscounted.exe", bytes)}, dir_);
  EXPECT_EQ(lying.code, 1);
  EXPECT_NE(lying.out.find("problem: the end record counts 3 entries, the central directory "
                           "holds 2\n"),
            std::string::npos)
      << lying.out;
  EXPECT_NE(lying.out.find("test extraction: 2 of 2 entries extracted"), std::string::npos)
      << lying.out;
}

}  // namespace
