// The central-directory walk on archives built field by field: the end-record search, the
// whole-buffer and the streaming walk, the fields of an entry, damaged directories and the
// results of every refusal. On POSIX the walks that succeed run again with short reads.
#include "archive/zip_read.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/hooks.h"
#endif

#include <string>
#include <vector>

using testzip::Archive;
using testzip::Bytes;
using testzip::Entry;
using testzip::TempDir;

namespace {

// The launcher's run codes and the packer's messages rest on these numbers.
static_assert(EntryReported == 0 && WalkEnded == 1 && ArchiveUnreadable == -1 && WalkRefused == -2);

struct Walked {
  int32_t first = 99;  // a ZipWalkResult once walked
  uint16_t entryCount = 0xBEEF;  // the reader writes it only when it found the end record
  std::vector<std::string> names;
  std::vector<ZipSearchRec> records;  // copies of every reported entry (DirBuf left shared)
  int32_t last = 99;                  // the result that ended the walk
  bool streamed = false;              // the walk kept the archive open while it ran
  bool closedAtEnd = false;           // the walk released its buffer and handle itself
};

Walked Walk(const std::string& path) {
  Walked w;
  ZipSearchRec rec;
  w.first = ZipFindFirst(path.c_str(), rec, w.entryCount);
  int32_t r = w.first;
  while (r == EntryReported) {
    w.names.push_back(rec.Name);
    w.records.push_back(rec);
    if (rec.File != INVALID_HANDLE_VALUE && rec.DirSize == 64000) w.streamed = true;
    r = ZipFindNext(rec);
  }
  w.last = r;
  w.closedAtEnd = rec.DirBuf == nullptr && rec.File == INVALID_HANDLE_VALUE;
  EXPECT_EQ(ZipFindNext(rec), WalkRefused);  // a released walk stays released
  ZipFindClose(rec);
  ZipFindClose(rec);
  return w;
}

std::vector<std::string> Names(const Archive& archive) {
  std::vector<std::string> names;
  for (const Entry& e : archive.entries) {
    std::string name = e.name;
    for (char& c : name)
      if (c == '/') c = '\\';
    names.push_back(name);
  }
  return names;
}

// Entries whose central headers add up to more than `bytes`.
Archive ManyEntries(size_t bytes, size_t commentLength = 0) {
  Archive archive;
  size_t total = 0;
  for (int i = 0; total < bytes; ++i) {
    Entry e = Entry::Stored("folder/entry-" + std::to_string(i) + std::string(40 + i % 37, 'x'),
                            testzip::ToBytes(std::to_string(i)));
    e.comment = std::string(commentLength ? commentLength + i % 101 : 0, 'c');
    total += 46 + e.name.size() + e.comment.size();
    archive.entries.push_back(e);
  }
  return archive;
}

class Reader : public ::testing::Test {
 protected:
  void TearDown() override {
#ifndef _WIN32
    ResetPlatformHooks();
#endif
  }
  std::string Save(const Bytes& bytes) { return testzip::WinPath(dir_.Put("a.zip", bytes)); }
  std::string Save(const Archive& archive) { return Save(archive.Build()); }

