// The settings block of a stub and the cut of a package: the block is found exactly once,
// StubLengthText decides where the archive starts, settings are padded and never cut, and the
// archive part comes out byte for byte.
#include "tools/package.h"

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>

using testzip::Bytes;
using testzip::TempDir;

namespace {

// Stub places its first settings block here, so a correct search must report this offset. Stubs
// need room for the block behind it: 1234 + 378 bytes ends at 1612, well inside the smallest stub
// of 5000.
constexpr size_t BlockAt = 1234;

// lengthText goes into the block unchecked, so a test can pass a length that disagrees with size
// or is no number at all.
Bytes Stub(size_t size, const std::string& lengthText, int markers = 1) {
  Bytes stub(size, 0xCC);
  stub[0] = 'M';
  stub[1] = 'Z';
  // The order is fixed: marker (16 bytes), StubLengthText (6), Target (128, all spaces), Run (128,
  // as 9 + 119), Prompt (100), together 378 bytes.
  std::string block = SettingsMarker + lengthText + std::string(128, ' ') + "SETUP.EXE" +
                      std::string(119, ' ') + std::string(100, 'p');
  // Copies start 500 bytes apart, more than the 378 of a block, so a second marker at 1734 leaves
  // the first block whole.
  for (int m = 0; m < markers; ++m)
    std::copy(block.begin(), block.end(), stub.begin() + static_cast<long>(BlockAt + m * 500));
  return stub;
}

// Tests call this once for the input and again for the expected bytes, so it has to build the same
// bytes on each call.
Bytes Archive() {
  testzip::Archive archive;
  archive.entries = {testzip::Entry::Stored("a.txt", testzip::ToBytes("content"))};
  return archive.Build();
}

// The stub is taken by value: the caller's own copy stays without the tail and can be compared
// with the cut result.
Bytes Joined(Bytes stub, const Bytes& tail) {
  stub.insert(stub.end(), tail.begin(), tail.end());
  return stub;
}

// StubLengthText holds the stub's size plus one, the archive's first byte counted from 1: "077825"
// means 77824 stub bytes, "005001" means 5000.
TEST(Package, TheStubLengthTextDecidesWhereTheArchiveStarts) {
  TempDir dir;
  for (size_t size : {size_t{77824}, size_t{5000}}) {
    std::string text = std::to_string(size + 1);
    // Zeros fill the text up to six digits. A size above 999998 would make the subtraction wrap
    // around.
    text.insert(0, 6 - text.size(), '0');
    Bytes stub = Stub(size, text);
    std::string package = dir.Put("p.exe", Joined(stub, Archive()));
    EXPECT_TRUE(IsPackageFile(package));
    StubImage image;
    std::string error;
    std::string zip = dir.Native("cut.zip");
    ASSERT_TRUE(SplitPackageFile(package, image, zip, error)) << error;
    EXPECT_EQ(image.bytes, stub);
    EXPECT_EQ(image.blockOffset, BlockAt);
    EXPECT_EQ(testzip::ReadFile(zip), Archive());
  }
}

TEST(Package, FilesThatAreNoPackage) {
  TempDir dir;
  // Each row breaks one condition. "001300" gives a stub of 1299 bytes, which ends inside the
  // block at 1234 to 1611; "099999" asks for 99998 bytes of a 77824-byte file; "077825" without a
  // tail matches the file's size exactly and leaves nothing to cut.
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;  // behind the file's path
  } cases[] = {
      {"no marker", Joined(Bytes(5000, 'x'), Archive()),
       " has no settings block (marker BRODAL:SETTINGS1)"},
      {"two markers", Joined(Stub(77824, "077825", 2), Archive()),
       ": the stub holds the marker BRODAL:SETTINGS1 more than once"},
      {"letters in the length", Joined(Stub(77824, "07782x"), Archive()),
       ": StubLengthText \"07782x\" is not six decimal digits"},
      {"a length inside the block", Joined(Stub(77824, "001300"), Archive()),
       ": StubLengthText 1300 leaves no room for the settings block"},
      {"longer than the file", Stub(77824, "099999"),
       " is shorter than the stub length 99998 that its StubLengthText gives"},
      {"a bare stub", Stub(77824, "077825"), " is a bare stub: no archive follows it"},
  };
  for (const Case& c : cases) {
    std::string path = dir.Put("f.exe", c.bytes);
    StubImage image;
    std::string error;
    EXPECT_FALSE(SplitPackageFile(path, image, dir.Native("cut.zip"), error)) << c.what;
    EXPECT_EQ(error, path + c.error) << c.what;
  }
  EXPECT_FALSE(IsPackageFile(dir.Put("bare.zip", Archive())));
  // A program image without a block is not a package: it is read as an archive.
  EXPECT_FALSE(IsPackageFile(dir.Put("other.exe", Joined(Bytes{'M', 'Z', 0, 0}, Archive()))));
  // A bare archive that stores a stub is still a bare archive.
  testzip::Archive holding;
  // A stored entry keeps the stub's bytes uncompressed, marker included, so finding the marker
  // somewhere in the file is not enough to call it a package.
  holding.entries = {testzip::Entry::Stored("brodal.exe", Stub(77824, "077825"))};
  EXPECT_FALSE(IsPackageFile(dir.Put("holding.zip", holding.Build())));
}

