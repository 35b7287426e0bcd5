// brodal-pack list and extract on archives and packages built field by field: the exact
// lines they print, their exit codes, what lands in the folder, and the entries that are
// refused because their names would leave it or their paths do not fit.
#include "tools/pack_check.h"
#include "tools/pack_extract.h"
#include "tools/pack_list.h"
#include "tools/json.h"
#include "tools/package.h"

#include "tests/support/command_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>


namespace fs = std::filesystem;
using testzip::Archive;
using testzip::Bytes;
using testzip::Entry;
using testzip::TempDir;
using testzip::ToBytes;

namespace {

using Outcome = testzip::CommandOutcome;

// A stub image of `size` bytes with one settings block, as brodal-pack make writes it.
Bytes Stub(size_t size = 77824) {
  // The size must be at least 4378: the settings block below is 16 + 6 + 128 + 128 + 100 = 378
  // bytes long and is copied to offset 4000, and std::copy does not check for room.
  Bytes stub(size);
  stub[0] = 'M';
  stub[1] = 'Z';
  // Neighbouring filler bytes go up by one or fall from 250 to 0, so the letters PK (0x50 0x4B)
  // cannot stand side by side in them. A search for ZIP signatures therefore finds none in the
  // filler.
  for (size_t i = 2; i < size; ++i) stub[i] = static_cast<uint8_t>(i % 251);
  // The block holds size + 1 as exactly six digits, so 77824 becomes "77825" and then "077825".
  // From a size of 999999 on the text has seven digits, 6 - 7 wraps round to a huge count and the
  // insert throws.
  std::string lengthText = std::to_string(size + 1);
  lengthText.insert(0, 6 - lengthText.size(), '0');
  // The fields have fixed widths, so "SETUP.EXE" (9) is padded with 119 blanks to the same 128 as
  // the blank field before it. A longer program name needs as many blanks fewer, or the 100 bytes
  // of prompt shift.
  std::string block = "BRODAL:SETTINGS1" + lengthText + std::string(128, ' ') + "SETUP.EXE" +
                      std::string(119, ' ') + std::string(100, 'p');
  std::copy(block.begin(), block.end(), stub.begin() + 4000);
  return stub;
}

// The archive is appended unchanged, so the offsets inside it still count from its own first byte
// and not from the start of the file. A reader has to add the length of the stub to find an entry.
Bytes Package(const Archive& archive) {
  Bytes bytes = Stub();
  Bytes zip = archive.Build();
  bytes.insert(bytes.end(), zip.begin(), zip.end());
  return bytes;
}

Archive Sample() {
  Archive archive;
  Entry a = Entry::Stored("docs/a.txt", ToBytes("alpha"));
  // 0x21 is the DOS read-only bit 0x01 together with the archive bit 0x20; the listing has to show
  // the whole byte.
  a.externalAttributes = 0x21;
  // The ten zero bytes are no real deflate data and the declared size is far beyond them. That
  // does no harm here, since a listing goes by the headers and unpacks nothing.
  Entry big = Entry::Compressed("big.bin", 8, Bytes(10, 0), Bytes(3, 0));
  // As a signed 32-bit number this is -694967296. The listing must print 3600000000, which fails
  // as soon as the size is handled as signed on the way to the output.
  big.uncompressedSize = static_cast<int32_t>(0xD693A400u);  // 3.6 GB, past 2^31
  archive.entries = {a, Entry::Folder("docs/empty"), big};
  return archive;
}

// The same text is expected for the bare archive and for the package. This pins that offsets are
// counted from the start of the archive: a package must not add the 77824 bytes of its stub to
// them.
TEST(PackList, OneLinePerEntryOfAnArchiveOrAPackage) {
  TempDir dir;
  Archive archive = Sample();
  std::string expected =
      "method=0 size=5 packed=5 attr=0x21 offset=0 name=docs\\a.txt\n"
      "method=0 size=0 packed=0 attr=0x10 offset=45 name=docs\\empty\\\n"
      "method=8 size=3600000000 packed=10 attr=0x00 offset=86 name=big.bin\n";
  // These two checks tie the numbers in the expected text to the builder. A local header is 30
  // bytes plus the name and the data: 30 + 10 + 5 = 45 for docs/a.txt, then 45 + 30 + 11 = 86,
  // because the folder's name is stored with a closing slash. They stop the test early if the
  // sample changes.
  ASSERT_EQ(archive.LocalOffset(1), 45);
  ASSERT_EQ(archive.LocalOffset(2), 86);
  for (const std::string& path :
       {dir.Put("a.zip", archive.Build()), dir.Put("p.exe", Package(archive))}) {
    Outcome listed = testzip::RunCaptured(PackList, {path}, dir);
    EXPECT_EQ(listed.code, 0) << path;
    EXPECT_EQ(listed.out, expected) << path;
    EXPECT_EQ(listed.err, "") << path;
  }
}

// Names as the stub creates them: UTF-8 ones as given, others read as Windows-1252.
Archive NamedEntries() {
  Archive archive;
  Entry flagged = Entry::Stored("\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95.txt", ToBytes("1"));  // 日本/フ.txt
  // Bit 11 of the flags (0x800) says that the name is UTF-8. Without it these bytes would be read
  // as Windows-1252.
  flagged.flags = 0x800;
  Entry mapped = Entry::Stored("caf\x82.txt", ToBytes("2"));  // code page 437, with a Unicode Path
  // The second argument has to be the very name in the header. The standard field carries a CRC-32
  // of that name, and a reader drops the field when the two do not match.
  mapped.localExtra = testzip::UnicodePathField("caf\xC3\xA9 path.txt", "caf\x82.txt");
  Entry western = Entry::Stored("caf\xE9 \x80.txt", ToBytes("3"));  // no marking: Windows-1252
  Entry broken = Entry::Stored("caf\xE9.txt", ToBytes("4"));       // marked, but not UTF-8
  broken.flags = 0x800;
  archive.entries = {flagged, mapped, western, broken};
  return archive;
}

// One name for each way of reading it. In the third, byte 0xE9 becomes U+00E9 and 0x80 becomes the
// euro sign U+20AC. The last is marked as UTF-8 but does not decode, so its bad byte is shown as
// the four characters \xE9 and is not read as Windows-1252 instead.
TEST(PackList, NamesAsTheStubCreatesThem) {
  TempDir dir;
  Outcome listed = testzip::RunCaptured(PackList, {dir.Put("a.zip", NamedEntries().Build())}, dir);
  EXPECT_EQ(listed.code, 0);
  std::vector<std::string> names;
  // Each name runs from behind "name=" (5 characters) to the end of its line. This relies on name
  // being the last field of a line and on no entry having "name=" in its own name.
  for (size_t at = listed.out.find("name="); at != std::string::npos;
       at = listed.out.find("name=", at + 1))
    names.push_back(listed.out.substr(at + 5, listed.out.find('\n', at) - at - 5));
  EXPECT_EQ(names, (std::vector<std::string>{"\xE6\x97\xA5\xE6\x9C\xAC\\\xE3\x83\x95.txt",
                                             "caf\xC3\xA9 path.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt",
                                             "caf\\xE9.txt"}));
}

// The bidirectional controls reorder what a terminal shows ("readme\u202Etxt.exe" shows as
// "readmeexe.txt"): list and check show each as \uHHHH, the way control bytes show as \xHH.
TEST(PackList, BidirectionalControlsAreShownEscaped) {
  // The rows take U+061C and both ends of each range: 200E to 200F, 202A to 202E and 2066 to 2069.
  // U+202F lies just behind the second range and must come out unchanged, so a range that is one
  // too wide fails here.
  struct Row {
    std::string utf8, shown;
  } rows[] = {
      {"\xD8\x9C", "\\u061C"},     {"\xE2\x80\x8E", "\\u200E"}, {"\xE2\x80\x8F", "\\u200F"},
      {"\xE2\x80\xAA", "\\u202A"}, {"\xE2\x80\xAE", "\\u202E"}, {"\xE2\x81\xA6", "\\u2066"},
      {"\xE2\x81\xA9", "\\u2069"}, {"\xE2\x80\xAF", "\xE2\x80\xAF"},  // U+202F is a space
  };
  Archive archive;
  std::string expected;
  for (const Row& row : rows) {
    Entry e = Entry::Stored("readme" + row.utf8 + "txt.exe", ToBytes("r"));
    // The UTF-8 mark is needed for the test to mean anything: unmarked, the three bytes would be
    // read as three Windows-1252 characters and no control would reach the output.
    e.flags = 0x800;
    archive.entries.push_back(e);
    expected += "name=readme" + row.shown + "txt.exe\n";
  }
  TempDir dir;
  std::string zip = dir.Put("bidi.zip", archive.Build());
  Outcome listed = testzip::RunCaptured(PackList, {zip}, dir);
  EXPECT_EQ(listed.code, 0);
  std::string names;
  // Here the newline is kept with each name (hence the + 1), so that the joined text can be
  // compared with the expected lines in one go.
  for (size_t at = listed.out.find("name="); at != std::string::npos;
       at = listed.out.find("name=", at + 1))
    names += listed.out.substr(at, listed.out.find('\n', at) - at + 1);
  EXPECT_EQ(names, expected);
  Bytes package = Package(archive);
  // For check it is enough that the escaped name stands on a line of its own and that the raw
  // bytes of U+202E appear nowhere in the report. The exit code is left open.
  Outcome checked = testzip::RunCaptured(PackCheck, {dir.Put("bidi.exe", package)}, dir);
  EXPECT_NE(checked.out.find("  readme\\u202Etxt.exe\n"), std::string::npos) << checked.out;
  EXPECT_EQ(checked.out.find("\xE2\x80\xAE"), std::string::npos) << checked.out;
}

// Two kinds of escape meet here. Control bytes, DEL and U+202E become JSON escapes, so a parser
// gives back the real character. A byte that is not UTF-8 has no JSON form: it is first written
// out as \xE9, and that backslash is then doubled, so a parser gives back the same text that the
// plain listing shows.
TEST(PackJson, StringsStayJsonAndShowNoHiddenText) {
  struct Row {
    std::string text, json;
  } rows[] = {
      {"SETUP.EXE", "\"SETUP.EXE\""},
      {"C:\\App\\ \"x\"", "\"C:\\\\App\\\\ \\\"x\\\"\""},
      {"a\nb\x7F", "\"a\\u000Ab\\u007F\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"readme\xE2\x80\xAEtxt.exe", "\"readme\\u202Etxt.exe\""},
      {"caf\xE9.txt", "\"caf\\\\xE9.txt\""},
  };
  for (const Row& row : rows) EXPECT_EQ(JsonString(row.text), row.json) << row.text;
}

// list --json and check --json print one document each with what the plain forms show; the
// plain forms stay as they are.
TEST(PackJson, ListAndCheckPrintOneDocument) {
  TempDir dir;
  Archive archive;
  Entry bad = Entry::Stored("docs/bad.txt", ToBytes("bad"));
  // Flipping one bit of the recorded CRC leaves the data and the sizes alone. So list shows the
  // entry like any other, and only the test extraction of check finds it out.
  bad.crc ^= 1;
  archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ")), bad};
  // The file name is part of the expected output further down: setup1 turns up again in the
  // extraction folder, the log and the deployment line.
  std::string package = dir.Put("setup1.exe", Package(archive));
  Outcome listed = testzip::RunCaptured(PackList, {"--json", package}, dir);
  EXPECT_EQ(listed.code, 0);
  // The offset 41 is 30 + 9 + 2 for SETUP.EXE with its two bytes. JSON gives attr as a plain
  // number where the text form has 0x00. The package path goes into the expected text as it is,
  // which holds as long as it has no character that JSON must escape.
  EXPECT_EQ(listed.out,
            "{\n  \"archive\": \"" + package + "\",\n  \"entries\": [\n"
            "    {\"method\": 0, \"size\": 2, \"packed\": 2, \"attr\": 0, \"offset\": 0, \"name\": \"SETUP.EXE\"},\n"
            "    {\"method\": 0, \"size\": 3, \"packed\": 3, \"attr\": 0, \"offset\": 41, \"name\": \"docs\\\\bad.txt\"}\n"
            "  ]\n}\n");
  Outcome plain = testzip::RunCaptured(PackList, {package}, dir);
  EXPECT_EQ(plain.out, "method=0 size=2 packed=2 attr=0x00 offset=0 name=SETUP.EXE\n"
                       "method=0 size=3 packed=3 attr=0x00 offset=41 name=docs\\bad.txt\n");

  Outcome checked = testzip::RunCaptured(PackCheck, {"--json", package}, dir);
  // The code is 1 although problems and warnings are both empty: one entry that fails its test
  // extraction is enough to make "ok" false.
  EXPECT_EQ(checked.code, 1);
  // The settings come from the block in Stub(): the 128 blanks read as an empty target, the
  // padding behind SETUP.EXE is cut off, and the prompt is the 100 letters p. A change to that
  // block has to be made here too.
  EXPECT_EQ(checked.out,
            "{\n  \"package\": \"" + package + "\",\n  \"stubBytes\": 77824,\n  \"codePage\": 1252,\n"
            "  \"settings\": {\"TargetSetting\": \"\", \"RunSetting\": \"SETUP.EXE\", \"PromptSetting\": \"" +
                std::string(100, 'p') + "\"},\n"
            "  \"extractionFolder\": \"C:\\\\WINDOWS\\\\TEMP\\\\setup1\\\\\",\n  \"ownFolder\": true,\n"
            "  \"program\": \"SETUP.EXE\",\n  \"noQuestions\": false,\n"
            "  \"switches\": [\n"
            "    {\"switch\": \"/S\", \"meaning\": \"unattended: no prompt, no question, no box; the program starts at once\"},\n"
            "    {\"switch\": \"/D=<folder>\", \"meaning\": \"extract into this absolute folder instead of the target\"},\n"
            "    {\"switch\": \"/X=<folder>\", \"meaning\": \"only extract into this absolute folder; start nothing\"},\n"
            "    {\"switch\": \"/LOG=<file>\", \"meaning\": \"write the log to this absolute file\"},\n"
            "    {\"switch\": \"/?\", \"meaning\": \"a box that lists the switches\"},\n"
            "    {\"switch\": \"-- <words>\", \"meaning\": \"the rest of the line goes behind the "
            "program's command\"}\n"
            "  ],\n  \"log\": \"C:\\\\WINDOWS\\\\TEMP\\\\setup1.log\",\n"
            "  \"exitCodes\": {\"withAnySwitch\": \"the package waits for its program and ends with its exit "
            "code, or one of these codes\", \"codes\": [{\"code\": 1, \"meaning\": \"I/O error\"}, "
            "{\"code\": 2, \"meaning\": \"wrong command line\"}, {\"code\": 3, \"meaning\": \"cancelled\"}, "
            "{\"code\": 4, \"meaning\": \"not every entry extracted\"}, {\"code\": 5, \"meaning\": \"the "
            "program could not be started\"}]},\n"
            "  \"deployment\": \"start /wait setup1.exe /S /LOG=C:\\\\deploy\\\\setup1.log\",\n"
            "  \"problems\": [],\n  \"warnings\": [],\n  \"testExtracted\": true,\n  \"entries\": [\n"
            "    {\"method\": 0, \"size\": 2, \"packed\": 2, \"attr\": 0, \"name\": \"SETUP.EXE\", \"result\": \"Ok\"},\n"
            "    {\"method\": 0, \"size\": 3, \"packed\": 3, \"attr\": 0, \"name\": \"docs\\\\bad.txt\", \"result\": \"CrcError\"}\n"
            "  ],\n  \"extracted\": 1,\n  \"ok\": false\n}\n");
  Outcome checkedPlain = testzip::RunCaptured(PackCheck, {package}, dir);
  EXPECT_EQ(checkedPlain.code, 1);
  // The search text starts and ends with a newline and spans two lines, so the failed entry has to
  // be reported directly before the total.
  EXPECT_NE(checkedPlain.out.find("\n  FAILED docs\\bad.txt: CrcError\n"
                                  "test extraction: 1 of 2 entries extracted\n"),
            std::string::npos)
      << checkedPlain.out;
}

// Exit code 1 stands for an archive that cannot be read and 2 for a wrong command line. The
// messages are compared in full, with the reason first and the stub's own words in brackets behind
// it.
TEST(PackList, FailuresAndUsage) {
  TempDir dir;
  std::string junk = dir.Put("junk.zip", Bytes(5000, 'j'));
  Outcome unreadable = testzip::RunCaptured(PackList, {junk}, dir);
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err, "brodal-pack list: " + junk +
                                ": no end-of-central-directory record: not a ZIP archive (the "
                                "stub says: Error reading Zipfile!)\n");

