// brodal-pack as a user types it: the program itself under a shell, with its exit codes and
// exact messages; the output-is-input refusals under a file-size limit, so that a regression
// fails here instead of filling the disk; and a failed write that leaves an old package alone.
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testzip::Archive;
using testzip::Bytes;
using testzip::Entry;
using testzip::TempDir;
using testzip::ToBytes;

struct Ran {
  int code;
  std::string out;
  std::string err;
};

// Runs `arguments` (shell words) after the program, in `dir`, under an optional shell prefix.
Ran Pack(const TempDir& dir, const std::string& arguments, const std::string& prefix = "") {
  std::string out = dir.Native("run.out"), err = dir.Native("run.err");
  std::string command = "cd '" + dir.Native() + "' && " + prefix + " '" BRODAL_PACK "' " +
                        arguments + " >'" + out + "' 2>'" + err + "' </dev/null";
  int status = std::system(("bash -c \"" + command + "\"").c_str());
  Bytes o = testzip::ReadFile(out), e = testzip::ReadFile(err);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// A stub of the real length with the default settings block.
Bytes FakeStub() {
  Bytes stub(77824, 0x90);
  stub[0] = 'M';
  stub[1] = 'Z';
  std::string block = "BRODAL:SETTINGS1077825" + std::string(128, ' ') + "SETUP.EXE" +
                      std::string(119, ' ') + std::string(100, 'p');
  std::copy(block.begin(), block.end(), stub.begin() + 3000);
  return stub;
}

class PackCommandLineTest : public ::testing::Test {
 protected:
  PackCommandLineTest() {
    dir_.Put("brodal.exe", FakeStub());
    Archive archive;
    archive.entries = {Entry::Stored("SETUP.EXE", ToBytes("MZ setup")),
                       Entry::Stored("docs/readme.txt", ToBytes("read me"))};
    zip_ = archive.Build();
    dir_.Put("in.zip", zip_);
  }
  TempDir dir_;
  Bytes zip_;
};

TEST_F(PackCommandLineTest, ExitCodesAndMessages) {
  dir_.Put("-dash.zip", zip_);
  dir_.Put("a\\b.zip", zip_);
  struct Row {
    std::string arguments;
    int code;
    std::string out;  // the first line of standard output, when not empty
    std::string err;  // the first line of standard error
  } rows[] = {
      {"--version", 0, "brodal-pack 1.0.0\n", ""},
      {"--help", 0, "usage: brodal-pack COMMAND [OPTIONS] ARGUMENTS\n", ""},
      {"-h", 0, "usage: brodal-pack COMMAND [OPTIONS] ARGUMENTS\n", ""},
      {"", 2, "", "usage: brodal-pack COMMAND [OPTIONS] ARGUMENTS\n"},
      {"frob", 2, "", "brodal-pack: unknown command \"frob\"\n"},
      {"make --help", 0, "usage: brodal-pack make [OPTIONS] INPUT -o PACKAGE\n", ""},
      {"make -h", 0, "usage: brodal-pack make [OPTIONS] INPUT -o PACKAGE\n", ""},
      {"check --help", 0, "usage: brodal-pack check [--codepage N] [--json] PACKAGE\n", ""},
      {"list -h", 0, "usage: brodal-pack list ARCHIVE\n", ""},
      {"extract --help", 0, "usage: brodal-pack extract [OPTIONS] ARCHIVE DIR\n", ""},
      {"make --bogus", 2, "", "brodal-pack make: unknown option --bogus\n"},
      {"make -x in.zip", 2, "", "brodal-pack make: unknown option -x\n"},
      {"make --bogus=1", 2, "", "brodal-pack make: unknown option --bogus\n"},
      {"make in.zip", 2, "", "brodal-pack make: -o PACKAGE is missing\n"},
      {"make -o p.exe", 2, "", "brodal-pack make: INPUT is missing\n"},
      {"make in.zip -o p.exe in.zip", 2, "", "brodal-pack make: more than one INPUT: in.zip, in.zip\n"},
      {"make in.zip -o", 2, "", "brodal-pack make: -o needs a value\n"},
      {"make in.zip -o p.exe --run", 2, "", "brodal-pack make: --run needs a value\n"},
      {"make --stub brodal.exe -o p.exe in.zip", 0,
       "brodal-pack make: p.exe: stub 77824 bytes + archive 237 bytes\n", ""},
      {"make --stub=brodal.exe --run=SETUP.EXE* --output=p2.exe in.zip", 0,
       "brodal-pack make: p2.exe: stub 77824 bytes + archive 237 bytes\n", ""},
      {"make --stub brodal.exe -o p3.exe -- -dash.zip", 0,
       "brodal-pack make: p3.exe: stub 77824 bytes + archive 237 bytes\n", ""},
      {"make --stub brodal.exe missing.zip -o p.exe", 1, "",
       "brodal-pack make: missing.zip: no such file or folder\n"},
      {"list missing.zip", 1, "", "brodal-pack list: missing.zip: no such file or folder\n"},
      {"check missing.exe", 1, "", "brodal-pack check: missing.exe: no such file or folder\n"},
      {"check in.zip", 1, "",
       "brodal-pack check: in.zip is a ZIP archive, not a package: check wants what make writes "
       "(brodal-pack make in.zip -o setup.exe, then brodal-pack check setup.exe)\n"},
      {"list 'a\\b.zip'", 0, "method=0 size=8 packed=8 attr=0x00 offset=0 name=SETUP.EXE\n", ""},
  };
  for (const Row& row : rows) {
    Ran run = Pack(dir_, row.arguments);
    EXPECT_EQ(run.code, row.code) << row.arguments << "\n" << run.err;
    EXPECT_EQ(FirstLine(run.out), row.out) << row.arguments;
    EXPECT_EQ(FirstLine(run.err), row.err) << row.arguments;
  }
  EXPECT_EQ(testzip::ReadFile(dir_.Native("p3.exe")).size(), 77824 + zip_.size());
}

// Every way of naming the input, the stub or a file in the input folder as the output is
// refused before anything is written. The limit of 1 MiB per file makes a package that reads
// itself back fail at once rather than grow until the disk is full.
TEST_F(PackCommandLineTest, TheOutputIsNeverTheInputTheStubOrInsideTheInputFolder) {
  const std::string limit = "ulimit -f 1024;";  // in 1024-byte blocks
  dir_.Put("payload/SETUP.EXE", ToBytes("MZ"));
  fs::create_hard_link(dir_.Native("in.zip"), dir_.Native("link.zip"));
  Bytes stub = testzip::ReadFile(dir_.Native("brodal.exe"));
  struct Row {
    std::string arguments;
    std::string err;
    std::string folder = "";  // where it runs, when not in the test's folder
  } rows[] = {
      {"make --stub brodal.exe in.zip -o in.zip",
       "brodal-pack make: -o in.zip is the input itself; write the package to another file\n"},
      {"make --stub brodal.exe in.zip -o ./link.zip",
       "brodal-pack make: -o ./link.zip is the input itself; write the package to another file\n"},
      {"make --stub brodal.exe in.zip -o brodal.exe",
       "brodal-pack make: -o brodal.exe is the stub itself; write the package to another file\n"},
      {"make --stub brodal.exe payload -o payload/setup1.exe",
       "brodal-pack make: -o payload/setup1.exe lies inside the input folder payload; write the "
       "package outside it\n"},
      {"make --stub brodal.exe payload -o payload/new/deeper/setup1.exe",
       "brodal-pack make: -o payload/new/deeper/setup1.exe lies inside the input folder payload; "
       "write the package outside it\n"},
      {"make --stub brodal.exe payload -o payload",
       "brodal-pack make: -o payload is a folder; name the package file\n"},
      {"make --stub ../brodal.exe . -o setup1.exe",
       "brodal-pack make: -o setup1.exe lies inside the input folder .; write the package outside "
       "it\n",
       "payload"},
      {"make --stub brodal.exe payload -o payload/../payload/x/../setup1.exe",
       "brodal-pack make: -o payload/../payload/x/../setup1.exe lies inside the input folder "
       "payload; write the package outside it\n"},
  };
  for (const Row& row : rows) {
    Ran run = Pack(dir_, row.arguments, limit + (row.folder.empty() ? "" : " cd " + row.folder + " &&"));
    EXPECT_EQ(run.code, 1) << row.arguments;
    EXPECT_EQ(run.err, row.err) << row.arguments;
  }
  EXPECT_EQ(testzip::ReadFile(dir_.Native("in.zip")), zip_);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("brodal.exe")), stub);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Native("payload")), fs::directory_iterator()), 1);
}