  // Walks the archive, and on POSIX once more with every read cut to a few bytes: the list
  // must be the same.
  Walked WalkBoth(const std::string& path) {
    Walked whole = Walk(path);
#ifndef _WIN32
    Hooks.ReadCap = [](DWORD requested) { return requested < 7 ? requested : DWORD{7}; };
    Walked shortReads = Walk(path);
    ResetPlatformHooks();
    EXPECT_EQ(shortReads.first, whole.first);
    EXPECT_EQ(shortReads.names, whole.names);
    EXPECT_EQ(shortReads.last, whole.last);
#endif
    return whole;
  }
  TempDir dir_;
};

TEST_F(Reader, EntryFieldsAreReportedFromTheCentralHeader) {
  Archive archive;
  Entry a = Entry::Stored("dir/sub/file.txt", testzip::ToBytes("hello"));
  a.externalAttributes = 0x81A40021;  // a high half as Unix tools write it; low byte 0x21
  a.flags = 0x0800;
  a.dosTime = 0x12345678;
  Entry b = Entry::Compressed("unix.bin", 8, Bytes(17, 0), Bytes(40, 1));
  b.host = 3;
  b.externalAttributes = 0x81A40001;
  archive.entries = {a, b, Entry::Folder("dir")};
  Walked w = WalkBoth(Save(archive));
  ASSERT_EQ(w.first, EntryReported);
  EXPECT_EQ(w.last, WalkEnded);
  EXPECT_EQ(w.entryCount, 3);
  EXPECT_TRUE(w.closedAtEnd);
  EXPECT_FALSE(w.streamed);
  ASSERT_EQ(w.names, (std::vector<std::string>{"dir\\sub\\file.txt", "unix.bin", "dir\\"}));

  const ZipSearchRec& r = w.records[0];
  EXPECT_EQ(r.Method, 0);
  EXPECT_EQ(r.Flags, 0x0800);
  EXPECT_EQ(r.Time, 0x12345678u);
  EXPECT_EQ(r.Crc, testzip::Crc32Of(testzip::ToBytes("hello")));
  EXPECT_EQ(r.Size, 5);
  EXPECT_EQ(r.CompSize, 5);
  EXPECT_EQ(r.Attr, 0x21);
  EXPECT_EQ(r.LocalHeaderOffset, 0);

  EXPECT_EQ(w.records[1].Method, 8);
  EXPECT_EQ(w.records[1].CompSize, 17);
  EXPECT_EQ(w.records[1].Size, 40);
  EXPECT_EQ(w.records[1].Attr, 0);  // host 3: the low byte is not an MS-DOS attribute
  EXPECT_EQ(w.records[1].LocalHeaderOffset, archive.LocalOffset(1));
  EXPECT_EQ(w.records[2].Attr, 0x10);
  EXPECT_EQ(w.records[2].LocalHeaderOffset, archive.LocalOffset(2));
}

TEST_F(Reader, NamesAreCutToTheirBufferAndEndAtAZeroByte) {
  Archive archive;
  archive.entries.push_back(Entry::Stored(std::string(300, 'n'), {}));
  archive.entries.push_back(Entry::Stored(std::string(259, 'm'), {}));
  archive.entries.push_back(Entry::Stored(std::string("ab\0cd", 5), {}));
  archive.entries.push_back(Entry::Stored("", {}));
  archive.entries.push_back(Entry::Stored("after", {}));
  Walked w = WalkBoth(Save(archive));
  ASSERT_EQ(w.names.size(), 5u);
  EXPECT_EQ(w.names[0], std::string(259, 'n'));
  EXPECT_EQ(w.names[1], std::string(259, 'm'));
  EXPECT_EQ(w.names[2], "ab");
  EXPECT_EQ(w.names[3], "");
  EXPECT_EQ(w.names[4], "after");  // the cut name's full length was still skipped
}

Bytes UnicodePath(const std::string& utf8, const std::string& crcOf, uint8_t version = 1) {
  return testzip::UnicodePathField(utf8, crcOf, version);
}

TEST_F(Reader, Utf8NamesFromFlagBit11OrAMatchingUnicodePathField) {
  const std::string cafe = "caf\xC3\xA9/\xE6\x97\xA5.txt";  // café/日.txt
  struct Case {
    const char* what;
    std::string name;
    uint16_t flags;
    Bytes centralExtra;
    std::string utf8Name;  // expected; empty: none
  } cases[] = {
      {"bit 11", cafe, 0x800, {}, "caf\xC3\xA9\\\xE6\x97\xA5.txt"},
      {"bit 11 wins over a field", cafe, 0x800, UnicodePath("other", cafe), "caf\xC3\xA9\\\xE6\x97\xA5.txt"},
      {"bit 11 on bytes that are not UTF-8", "caf\xE9", 0x800, {}, "caf\xE9"},
      {"no bit 11, no field", "caf\xE9", 0, {}, ""},
      {"a matching field", "caf\xE9/x", 0, UnicodePath(cafe, "caf\xE9/x"), "caf\xC3\xA9\\\xE6\x97\xA5.txt"},
      {"a field behind another", "caf\xE9", 0,
       [&] { Bytes b = {0x55, 0x54, 1, 0, 7};
             for (uint8_t x : UnicodePath(cafe, "caf\xE9")) b.push_back(x);
             return b; }(),
       "caf\xC3\xA9\\\xE6\x97\xA5.txt"},
      {"a field for another name", "caf\xE9", 0, UnicodePath(cafe, "cafe"), ""},
      {"a field of version 2", "caf\xE9", 0, UnicodePath(cafe, "caf\xE9", 2), ""},
      {"a field that runs past the extra field", "caf\xE9", 0,
       [&] { Bytes f = UnicodePath(cafe, "caf\xE9"); f[2] += 1; return f; }(), ""},
      {"a field cut to its version and CRC", "caf\xE9", 0, UnicodePath("", "caf\xE9"), ""},
      {"a name longer than any path is cut to 778 bytes", std::string(900, 'u'), 0x800, {},
       std::string(778, 'u')},
  };
  Archive archive;
  for (const Case& c : cases) {
    Entry e = Entry::Stored(c.name, {});
    e.flags = c.flags;
    e.centralExtra = c.centralExtra;
    archive.entries.push_back(e);
  }
  Walked w = WalkBoth(Save(archive));
  ASSERT_EQ(w.records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(std::string(w.records[i].Utf8Name), cases[i].utf8Name) << cases[i].what;
    EXPECT_EQ(w.names[i], Names(archive)[i].substr(0, 259)) << cases[i].what;  // Name as ever
  }
}

TEST_F(Reader, AUnicodePathFieldOfTheLocalHeader) {
  const std::string cafe = "caf\xC3\xA9.txt";
  Archive archive;
  Entry local = Entry::Stored("caf\x82.txt", {});
  local.localExtra = UnicodePath(cafe, "caf\x82.txt");
  Entry both = local;
  both.centralExtra = UnicodePath("central.txt", "caf\x82.txt");
  Entry stale = Entry::Stored("caf\x82.txt", {});
  stale.localExtra = UnicodePath(cafe, "renamed.txt");
  Entry flagged = Entry::Stored("plain.txt", {});
  flagged.flags = 0x800;
  flagged.localExtra = UnicodePath(cafe, "plain.txt");
  archive.entries = {local, both, stale, flagged, Entry::Stored("none", {})};
  std::string path = Save(archive);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<std::string> utf8;
  ZipSearchRec rec;
  uint16_t count = 0;
  for (int32_t r = ZipFindFirst(path.c_str(), rec, count); r == EntryReported;
       r = ZipFindNext(rec)) {
    ZipLocalUtf8Name(file, rec);
    utf8.push_back(rec.Utf8Name);
  }
  ZipFindClose(rec);
  CloseHandle(file);
  EXPECT_EQ(utf8, (std::vector<std::string>{cafe, "central.txt", "", "plain.txt", ""}));
}

TEST_F(Reader, ExtraFieldsAndFileCommentsAreSkipped) {
  Archive archive;
  Entry a = Entry::Stored("a", {});
  a.comment = "a file comment";
  a.centralExtra = Bytes(9, 0xEE);
  Entry b = Entry::Stored("b", {});
  b.comment = std::string(300, 'k');
  archive.entries = {a, b, Entry::Stored("c", {})};
  Walked w = WalkBoth(Save(archive));
  EXPECT_EQ(w.names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(w.last, WalkEnded);
}

TEST_F(Reader, TheEndRecordIsFoundBehindAnyArchiveComment) {
  // A comment up to 4074 bytes leaves the end record in the last 4096-byte window; longer ones
  // need the windows before it, which overlap by a record's length.
  for (size_t length : {size_t{0}, size_t{5}, size_t{4074}, size_t{4075}, size_t{4096},
                        size_t{8150}, size_t{8151}, size_t{65535}}) {
    Archive archive;
    archive.entries = {Entry::Stored("one", testzip::ToBytes("1")),
                       Entry::Stored("two", testzip::ToBytes("22"))};
    archive.comment = std::string(length, 'z');
    Walked w = WalkBoth(Save(archive));
    EXPECT_EQ(w.first, EntryReported) << length;
    EXPECT_EQ(w.names, Names(archive)) << length;
    EXPECT_EQ(w.entryCount, 2) << length;
  }
}

TEST_F(Reader, SmallFilesAreSearchedWhole) {
  Archive archive;
  archive.entries = {Entry::Stored("x", {})};
  Bytes bytes = archive.Build();
  ASSERT_LT(bytes.size(), 4096u);
  Walked w = WalkBoth(Save(bytes));
  EXPECT_EQ(w.names, Names(archive));
}

TEST_F(Reader, FilesThatAreNoArchive) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t expected;
  } cases[] = {
      {"an empty file", {}, ArchiveUnreadable},
      {"no end record", Bytes(10000, 'q'), ArchiveUnreadable},
      {"shorter than an end record", {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0}, ArchiveUnreadable},
      {"an end record alone", Archive{}.Build(), WalkRefused},
      {"an end record 45 bytes into the file", [] {
         Archive a;
         a.prefix = Bytes(45, 0);
         return a.Build();
       }(), WalkRefused},
  };
  for (const Case& c : cases) {
    Walked w = Walk(Save(c.bytes));
    EXPECT_EQ(w.first, c.expected) << c.what;
    EXPECT_TRUE(w.names.empty()) << c.what;
    EXPECT_TRUE(w.closedAtEnd) << c.what;
  }
  EXPECT_EQ(Walk(Save(Archive{}.Build())).entryCount, 0);  // written once the record was found
  EXPECT_EQ(Walk(Save(Bytes(10000, 'q'))).entryCount, 0xBEEF);
  EXPECT_EQ(Walk(dir_.Win("missing.zip")).first, ArchiveUnreadable);
}