  // An archive without entries is just the 22-byte end record at offset 0. No central header of 46
  // bytes fits before it, which is why it is reported as a structure error and not as an empty
  // list.
  std::string empty = dir.Put("empty.zip", Archive{}.Build());
  Outcome structure = testzip::RunCaptured(PackList, {empty}, dir);
  EXPECT_EQ(structure.code, 1);
  EXPECT_EQ(structure.err, "brodal-pack list: " + empty +
                               ": the end record lies less than 46 bytes from the start of the "
                               "file, or puts the central directory behind itself (the stub "
                               "says: Error in Zip file structure!)\n");

  // The reasons the stub's walk cannot tell apart, named from the end record itself.
  Archive one;
  // The layout behind the numbers below: the local entry takes 30 + 5 + 1 = 36 bytes and the
  // central header 46 + 5 = 51, so the end record starts at 87 and the file is 109 bytes long.
  one.entries = {Entry::Stored("a.txt", ToBytes("a"))};
  Bytes behind = one.Build();
  // The directory offset is the four bytes at 16 in the 22-byte end record, and size - 6 is its
  // low byte. It held 36; with 200 in its place the directory would start behind the end record at
  // 87.
  behind[behind.size() - 6] = 200;  // the directory offset, past the end record
  Bytes zip64 = one.Build();
  // Bytes 12 to 19 of the end record are the size and the offset of the directory. All ones in
  // them is how a ZIP64 archive says that the real values are kept elsewhere.
  for (size_t i = zip64.size() - 10; i < zip64.size() - 2; ++i) zip64[i] = 0xFF;  // size, offset
  struct Row {
    Bytes zip;
    std::string err;
  } rows[] = {
      {behind, "the end record puts the central directory at offset 200, behind the end record "
               "itself (at offset 87) (the stub says: Error in Zip file structure!)"},
      {zip64, "ZIP64 archive (the stub reads classic archives only) (the stub says: Error "
              "reading Zipfile!)"},
  };
  for (const Row& row : rows) {
    std::string path = dir.Put("odd.zip", row.zip);
    Outcome listed = testzip::RunCaptured(PackList, {path}, dir);
    EXPECT_EQ(listed.code, 1);
    EXPECT_EQ(listed.err, "brodal-pack list: " + path + ": " + row.err + "\n");
  }