// An output that exists must be a regular file: the package's rename would otherwise put a
// file in place of a device, a FIFO or a link. Refused before anything is written; the device
// node is made in the test's own folder.
TEST_F(PackCommandLineTest, TheOutputIsARegularFileOrNew) {
  fs::create_directories(dir_.Native("nodes"));
  bool devices = mknod(dir_.Native("nodes/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_EQ(mkfifo(dir_.Native("nodes/fifo").c_str(), 0600), 0);
  dir_.Put("nodes/old.exe", ToBytes("old"));
  fs::create_symlink("old.exe", dir_.Native("nodes/link.exe"));
  struct Row {
    std::string output;
    std::string err;
  } rows[] = {
      {"nodes/null", "brodal-pack make: -o nodes/null is a device; name the package file\n"},
      {"nodes/fifo", "brodal-pack make: -o nodes/fifo is a FIFO; name the package file\n"},
      {"nodes/link.exe",
       "brodal-pack make: -o nodes/link.exe is a symbolic link; name the package file itself\n"},
      {"missing/p.exe",
       "brodal-pack make: -o missing/p.exe: the folder missing does not exist; make it first\n"},
      {"nodes/old.exe/p.exe",
       "brodal-pack make: -o nodes/old.exe/p.exe: the folder nodes/old.exe does not exist; make "
       "it first\n"},
  };
  for (const Row& row : rows) {
    if (row.output == "nodes/null" && !devices) continue;  // mknod needs root
    Ran run = Pack(dir_, "make --stub brodal.exe in.zip -o " + row.output);
    EXPECT_EQ(run.code, 1) << row.output;
    EXPECT_EQ(run.err, row.err) << row.output;
  }
  struct stat st;
  EXPECT_TRUE(!devices || (stat(dir_.Native("nodes/null").c_str(), &st) == 0 && S_ISCHR(st.st_mode)));
  EXPECT_TRUE(fs::is_fifo(dir_.Native("nodes/fifo")));
  EXPECT_TRUE(fs::is_symlink(dir_.Native("nodes/link.exe")));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("nodes/old.exe")), ToBytes("old"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Native("nodes")), fs::directory_iterator()), 4);
  EXPECT_FALSE(fs::exists(dir_.Native("missing")));
}