TEST_F(Reader, AnEmptyDirectoryBehindAPrefixHasNoEntry) {
  Archive archive;
  archive.prefix = Bytes(100, 0);
  Walked w = Walk(Save(archive));
  EXPECT_EQ(w.first, WalkEnded);
  EXPECT_TRUE(w.closedAtEnd);
}

// Patches the end record's directory offset (at 16 into the record, which ends the file).
Bytes WithDirectoryOffset(Bytes bytes, uint32_t offset) {
  size_t at = bytes.size() - 22 + 16;
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(offset >> (8 * i));
  return bytes;
}

TEST_F(Reader, ImpossibleDirectoryOffsets) {
  Archive archive;
  archive.entries = {Entry::Stored("a", Bytes(80, 1))};
  Bytes bytes = archive.Build();
  uint32_t endOffset = static_cast<uint32_t>(bytes.size() - 22);
  // Behind the end record: the directory would have a negative size.
  EXPECT_EQ(Walk(Save(WithDirectoryOffset(bytes, endOffset + 1))).first, WalkRefused);
  EXPECT_EQ(Walk(Save(WithDirectoryOffset(bytes, endOffset + 100000))).first, WalkRefused);
  // At the end record itself: an empty directory.
  EXPECT_EQ(Walk(Save(WithDirectoryOffset(bytes, endOffset))).first, WalkEnded);
  // Negative (2 GiB and more): the directory would start before the file.
  Walked negative = Walk(Save(WithDirectoryOffset(bytes, 0xFFFFFFF0u)));
  EXPECT_EQ(negative.first, ArchiveUnreadable);
  EXPECT_TRUE(negative.closedAtEnd);
  // Inside a local header: not a central header, so no entry.
  EXPECT_EQ(Walk(Save(WithDirectoryOffset(bytes, 10))).first, WalkEnded);
}