  EXPECT_EQ(testzip::RunCaptured(PackList, {}, dir).code, 2);
  // A line break in a name must not start a new line of output, or an entry could pass itself off
  // as a second one. It has to appear as \x0A within the one line.
  Outcome control = testzip::RunCaptured(
      PackList, {dir.Put("c.zip", [] {
                   Archive forged;
                   forged.entries = {Entry::Stored("a\nmethod=0 name=forged", ToBytes("a"))};
                   return forged.Build();
                 }())},
      dir);
  EXPECT_EQ(control.out, "method=0 size=1 packed=1 attr=0x00 offset=0 name=a\\x0Amethod=0 name=forged\n");

  // The file named twice is the unreadable one, yet the code is 2 and not 1: the arguments are
  // counted before an archive is opened.
  Outcome two = testzip::RunCaptured(PackList, {junk, junk}, dir);
  EXPECT_EQ(two.code, 2);
  // The inner find gives the end of the first line and the outer one the end of the second, so
  // just the error and the first usage line are compared. The option help below them can change
  // freely.
  EXPECT_EQ(two.err.substr(0, two.err.find('\n', two.err.find('\n') + 1) + 1),
            "brodal-pack list: one ARCHIVE only\nusage: brodal-pack list ARCHIVE\n");
}

// Googletest builds a new fixture for each test, so each starts with an empty folder of its own.
// Extract() does not create the target folder, which leaves that to the command; its input is
// written as in.zip on each call, in place of the one before. Read() takes paths from the
// temporary folder, so they begin with the name of the target.
class PackExtractTest : public ::testing::Test {
 protected:
  Outcome Extract(const Bytes& bytes, const std::string& folder = "out") {
    return testzip::RunCaptured(PackExtract, {dir_.Put("in.zip", bytes), dir_.Native(folder)}, dir_);
  }
  Bytes Read(const std::string& relative) { return testzip::ReadFile(dir_.Native(relative)); }
  TempDir dir_;
};