// A folder input gives the same package whatever way it is named, and each file keeps its
// attributes; a file whose Linux name holds a backslash is refused, since Windows would cut it
// into a folder and a file.
TEST_F(PackCommandLineTest, AFolderGivesOnePackageFromARelativeOrAnAbsolutePath) {
  dir_.Put("work/tree/SETUP.EXE", ToBytes("MZ"));
  std::string readOnly = dir_.Put("work/tree/docs/ro.txt", ToBytes("read only"));
  chmod(readOnly.c_str(), 0444);
  std::string stub = dir_.Native("brodal.exe");
  Ran relative = Pack(dir_, "make --stub ../brodal.exe tree -o ../rel.exe", "cd work &&");
  Ran absolute = Pack(dir_, "make --stub brodal.exe '" + dir_.Native("work/tree") + "' -o abs.exe");
  Ran dotted = Pack(dir_, "make --stub ../../brodal.exe . -o ../../dot.exe", "cd work/tree &&");
  ASSERT_EQ(relative.code, 0) << relative.err;
  ASSERT_EQ(absolute.code, 0) << absolute.err;
  ASSERT_EQ(dotted.code, 0) << dotted.err;
  Bytes package = testzip::ReadFile(dir_.Native("rel.exe"));
  EXPECT_EQ(testzip::ReadFile(dir_.Native("abs.exe")), package);
  EXPECT_EQ(testzip::ReadFile(dir_.Native("dot.exe")), package);
  // docs/ro.txt's central header: made on MS-DOS, attribute byte 0x01 (read-only).
  std::string name = "docs/ro.txt";
  auto at = std::search(package.begin(), package.end(), name.begin(), name.end());
  auto central = std::search(at + 1, package.end(), name.begin(), name.end());
  ASSERT_NE(central, package.end());
  EXPECT_EQ(*(central - 46 + 5), 0);     // version made by: MS-DOS
  EXPECT_EQ(*(central - 46 + 38), 0x01);  // external attributes, low byte
  chmod(readOnly.c_str(), 0644);

  dir_.Put("work/tree/a\\b.txt", ToBytes("b"));
  Ran refused = Pack(dir_, "make --stub ../brodal.exe tree -o ../bs.exe", "cd work &&");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "brodal-pack make: tree/a\\b.txt has a backslash in its name, which "
                         "Windows reads as a folder separator; rename it\n");
  EXPECT_FALSE(fs::exists(dir_.Native("bs.exe")));
}