TEST_F(Reader, TheEntryCountOfTheEndRecordIsNotUsedForTheWalk) {
  Archive archive;
  for (int i = 0; i < 12; ++i)
    archive.entries.push_back(Entry::Stored("e" + std::to_string(i), {}));
  archive.entryCountDelta = -2;
  Walked w = WalkBoth(Save(archive));
  EXPECT_EQ(w.entryCount, 10);
  EXPECT_EQ(w.names, Names(archive));
}

TEST_F(Reader, ADamagedDirectoryIsAShorterList) {
  Archive archive;
  archive.entries = {Entry::Stored("a", {}), Entry::Stored("b", {}), Entry::Stored("c", {})};
  Bytes good = archive.Build();
  size_t directory = static_cast<size_t>(archive.LocalOffset(3));
  size_t second = directory + 46 + 1;

  Bytes badSignature = good;
  badSignature[second] = 'Q';
  Walked w = Walk(Save(badSignature));
  EXPECT_EQ(w.names, (std::vector<std::string>{"a"}));
  EXPECT_EQ(w.last, WalkEnded);
  EXPECT_TRUE(w.closedAtEnd);

  Bytes firstBad = good;
  firstBad[directory + 3] = 0;
  EXPECT_EQ(Walk(Save(firstBad)).first, WalkEnded);

  // A name length that runs past the directory buffer: the walk ends before that header.
  Bytes longName = good;
  longName[second + 28] = 0xFF;
  longName[second + 29] = 0x7F;
  EXPECT_EQ(Walk(Save(longName)).names, (std::vector<std::string>{"a"}));

  // A comment length that runs past the buffer: that entry is the last one.
  Bytes longComment = good;
  longComment[second + 32] = 0xFF;
  w = Walk(Save(longComment));
  EXPECT_EQ(w.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(w.last, WalkEnded);
}

TEST_F(Reader, ALargeDirectoryStreamsThroughItsBuffer) {
  Archive archive = ManyEntries(70000);
  Walked w = WalkBoth(Save(archive));
  ASSERT_EQ(w.first, EntryReported);
  EXPECT_EQ(w.names, Names(archive));
  EXPECT_EQ(w.entryCount, archive.entries.size());
  EXPECT_TRUE(w.streamed);
  EXPECT_TRUE(w.closedAtEnd);
  EXPECT_EQ(w.records.back().LocalHeaderOffset,
            archive.LocalOffset(archive.entries.size() - 1));
}

TEST_F(Reader, StreamingAtTheThresholdAndWithCommentsAcrossRefills) {
  // The directory plus the end record's 4 signature bytes: 63999 keeps one buffer, 64000
  // streams.
  for (size_t total : {size_t{63999}, size_t{64000}}) {
    Archive archive;
    archive.entries.push_back(Entry::Stored("pad", {}));
    archive.entries[0].comment = std::string(total - 4 - 46 - 3, 'p');
    Walked w = WalkBoth(Save(archive));
    EXPECT_EQ(w.names, Names(archive)) << total;
    EXPECT_EQ(w.streamed, total == 64000) << total;
  }
  Archive commented = ManyEntries(300000, 500);
  EXPECT_EQ(WalkBoth(Save(commented)).names, Names(commented));

  // A comment longer than the whole buffer is skipped in the file.
  Archive huge;
  huge.entries = {Entry::Stored("before", {}), Entry::Stored("big", {}),
                  Entry::Stored("after", {})};
  huge.entries[1].comment = std::string(65535, 'h');
  huge.entries.push_back(Entry::Stored("last", {}));
  huge.entries[3].comment = std::string(65000, 'l');
  Walked w = WalkBoth(Save(huge));
  EXPECT_TRUE(w.streamed);
  EXPECT_EQ(w.names, Names(huge));
}

TEST_F(Reader, AStreamingWalkEndsAtTheEndOfTheFile) {
  // Behind the last good header comes one whose name would run past the end of the file; the
  // end record lies inside that name. The walk must not take the buffer's stale bytes for it.
  Archive archive = ManyEntries(70000);
  Bytes bytes = archive.Build();
  Bytes end(bytes.end() - 22, bytes.end());
  bytes.resize(bytes.size() - 22);
  Bytes partial = {0x50, 0x4B, 0x01, 0x02};
  partial.resize(46, 0);
  partial[28] = 200;  // name length 200, of which only 10 + the end record's 22 exist
  partial.insert(partial.end(), 10, 't');
  bytes.insert(bytes.end(), partial.begin(), partial.end());
  bytes.insert(bytes.end(), end.begin(), end.end());
  Walked w = WalkBoth(Save(bytes));
  EXPECT_TRUE(w.streamed);
  EXPECT_EQ(w.names, Names(archive));
  EXPECT_EQ(w.last, WalkEnded);
  EXPECT_TRUE(w.closedAtEnd);
}

TEST_F(Reader, WalksAreIndependent) {
  Archive one;
  one.entries = {Entry::Stored("1a", {}), Entry::Stored("1b", {})};
  Archive two = ManyEntries(70000);
  std::string a = testzip::WinPath(dir_.Put("one.zip", one.Build()));
  std::string b = testzip::WinPath(dir_.Put("two.zip", two.Build()));
  ZipSearchRec ra, rb;
  uint16_t ca = 0, cb = 0;
  ASSERT_EQ(ZipFindFirst(a.c_str(), ra, ca), EntryReported);
  ASSERT_EQ(ZipFindFirst(b.c_str(), rb, cb), EntryReported);
  EXPECT_STREQ(ra.Name, "1a");
  EXPECT_EQ(ZipFindNext(rb), EntryReported);
  EXPECT_EQ(ZipFindNext(ra), EntryReported);
  EXPECT_STREQ(ra.Name, "1b");
  EXPECT_EQ(ZipFindNext(ra), WalkEnded);
  EXPECT_EQ(ZipFindNext(rb), EntryReported);
  EXPECT_EQ(std::string(rb.Name), Names(two)[2]);
  ZipFindClose(rb);  // an open streaming walk closed early
  EXPECT_EQ(rb.DirBuf, nullptr);
  EXPECT_EQ(rb.File, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ZipFindNext(rb), WalkRefused);
}

TEST_F(Reader, ParseCentralEntryOnAHandMadeBuffer) {
  Archive archive;
  archive.entries = {Entry::Stored("p/q", {}), Entry::Stored("r", {})};
  Bytes bytes = archive.Build();
  size_t directory = static_cast<size_t>(archive.LocalOffset(2));
  Bytes buffer(bytes.begin() + static_cast<long>(directory), bytes.end() - 18);
  ZipSearchRec rec;
  rec.DirBuf = buffer.data();
  rec.DirSize = static_cast<uint16_t>(buffer.size());
  EXPECT_EQ(ParseCentralEntry(rec), EntryReported);
  EXPECT_STREQ(rec.Name, "p\\q");
  EXPECT_EQ(rec.DirPos, 49);
  EXPECT_EQ(ParseCentralEntry(rec), EntryReported);
  EXPECT_STREQ(rec.Name, "r");
  EXPECT_EQ(ParseCentralEntry(rec), WalkEnded);
  rec.DirBuf = nullptr;
}

}  // namespace