// A folder entry counts as extracted just like a file, which makes the total 3 here for two files
// and one folder.
TEST_F(PackExtractTest, EveryEntryLandsInTheFolder) {
  Archive archive;
  archive.entries = {Entry::Stored("docs/a.txt", ToBytes("alpha")), Entry::Folder("docs/empty"),
                     Entry::Stored("b.bin", Bytes(3000, 7))};
  for (const Bytes& input : {archive.Build(), Package(archive)}) {
    Outcome done = Extract(input);
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.out, "extracted 3 of 3 entries\n");
    EXPECT_EQ(Read("out/docs/a.txt"), ToBytes("alpha"));
    EXPECT_EQ(Read("out/b.bin"), Bytes(3000, 7));
    EXPECT_TRUE(fs::is_directory(dir_.Native("out/docs/empty")));
    // The folder is cleared between the two inputs; otherwise the checks on the package could pass
    // on files left by the bare archive.
    fs::remove_all(dir_.Native("out"));
  }
}

// The good entries stand first and last, so last.txt shows that the run goes on after each kind of
// failure. Of the nine entries these two are the only ones that count as extracted.
TEST_F(PackExtractTest, FailedAndRefusedEntriesAreNamedAndNothingLeavesTheFolder) {
  Archive archive;
  Entry bad = Entry::Stored("bad.txt", ToBytes("data"));
  bad.crc ^= 1;
  Entry method9 = Entry::Stored("nine.bin", ToBytes("x"));
  method9.method = 9;
  Entry locked = Entry::Stored("locked.txt", ToBytes("y"));
  // Bit 0 of the flags marks an encrypted entry. The data is still plain, so the refusal rests on
  // the flag alone.
  locked.flags = 1;
  archive.entries = {Entry::Stored("ok.txt", ToBytes("fine")), bad, method9, locked,
                     Entry::Stored("../escape.txt", ToBytes("no")),
                     Entry::Stored("C:/windows/evil.dll", ToBytes("no")),
                     Entry::Stored("/abs.txt", ToBytes("no")),
                     Entry::Stored(std::string(259, 'L'), ToBytes("no")),
                     Entry::Stored("last.txt", ToBytes("end"))};
  // The target lies one level down so that ../escape.txt would land in deep, still inside the
  // test's own folder, where the checks below can see it.
  Outcome done = Extract(archive.Build(), "deep/out");
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(done.out,
            "bad.txt: CrcError\n"
            "nine.bin: Unsupported\n"
            "locked.txt: Encrypted\n"
            "..\\escape.txt: WriteError: refused, the name is absolute, names a drive or climbs "
            "out with ..\n"
            "C:\\windows\\evil.dll: WriteError: refused, the name is absolute, names a drive or "
            "climbs out with ..\n"
            "\\abs.txt: WriteError: refused, the name is absolute, names a drive or climbs out "
            "with ..\n" +
                std::string(259, 'L') +
                ": WriteError: refused, the path in the folder does not fit 259 characters\n"
                "extracted 2 of 9 entries\n");
  EXPECT_EQ(Read("deep/out/ok.txt"), ToBytes("fine"));
  EXPECT_EQ(Read("deep/out/last.txt"), ToBytes("end"));
  EXPECT_FALSE(fs::exists(dir_.Native("deep/out/bad.txt")));
  EXPECT_FALSE(fs::exists(dir_.Native("deep/escape.txt")));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  // The full list under deep catches what the single checks do not ask for: a half-written
  // bad.txt, a leftover temporary file or a folder named after the drive. It is sorted because a
  // directory iterator has no fixed order.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir_.Native("deep")))
    left.push_back(fs::relative(e.path(), dir_.Native("deep")).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"out", "out/last.txt", "out/ok.txt"}));
}