// A write that fails half-way (here at the file-size limit, with SIGXFSZ ignored so that the
// write reports EFBIG) names the system's reason and leaves the old package and no temporary
// file behind.
TEST_F(PackCommandLineTest, AFailedWriteKeepsTheOldPackage) {
  Bytes old = ToBytes("the old package");
  dir_.Put("out/setup1.exe", old);
  Ran run = Pack(dir_, "make --stub brodal.exe in.zip -o out/setup1.exe", "trap '' XFSZ; ulimit -f 40;");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "brodal-pack make: cannot write out/setup1.exe: File too large\n");
  EXPECT_EQ(testzip::ReadFile(dir_.Native("out/setup1.exe")), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Native("out")), fs::directory_iterator()), 1);

  // The same while a folder is zipped into its temporary archive, which is then removed.
  Bytes noise(100000);
  uint32_t state = 1;
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 24);
  dir_.Put("tree/noise.bin", noise);
  fs::create_directories(dir_.Native("tmp"));
  Ran zipping = Pack(dir_, "make --stub brodal.exe tree -o out/setup1.exe",
                     "trap '' XFSZ; ulimit -f 40; TMPDIR=tmp");
  const std::string before = "brodal-pack make: cannot write tmp/brodal-pack-pack-folder-";
  const std::string after = ": File too large\n";
  EXPECT_EQ(zipping.code, 1);
  EXPECT_EQ(zipping.err.substr(0, before.size()), before) << zipping.err;
  EXPECT_EQ(zipping.err.substr(before.size() + 6), after) << zipping.err;
  EXPECT_EQ(testzip::ReadFile(dir_.Native("out/setup1.exe")), old);
  EXPECT_TRUE(fs::is_empty(dir_.Native("tmp")));
}

// Runs the program with `args` on a pseudo-terminal in `dir`; everything it wrote there.
std::string OnTerminal(const TempDir& dir, const std::vector<std::string>& args) {
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(dir.Native().c_str()) != 0) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(BRODAL_PACK)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(BRODAL_PACK, argv.data());
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(got));
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  return seen;
}

// On a terminal make and extract draw a bar of entries and bytes that ends at 100% and is
// taken off the line; -q silences it (and without a terminal the other tests see none).
TEST_F(PackCommandLineTest, TheProgressBarShowsOnATerminalOnly) {
  Archive many;
  for (int i = 0; i < 30; ++i)
    many.entries.push_back(Entry::Stored("f" + std::to_string(i) + ".txt", Bytes(1000, 'x')));
  dir_.Put("many.zip", many.Build());
  std::string shown = OnTerminal(dir_, {"extract", "many.zip", "out"});
  EXPECT_NE(shown.find("\rextracting [##############################] 100%  30/30 entries  "
                       "0.0 MB/0.0 MB\033[K"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\rextracting [------------------------------]   3%  1/30 entries"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\r\033[Kextracted 30 of 30 entries"), std::string::npos) << shown;
  std::string quiet = OnTerminal(dir_, {"extract", "-q", "many.zip", "out2"});
  EXPECT_EQ(quiet, "extracted 30 of 30 entries\r\n");

  dir_.Put("payload/SETUP.EXE", Bytes(300000, 's'));
  std::string zipped = OnTerminal(dir_, {"make", "--stub", "brodal.exe", "payload", "-o", "p.exe"});
  EXPECT_NE(zipped.find("\rzipping [##############################] 100%  1/1 entries  "
                        "0.3 MB/0.3 MB\033[K"),
            std::string::npos)
      << zipped;
  // The bytes move while the entry is still being deflated.
  EXPECT_NE(zipped.find("%  0/1 entries  0.1 MB/0.3 MB\033[K"), std::string::npos) << zipped;
  std::string silent =
      OnTerminal(dir_, {"make", "-q", "--stub", "brodal.exe", "payload", "-o", "q.exe"});
  EXPECT_EQ(silent.find("zipping"), std::string::npos) << silent;
}

}  // namespace