// A stub on its own must be exactly as long as its text says. One byte more is refused here, while
// in a package the bytes behind that length are the archive.
TEST(Package, LoadStubChecksItsLength) {
  TempDir dir;
  StubImage image;
  std::string error;
  EXPECT_TRUE(LoadStub(dir.Put("good.exe", Stub(77824, "077825")), image, error)) << error;
  EXPECT_EQ(image.blockOffset, BlockAt);
  std::string longer = dir.Put("long.exe", Stub(77825, "077825"));
  EXPECT_FALSE(LoadStub(longer, image, error));
  EXPECT_EQ(error, longer + " is 77825 bytes; its StubLengthText says 77824");
  EXPECT_FALSE(LoadStub(dir.Native("missing.exe"), image, error));
  EXPECT_EQ(error, "cannot read the stub " + dir.Native("missing.exe"));
}

TEST(Package, SettingsArePaddedWithSpacesAndNeverCut) {
  TempDir dir;
  StubImage image;
  std::string error;
  ASSERT_TRUE(LoadStub(dir.Put("s.exe", Stub(77824, "077825")), image, error));
  EXPECT_EQ(ReadSetting(image, SettingField::Run), "SETUP.EXE" + std::string(119, ' '));
  ASSERT_TRUE(WriteSetting(image, SettingField::Run, "INSTALL.EXE"));
  EXPECT_EQ(ReadSetting(image, SettingField::Run), "INSTALL.EXE" + std::string(117, ' '));
  // 100 characters fill Prompt to its full width, so there is nothing to pad.
  ASSERT_TRUE(WriteSetting(image, SettingField::Prompt, std::string(100, 'q')));
  // One character over the width of 128 is refused, and the field must keep its old value, as the
  // next line checks.
  EXPECT_FALSE(WriteSetting(image, SettingField::Target, std::string(129, 't')));
  EXPECT_EQ(ReadSetting(image, SettingField::Target), std::string(128, ' '));
  EXPECT_EQ(SettingWidth(SettingField::Target), 128u);
  EXPECT_EQ(SettingWidth(SettingField::Prompt), 100u);

  std::string zip = dir.Put("a.zip", Archive());
  std::string out = dir.Native("made.exe");
  ASSERT_TRUE(WritePackage(image, zip, out, error)) << error;
  Bytes expected = Joined(image.bytes, Archive());
  EXPECT_EQ(testzip::ReadFile(out), expected);
  // The whole block is compared with literal text, because expected comes from image.bytes and
  // would repeat a wrongly placed write. The length digits must survive the setting writes.
  std::string block(expected.begin() + BlockAt, expected.begin() + BlockAt + SettingsBlockSize);
  EXPECT_EQ(block, "BRODAL:SETTINGS1077825" + std::string(128, ' ') + "INSTALL.EXE" +
                       std::string(117, ' ') + std::string(100, 'q'));
}

TEST(Package, TheTemporaryArchiveIsPrivateAndGoesWithItsHolder) {
  TempDir dir;
  std::string path;
  {
    // The inner scope ends the holder's life while path lives on, so the file's removal can be
    // checked afterwards.
    ArchiveSource source;
    std::string error;
    ASSERT_TRUE(source.Open(dir.Put("p.exe", Joined(Stub(77824, "077825"), Archive())), error));
    EXPECT_TRUE(source.FromPackage());
    path = source.Path();
    EXPECT_EQ(testzip::ReadFile(path), Archive());
    auto perms = std::filesystem::status(path).permissions();
    // The mask keeps only the group and other bits; the owner's bits are left open.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  ArchiveSource bare;
  std::string error;
  std::string zip = dir.Put("b.zip", Archive());
  ASSERT_TRUE(bare.Open(zip, error));
  EXPECT_FALSE(bare.FromPackage());
  // A bare archive is used in place: the path is the given file, not a temporary copy.
  EXPECT_EQ(bare.Path(), zip);
}

// Ctrl-C while a package is written leaves no temporary file: the handler removes it and the
// process still ends by the signal.
TEST(Package, AStoppingSignalRemovesTheTemporaryFiles) {
  TempDir dir;
  for (int signal : {SIGINT, SIGTERM}) {
    // The temporary names are known only in the child, which sends them through this pipe before
    // it dies.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t child = fork();
    if (child == 0) {
      TempFile beside = TempFile::Beside(dir.Native("setup1.exe"));
      TempFile cut("archive");
      std::string paths = beside.Path() + "\n" + cut.Path() + "\n";
      if (write(channel[1], paths.data(), paths.size()) != static_cast<ssize_t>(paths.size())) _exit(2);
      // The signal has to arrive while both TempFile objects are alive, so that their destructors
      // cannot be what removes the files.
      raise(signal);
      // Reached only if the signal did not end the process. _exit skips the destructors, and the
      // parent sees a normal exit, which fails the check on WIFSIGNALED.
      _exit(3);
    }
    // The parent's copy of the write end must be closed first, or read would never report the end
    // and the loop below would hang.
    close(channel[1]);
    std::string paths;
    char buffer[8192];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) paths.append(buffer, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    std::string beside = paths.substr(0, paths.find('\n'));
    // Skips the first path and its newline, then drops the last newline: for "/a\n/b\n" it starts
    // at 3 and takes 6 - 2 - 2 = 2 characters.
    std::string cut = paths.substr(beside.size() + 1, paths.size() - beside.size() - 2);
    EXPECT_EQ(std::filesystem::path(beside).parent_path(), std::filesystem::path(dir.Native()));
    // An empty path does not exist either, so it is ruled out explicitly; otherwise a child that
    // sent nothing could pass.
    EXPECT_FALSE(beside.empty() || std::filesystem::exists(beside)) << beside;
    EXPECT_FALSE(cut.empty() || std::filesystem::exists(cut)) << cut;
  }
}

}  // namespace