// The entry that list shows with an escape is refused here, since a file needs a real name. The
// other three land under the same names that the list test expects, with the folder separator of
// the host.
TEST_F(PackExtractTest, FilesGetTheNamesTheStubCreates) {
  Outcome done = Extract(NamedEntries().Build());
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(done.out,
            "caf\\xE9.txt: WriteError: refused, the name is marked as UTF-8 but is not UTF-8\n"
            "extracted 3 of 4 entries\n");
  EXPECT_EQ(Read("out/\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95.txt"), ToBytes("1"));
  EXPECT_EQ(Read("out/caf\xC3\xA9 path.txt"), ToBytes("2"));
  EXPECT_EQ(Read("out/caf\xC3\xA9 \xE2\x82\xAC.txt"), ToBytes("3"));
  // Counting the files makes sure that no entry was also written under a second name, such as its
  // raw bytes.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.Native("out")))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u);
}

// The stub's engine: no more output than the local header declares, and a failed entry leaves
// the file it was to replace.
TEST_F(PackExtractTest, AnEntryStopsAtItsDeclaredSizeAndLeavesTheFileItWasToReplace) {
  Archive archive;
  Entry longer = Entry::Stored("long.bin", Bytes(5000, 1));
  // The entry carries 5000 bytes but declares 100. The output is cut off there, and the entry ends
  // as a CrcError, not as a shorter file.
  longer.uncompressedSize = 100;
  archive.entries = {longer};
  dir_.Put("out/long.bin", ToBytes("old"));
  Outcome done = Extract(archive.Build());
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(done.out, "long.bin: CrcError\nextracted 0 of 1 entries\n");
  EXPECT_EQ(Read("out/long.bin"), ToBytes("old"));
}

// A symbolic link in DIR never takes an entry outside it: a folder link on the way is refused,
// and a link in the file's own place (to a file, or to nothing) is replaced by the entry while
// what it points to stays as it was.
TEST_F(PackExtractTest, LinksInTheFolderAreNeverFollowed) {
  dir_.Put("victim/canary.txt", ToBytes("canary"));
  dir_.Put("victim/target.txt", ToBytes("target"));
  fs::create_directories(dir_.Native("out/real"));
  // A relative link target is read from the folder that holds the link. That is why out/docs needs
  // one step up to reach victim and out/real/deeper needs two.
  fs::create_directory_symlink("../victim", dir_.Native("out/docs"));
  fs::create_directory_symlink("../../victim", dir_.Native("out/real/deeper"));
  fs::create_symlink("../victim/target.txt", dir_.Native("out/file.txt"));
  // victim/new.txt does not exist. Opening the link for writing would create it there, which the
  // list of victim at the end would show.
  fs::create_symlink("../victim/new.txt", dir_.Native("out/gone.txt"));
  fs::create_symlink("../victim/target.txt", dir_.Native("out/broken.txt"));
  Entry broken = Entry::Stored("broken.txt", ToBytes("broken"));
  broken.crc ^= 1;  // a failed entry leaves the link as it was
  Archive archive;
  // Three of the seven entries arrive: file.txt, gone.txt and real/fine.txt. The last shows that a
  // real folder stays usable although a link lies in it. The folder entry docs/sub/ is there
  // because creating a folder through a link would leave the target just as writing a file would.
  archive.entries = {Entry::Stored("docs/guide.txt", ToBytes("guide")), Entry::Folder("docs/sub/"),
                     Entry::Stored("real/deeper/x/y.txt", ToBytes("y")),
                     Entry::Stored("file.txt", ToBytes("entry")),
                     Entry::Stored("gone.txt", ToBytes("gone")), broken,
                     Entry::Stored("real/fine.txt", ToBytes("fine"))};
  Outcome done = Extract(archive.Build());
  EXPECT_EQ(done.code, 1);
  const std::string outside = " is a symbolic link; the entry would land outside the folder\n";
  EXPECT_EQ(done.out,
            "docs\\guide.txt: WriteError: refused, docs" + outside +
            "docs\\sub\\: WriteError: refused, docs" + outside +
            "real\\deeper\\x\\y.txt: WriteError: refused, real\\deeper" + outside +
            "broken.txt: CrcError\n"
            "extracted 3 of 7 entries\n");
  EXPECT_TRUE(fs::is_symlink(dir_.Native("out/broken.txt")));
  std::vector<std::string> out;
  // This iterator does not go into subfolders, so it lists the links themselves. Five names and no
  // more also means that no temporary file was left behind.
  for (const auto& e : fs::directory_iterator(dir_.Native("out"))) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"broken.txt", "docs", "file.txt", "gone.txt", "real"}));
  for (const auto& [name, bytes] : {std::pair{"out/file.txt", "entry"}, std::pair{"out/gone.txt", "gone"}}) {
    EXPECT_EQ(Read(name), ToBytes(bytes)) << name;
    EXPECT_FALSE(fs::is_symlink(dir_.Native(name))) << name;
  }
  EXPECT_EQ(Read("out/real/fine.txt"), ToBytes("fine"));
  std::vector<std::string> victim;
  for (const auto& e : fs::recursive_directory_iterator(dir_.Native("victim")))
    victim.push_back(e.path().filename().string());
  std::sort(victim.begin(), victim.end());
  EXPECT_EQ(victim, (std::vector<std::string>{"canary.txt", "target.txt"}));
  EXPECT_EQ(Read("victim/canary.txt"), ToBytes("canary"));
  EXPECT_EQ(Read("victim/target.txt"), ToBytes("target"));
}

// A bad CRC costs one entry, but a header that is not where the directory says ends the whole run.
// never.txt is a good entry and is missing for that reason alone. The total is 2 and not 3, since
// it counts the entries reached.
TEST_F(PackExtractTest, AResultThatEndsTheStubsRunEndsTheExtraction) {
  Archive archive;
  Entry wrongOffset = Entry::Stored("moved.txt", ToBytes("m"));
  wrongOffset.centralOffsetDelta = 3;  // the header offset points into the previous entry
  archive.entries = {Entry::Stored("first.txt", ToBytes("1")), wrongOffset,
                     Entry::Stored("never.txt", ToBytes("n"))};
  Outcome done = Extract(archive.Build());
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(done.out,
            "moved.txt: StructureError\n"
            "stopped: the stub ends its run at StructureError\n"
            "extracted 1 of 2 entries\n");
  EXPECT_TRUE(fs::exists(dir_.Native("out/first.txt")));
  EXPECT_FALSE(fs::exists(dir_.Native("out/never.txt")));
}

// An ordinary user cannot open this file for writing, so extraction has to put a new file in its
// place instead of writing into the old one.
TEST_F(PackExtractTest, AReadOnlyFileInTheWayIsReplaced) {
  Archive archive;
  archive.entries = {Entry::Stored("ro.txt", ToBytes("new"))};
  dir_.Put("out/ro.txt", ToBytes("old"));
  fs::permissions(dir_.Native("out/ro.txt"), fs::perms::owner_write, fs::perm_options::remove);
  Outcome done = Extract(archive.Build());
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(Read("out/ro.txt"), ToBytes("new"));
}

TEST_F(PackExtractTest, ArchivesThatCannotBeWalkedAndUsage) {
  Outcome junk = Extract(Bytes(100, 'j'));
  EXPECT_EQ(junk.code, 1);
  EXPECT_EQ(junk.out, "");
  EXPECT_NE(junk.err.find("Error reading Zipfile!"), std::string::npos);
  // The archive is examined before the target is created, so a file that is no archive leaves no
  // empty folder behind.
  EXPECT_FALSE(fs::exists(dir_.Native("out")));

  // A stub with nothing behind it gets a message of its own, apart from the one for a file that is
  // no archive at all.
  Outcome stubOnly = Extract(Stub());
  EXPECT_EQ(stubOnly.code, 1);
  EXPECT_EQ(stubOnly.err, "brodal-pack extract: " + dir_.Native("in.zip") +
                              " is a bare stub: no archive follows it\n");

  // There is no file named only-one, but the missing second argument is reported first, with code
  // 2.
  Outcome usage = testzip::RunCaptured(PackExtract, {"only-one"}, dir_);
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err.substr(0, usage.err.find('\n', usage.err.find('\n') + 1) + 1),
            "brodal-pack extract: ARCHIVE and DIR are needed\n"
            "usage: brodal-pack extract [OPTIONS] ARCHIVE DIR\n");
}

// The two entries lie in different folders, so the relative target must still mean the same place
// when the second one is written. The archive is passed by its full path; only the target is
// relative.
TEST_F(PackExtractTest, ARelativeFolderIsTakenFromTheCurrentOne) {
  Archive archive;
  archive.entries = {Entry::Stored("x/1.txt", ToBytes("1")),
                     Entry::Stored("y/2.txt", ToBytes("2"))};
  std::string zip = dir_.Put("rel.zip", archive.Build());
  // The current folder belongs to the whole process, so it is put back before the remaining
  // checks. The check in between is an EXPECT, which carries on after a failure; an ASSERT there
  // would return early and leave later tests in the wrong folder.
  fs::path before = fs::current_path();
  fs::current_path(dir_.Native());
  Outcome done = testzip::RunCaptured(PackExtract, {zip, "rel"}, dir_);
  EXPECT_EQ(fs::current_path(), fs::path(dir_.Native()));  // given back after the engine's walk
  fs::current_path(before);
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(Read("rel/x/1.txt"), ToBytes("1"));
  EXPECT_EQ(Read("rel/y/2.txt"), ToBytes("2"));
}

// A full disk and a read-only file system are named as such, not as a bare WriteError. Needs a
// small file system of its own, so it runs where the test may mount one.
TEST_F(PackExtractTest, AFullDiskAndAReadOnlyFolderAreNamed) {
  std::string mountPoint = dir_.Native("small");
  fs::create_directories(mountPoint);
  // A failed mount means missing rights and not a broken command, so the test is skipped. Its
  // error text is dropped to keep the log readable.
  if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + mountPoint + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small file system here (needs root and mount rights)";
  Archive archive;
  // 200000 stored bytes cannot fit in 64 KiB. The archive itself is written next to the mount
  // point and not into it, so it is only the extraction that runs out of room.
  archive.entries = {Entry::Stored("big.bin", Bytes(200000, 'b'))};
  std::string zip = dir_.Put("big.zip", archive.Build());
  Outcome full = testzip::RunCaptured(PackExtract, {zip, mountPoint}, dir_);
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(full.out, "big.bin: WriteError: the disk of " + mountPoint +
                          " is full\nextracted 0 of 1 entries\n");
  // The same archive and folder are used again, so the read-only state is all that differs from
  // the run before. It must be reported as the reason in place of the full disk.
  ASSERT_EQ(std::system(("mount -o remount,ro '" + mountPoint + "'").c_str()), 0);
  Outcome readOnly = testzip::RunCaptured(PackExtract, {zip, mountPoint}, dir_);
  EXPECT_EQ(readOnly.code, 1);
  EXPECT_EQ(readOnly.out, "big.bin: WriteError: " + mountPoint +
                              " is on a read-only file system\nextracted 0 of 1 entries\n");
  // The file system has to be gone before the fixture ends, because a folder that is still a mount
  // point cannot be removed.
  EXPECT_EQ(std::system(("umount '" + mountPoint + "'").c_str()), 0);
}

}  // namespace
