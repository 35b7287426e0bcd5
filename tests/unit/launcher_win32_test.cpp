// The launcher's Win32 part under Wine: the settings block, the existence tests, the status
// windows, the extraction run with its exact texts (recorded instead of shown), the RunOnce
// values, the REMOVE stage's delete, the folder climb and the package cut. Message boxes and
// whole packages are seen by the robot in tests/e2e.
#ifdef _WIN32

#include "launcher/cleanup.h"
#include "launcher/extract_run.h"
#include "launcher/settings_block.h"
#include "launcher/stages.h"
#include "launcher/status_windows.h"
#include "launcher/system.h"
#include "launcher/unattended.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testzip::Archive;
using testzip::Bytes;
using testzip::Entry;
using testzip::TempDir;
using testzip::ToBytes;
using testzip::UnicodePathField;

// Copies by stored length, not up to the first zero byte, so spaces used as padding and zero bytes
// inside the text take part in every comparison.
std::string Str(const Text& text) { return std::string(text.c_str(), text.Length()); }

// Takes the place of the real windows. Labels and boxes go into one vector, each with a prefix for
// its kind, so a test can compare the whole sequence and thereby the order of a label and the box
// that follows it.
class Recorder final : public RunDisplay {
 public:
  void ShowProgress(const Text& labelText) override { events.push_back("label " + Str(labelText)); }
  void ShowMessage(const Text& message) override { events.push_back("box " + Str(message)); }
  // The prefix contains "box " but does not start with it. A test that looks for events starting
  // with "box " misses these, while one that searches for "box " anywhere gets both kinds.
  void ShowUtf8Message(const Text& message) override { events.push_back("utf8 box " + Str(message)); }
  std::vector<std::string> events;
};

// Each run gets its own recorder, so a second run in the same test starts with no events. The
// numeric result is dropped when outcome is null, which suits the tests that look only at
// messages.
std::vector<std::string> RunEvents(const std::string& archive, const std::string& folder,
                                   int* outcome = nullptr) {
  Recorder recorder;
  int result = ExtractArchive(Text(archive.c_str()), Text(folder.c_str()), recorder);
  if (outcome != nullptr) *outcome = result;
  return recorder.events;
}

// Returns the bytes as they are, with no line end conversion, so the result can be compared with
// what was packed.
std::string ReadText(const std::string& path) {
  Bytes bytes = testzip::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// True for a file and for a folder alike. Whatever keeps the attributes from being read counts as
// not existing.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(LauncherWin32, SettingsBlockDefaults) {
  // The mark is compared by count: exactly 16 characters, with no terminator expected after them.
  EXPECT_EQ(std::string(const_cast<const char*>(SettingsBlock), 16), "BRODAL:SETTINGS1");
  // The text is one more than the 77824 bytes that the split test below expects in the stub part.
  EXPECT_EQ(Str(StubLengthText()), "077825");
  EXPECT_EQ(Str(TargetSetting()), std::string(128, ' '));
  // The settings have fixed widths padded with spaces: 9 characters and 119 spaces make 128, the
  // width of the target setting too. The prompt is padded in front instead, 29 spaces and 71
  // characters making 100.
  EXPECT_EQ(Str(RunSetting()), "SETUP.EXE" + std::string(119, ' '));
  EXPECT_EQ(Str(PromptSetting()),
            std::string(29, ' ') +
                "This will extract the files and start the installation. Please proceed.");
}

TEST(LauncherWin32, WindowsFolderAndExistenceTests) {
  std::string windows = Str(WindowsFolder());
  // The size is asserted first because back() on an empty string is undefined. The missing
  // backslash at the end matters to the tests below, which append "\\Temp" themselves.
  ASSERT_GE(windows.size(), 3u);
  EXPECT_NE(windows.back(), '\\');
  EXPECT_TRUE(FolderExists(Text(windows.c_str())));
  EXPECT_FALSE(IsFile(Text(windows.c_str())));  // a folder does not count as a file
  TempDir dir;
  std::string file = dir.Put("a.txt", ToBytes("x"));
  EXPECT_TRUE(IsFile(Text(file.c_str())));
  EXPECT_FALSE(FolderExists(Text(file.c_str())));
  EXPECT_FALSE(IsFile(Text(dir.Native("missing").c_str())));
  EXPECT_FALSE(FolderExists(Text(dir.Native("missing").c_str())));
}

// Each case gives a path in the wrong case and the path expected back. The case is corrected part
// by part for as long as the parts exist, and a trailing backslash is kept or left out as given.
TEST(LauncherWin32, StoredSpellingTakesTheCaseOfWhatExists) {
  TempDir dir;
  std::string file = dir.Put("Mixed\\Case\\Read Me.txt", ToBytes("x"));
  dir.Put("a\\b\\x.txt", ToBytes("x"));
  dir.Put("ab\\cd\\x.txt", ToBytes("x"));
  dir.Put("Long Folder Name\\x.txt", ToBytes("x"));
  // Raises the whole path, including the folders above the temporary one. The expected paths
  // therefore hold only if dir.Native itself returns the stored case. The cast to unsigned char is
  // needed because toupper is undefined for negative values.
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string folder = dir.Native("Mixed\\Case");
  const std::string mixed = dir.Native("Mixed");
  const std::string a = dir.Native("a");
  const std::string cd = dir.Native("ab\\cd");
  // The short name of a long one, written out, is a name of another length.
  char shortPath[MAX_PATH] = {};
  // The call works only on a path that exists, so the folder has to be created before this point.
  ASSERT_NE(GetShortPathNameA(dir.Native("Long Folder Name").c_str(), shortPath, MAX_PATH), 0u);
  std::string shortName = fs::path(shortPath).filename().string();
  // Without a short name that differs from the long one, the short name case would only repeat the
  // plain folder case, so the test stops here on a volume that makes none.
  ASSERT_NE(shortName, "Long Folder Name");
  const std::string shortFolder = dir.Native(shortName);
  const struct {
    std::string given, stored;
  } cases[] = {
      {upper(folder), folder},
      {upper(folder) + "\\", folder + "\\"},
      {upper(file), file},
      // What does not exist yet keeps the case it was given.
      {upper(folder) + "\\New\\Sub\\", folder + "\\New\\Sub\\"},
      // A pattern is no name: C?SE would find Case.
      {upper(mixed) + "\\C?SE\\READ ME.TXT", mixed + "\\C?SE\\READ ME.TXT"},
      {upper(shortFolder) + "\\X.TXT", shortFolder + "\\X.TXT"},
      // . and .. name no folder of their own: they and what follows them stay as given (the
      // folder search answers for . with the folder, a\a\, and for .. with its parent).
      {upper(a) + "\\.\\B\\", a + "\\.\\B\\"},
      {upper(cd) + "\\..\\CD\\", cd + "\\..\\CD\\"},
      {"Q:\\No\\Such\\Drive\\", "Q:\\No\\Such\\Drive\\"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Str(StoredSpellingOf(Text(c.given.c_str()))), c.stored) << c.given;
}

TEST(LauncherWin32, StatusWindowPositionForDesktopSizes) {
  // The expected values equal half the desktop less 125 across and 25 down, both scaled by dpi/96.
  // For 1024 by 768 at 96 that is 512 - 125 = 387 and 384 - 25 = 359. A width of 1023 halves to
  // 511 and gives 386. At 144 the lengths become 188 and 38, so 512 - 188 = 324 and 384 - 38 =
  // 346.
  struct Row {
    LONG right, bottom;
    UINT dpi;
    LONG x, y;
  } rows[] = {{1024, 768, 96, 387, 359},   {800, 600, 96, 275, 275}, {1023, 768, 96, 386, 359},
              {2048, 1536, 192, 774, 718}, {1024, 768, 192, 262, 334},
              // 187.5 and 37.5 pixels round up.
              {1024, 768, 144, 324, 346}};
  for (const Row& row : rows) {
    POINT at = StatusWindowPosition(RECT{0, 0, row.right, row.bottom}, row.dpi);
    EXPECT_EQ(at.x, row.x) << row.right << " at " << row.dpi;
    EXPECT_EQ(at.y, row.y) << row.bottom << " at " << row.dpi;
  }
  EXPECT_EQ(ScaledLength(250, 96), 250);
  // 75 * 144 / 96 is 112.5, and the half goes up to 113. Plain integer division would give 112.
  EXPECT_EQ(ScaledLength(75, 144), 113);
}

TEST(LauncherWin32, ExtractingWindowFrameAndLabel) {
  // The call returns the frame and leaves the label's handle in the global StatusLabel, so both
  // are asserted before they are used.
  HWND frame = ShowExtractingWindow();
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(StatusLabel, nullptr);
  char text[64] = {};
  GetClassNameA(frame, text, sizeof text);
  // This is the class name Windows gives its standard dialog boxes.
  EXPECT_STREQ(text, "#32770");
  GetWindowTextA(frame, text, sizeof text);
  EXPECT_STREQ(text, "Dialog");
  GetWindowTextA(StatusLabel, text, sizeof text);
  EXPECT_STREQ(text, "Extracting, 0% complete");
  EXPECT_EQ(GetParent(StatusLabel), frame);
  EXPECT_EQ(GetWindowLongA(StatusLabel, GWL_ID), 0);
  RECT area = {};
  GetWindowRect(frame, &area);
  // These are the unscaled sizes, so the two checks hold on a display of 96 dpi.
  EXPECT_EQ(area.right - area.left, 250);
  EXPECT_EQ(area.bottom - area.top, 75);
  EXPECT_TRUE(IsWindowVisible(frame));
  EXPECT_NE(GetWindowLongA(frame, GWL_STYLE) & WS_BORDER, 0);
  // With neither bit set the frame is an ordinary overlapped window, not a popup and not a child
  // of another window.
  EXPECT_EQ(GetWindowLongA(frame, GWL_STYLE) & (WS_POPUP | WS_CHILD), 0);
  ShowWindow(frame, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(frame));
  DestroyWindow(frame);
  // Destroying the frame destroys its child label as well. The global would otherwise keep a dead
  // handle for whatever runs next in this process.
  StatusLabel = nullptr;
}

// Carries the answer from the helper thread to the test. No lock is needed because the test reads
// it only after the thread has ended.
HWND ImeWindow;

// A window belongs to the thread that made it, and only that thread can destroy it, so creation,
// question and destruction all happen in here.
DWORD WINAPI LookAtTheImeWindowOfAFirstWindow(void*) {
  using DefaultImeWindowCall = HWND(WINAPI*)(HWND);
  // The function is looked up at run time, which spares the test a link to imm32. GetModuleHandleA
  // finds the library only if it is already loaded. When the lookup gives null, the question is
  // skipped and ImeWindow keeps its starting value.
  auto defaultImeWindow = reinterpret_cast<DefaultImeWindowCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("imm32.dll"), "ImmGetDefaultIMEWnd")));
  HWND frame = ShowExtractingWindow();
  if (defaultImeWindow != nullptr) ImeWindow = defaultImeWindow(frame);
  DestroyWindow(frame);
  return 0;
}

// The IME window that the first window of a new thread gets; (HWND)1 when none could be asked.
HWND ImeWindowOfANewThread() {
  // The starting value is not null, so a thread that could not ask is never mistaken for one whose
  // window has no IME window.
  ImeWindow = reinterpret_cast<HWND>(1);
  HANDLE thread = CreateThread(nullptr, 0, LookAtTheImeWindowOfAFirstWindow, nullptr, 0, nullptr);
  // The wait has to come before ImeWindow is read, because the thread writes it without any other
  // synchronisation.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // The thread has destroyed its frame, and the label with it, so the handle it left in the global
  // is dead.
  StatusLabel = nullptr;
  return ImeWindow;
}

TEST(LauncherWin32, NoWindowGetsAnImeWindowOnceInputMethodsAreOff) {
  // Shows first that a window does get an IME window here. Without this the null expected after
  // the switch would prove nothing.
  ASSERT_NE(ImeWindowOfANewThread(), nullptr);
  // Called on the test's thread, while the next look happens on a new one, so the switch has to
  // reach threads that start later. Nothing in this test turns input methods on again.
  DisableInputMethods();
  EXPECT_EQ(ImeWindowOfANewThread(), nullptr);
}

// Names and contents are numbered from 1: entry 2 is f2.txt and holds "content 2". Many tests
// below rely on this pattern for their expected names and texts.
Archive StoredArchive(int entries) {
  Archive archive;
  for (int i = 1; i <= entries; ++i)
    archive.entries.push_back(Entry::Stored("f" + std::to_string(i) + ".txt",
                                            ToBytes("content " + std::to_string(i))));
  return archive;
}

TEST(LauncherWin32, RunShowsPercentagesBeforeEachEntry) {
  TempDir dir;
  std::string zip = dir.Put("a.zip", StoredArchive(4).Build());
  // Both spellings lead to the same folder, so the second pass also extracts over the files of the
  // first and has to give the same labels without a message.
  for (const char* folder : {"out", "out\\"}) {
    std::vector<std::string> events = RunEvents(zip, dir.Native(folder));
    // The label counts the entry about to be unpacked, not those finished: entry 1 of 4 shows 25%,
    // and 100% appears before the last file is written.
    EXPECT_EQ(events, (std::vector<std::string>{"label Extracting, 25% complete",
                                                "label Extracting, 50% complete",
                                                "label Extracting, 75% complete",
                                                "label Extracting, 100% complete"}))
        << folder;
    EXPECT_EQ(ReadText(dir.Native("out\\f4.txt")), "content 4");
  }
}

TEST(LauncherWin32, RunOverMismatchedEntryCounts) {
  TempDir dir;
  Archive twelve = StoredArchive(12);
  // The end record now claims 10 entries while 12 are present. The run follows the entries and
  // takes only the percentage from the count, so entry 11 gives 11 * 100 / 10 = 110 and entry 12
  // gives 120.
  twelve.entryCountDelta = -2;
  std::vector<std::string> events = RunEvents(dir.Put("a.zip", twelve.Build()), dir.Native("out"));
  // Asserted, not just expected, because the next checks index into the vector.
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(events[10], "label Extracting, 110% complete");
  EXPECT_EQ(events[11], "label Extracting, 120% complete");

  // An end record that counts no entries: the label shows 0 and the run goes on.
  Archive none = StoredArchive(2);
  // The count becomes 0, which must not end in a division by zero.
  none.entryCountDelta = -2;
  events = RunEvents(dir.Put("b.zip", none.Build()), dir.Native("out2"));
  EXPECT_EQ(events, (std::vector<std::string>{"label Extracting, 0% complete",
                                              "label Extracting, 0% complete"}));
  EXPECT_EQ(ReadText(dir.Native("out2\\f2.txt")), "content 2");
}

TEST(LauncherWin32, RunMessagesForFailedEntries) {
  TempDir dir;
  Archive archive;
  Entry badCrc = Entry::Stored("crc.txt", ToBytes("abc"));
  // Flips one bit of the recorded checksum and leaves the content alone, so the entry unpacks
  // fully and fails only at the final comparison.
  badCrc.crc ^= 1;
  archive.entries.push_back(badCrc);
  archive.entries.push_back(Entry::Compressed("m7.txt", 7, ToBytes("xx"), ToBytes("yy")));
  archive.entries.push_back(Entry::Compressed("m9.txt", 9, ToBytes("xx"), ToBytes("yy")));
  Entry locked = Entry::Stored("locked.txt", ToBytes("secret"));
  // Bit 0 of the flags marks an entry as encrypted in the ZIP format. The content here is plain,
  // so the flag alone decides that it is skipped.
  locked.flags = 1;
  archive.entries.push_back(locked);
  archive.entries.push_back(Entry::Stored("last.txt", ToBytes("last")));
  std::vector<std::string> events = RunEvents(dir.Put("a.zip", archive.Build()), dir.Native("out"));
  // Five entries make steps of 20%. Each box follows the label of its own entry, and the run goes
  // on to the last one after every failure.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "label Extracting, 20% complete", "box CRC-Error!",
                        "label Extracting, 40% complete", "box ZIP Format not supported!",
                        "label Extracting, 60% complete", "box Unknown pack method!",
                        "label Extracting, 80% complete", "box File encrypted, skipped!",
                        "label Extracting, 100% complete"}));
  EXPECT_EQ(ReadText(dir.Native("out\\last.txt")), "last");
  // The content of a CRC failure is complete but wrong, and it must not stay behind under the
  // entry's name.
  EXPECT_FALSE(Exists(dir.Native("out\\crc.txt")));
  EXPECT_FALSE(Exists(dir.Native("out\\locked.txt")));
}

TEST(LauncherWin32, FailedEntryThatEndsTheRunGivesTwoBoxes) {
  TempDir dir;
  Archive archive = StoredArchive(3);
  archive.entries[1].centralOffsetDelta = 1;  // no local header signature there
  std::vector<std::string> events = RunEvents(dir.Put("a.zip", archive.Build()), dir.Native("out"));
  // Percentages are cut, not rounded: 2 * 100 / 3 shows 66. The third entry is never begun, so no
  // 100% label appears. One box names the cause and the second says that the run ended.
  EXPECT_EQ(events, (std::vector<std::string>{"label Extracting, 33% complete",
                                              "label Extracting, 66% complete",
                                              "box Error in Zip file structure!",
                                              "box Unzipping aborted!"}));
  // What was unpacked before the abort stays in place.
  EXPECT_TRUE(Exists(dir.Native("out\\f1.txt")));
  EXPECT_FALSE(Exists(dir.Native("out\\f3.txt")));
}

TEST(LauncherWin32, RunMessagesForBadArchives) {
  TempDir dir;
  std::string out = dir.Native("out");
  // The message carries the file name without its folder, and no label is shown because no entry
  // was reached.
  EXPECT_EQ(RunEvents(dir.Native("missing.zip"), out),
            (std::vector<std::string>{
                "box The specified file, missing.zip is not found or not a ZIP file!"}));
  // A folder under the archive's name gets the same message as a missing file.
  fs::create_directory(dir.Native("folder.zip"));
  EXPECT_EQ(RunEvents(dir.Native("folder.zip"), out),
            (std::vector<std::string>{
                "box The specified file, folder.zip is not found or not a ZIP file!"}));
  EXPECT_EQ(RunEvents(dir.Put("text.zip", ToBytes("this is not an archive at all")), out),
            (std::vector<std::string>{"box Error reading Zipfile!"}));
  // An archive built without entries consists of the end record alone. That is found, so the
  // message is about the structure and not about reading.
  EXPECT_EQ(RunEvents(dir.Put("end.zip", Archive().Build()), out),
            (std::vector<std::string>{"box Error in Zip file structure!"}));
  // Cut in the middle: the end record is gone with the rest.
  Bytes whole = StoredArchive(3).Build();
  EXPECT_EQ(RunEvents(dir.Put("cut.zip", Bytes(whole.begin(), whole.begin() + whole.size() / 2)), out),
            (std::vector<std::string>{"box Error reading Zipfile!"}));
}

TEST(LauncherWin32, UnsafeNamesAreReportedAndNeverWritten) {
  TempDir dir;
  // This name has no root and no climb in it, and only its length sets it apart from the accepted
  // ones.
  std::string longName(240, 'n');
  Archive archive;
  // The last name starts a part with two dots but is an ordinary file name. It must be written,
  // which shows that only a whole part of two dots is refused.
  for (const char* name : {"..\\up.txt", "a\\..\\..\\up2.txt", "\\root.txt", "C:drive.txt",
                           "ok\\..x.txt"})
    archive.entries.push_back(Entry::Stored(name, ToBytes(name)));
  archive.entries.push_back(Entry::Stored(longName, ToBytes("long")));
  archive.entries.push_back(Entry::Stored("safe.txt", ToBytes("safe")));
  std::string out = dir.Native("deep\\out");
  std::vector<std::string> boxes;
  // Labels are left out here, since this test is only about which names are refused and in what
  // order. Comparing rfind at position 0 is a test for how the event starts.
  for (const std::string& event : RunEvents(dir.Put("a.zip", archive.Build()), out))
    if (event.rfind("box ", 0) == 0) boxes.push_back(event);
  EXPECT_EQ(boxes, (std::vector<std::string>{
                       "box Write error! on ..\\up.txt", "box Write error! on a\\..\\..\\up2.txt",
                       "box Write error! on \\root.txt", "box Write error! on C:drive.txt",
                       "box Write error! on " + longName}));
  EXPECT_EQ(ReadText(out + "\\ok\\..x.txt"), "ok\\..x.txt");
  EXPECT_EQ(ReadText(out + "\\safe.txt"), "safe");
  EXPECT_FALSE(Exists(dir.Native("deep\\up.txt")));
  EXPECT_FALSE(Exists(dir.Native("up2.txt")));
}

// Whether the run may be called a success: every entry Ok, no final message, no entry lost.
TEST(LauncherWin32, RunSaysWhetherEveryEntryWasOk) {
  Entry crc = Entry::Stored("crc.txt", ToBytes("abc"));
  crc.crc ^= 1;
  Entry encrypted = Entry::Stored("locked.txt", ToBytes("x"));
  encrypted.flags = 1;
  Archive aborted = StoredArchive(3);
  aborted.entries[1].centralOffsetDelta = 1;
  Archive shortDirectory = StoredArchive(2);
  // The end record now counts three entries while two exist. Both unpack well, yet the run must
  // not report success.
  shortDirectory.entryCountDelta = 1;
  Archive crcArchive, encryptedArchive;
  crcArchive.entries = {crc, Entry::Stored("b.txt", ToBytes("b"))};
  encryptedArchive.entries = {encrypted};
  // A package whose archive cannot be read at all: cut short, its directory behind the end of
  // the file, its offsets not counting the stub in front.
  Bytes cutShort = StoredArchive(2).Build();
  // Without a comment the end record is 22 bytes long, so taking off 10 cuts into it and leaves
  // the directory before it whole.
  cutShort.resize(cutShort.size() - 10);
  Bytes directoryOutside = StoredArchive(2).Build();
  // The end record is the last 22 bytes, and the directory's offset is a little-endian number of 4
  // bytes at position 16 in it. Setting its top byte to 0x10 moves the directory to at least
  // 0x10000000, about 268 million bytes, far past the end of this small file.
  directoryOutside[directoryOutside.size() - 22 + 16 + 3] = 0x10;
  Archive offsetsOff = StoredArchive(2);
  // One byte in front with the offsets left alone makes every recorded offset one too small.
  offsetsOff.prefix = Bytes(1, 'M');
  offsetsOff.adjustOffsets = false;
  Archive stubOnly;
  // An empty archive behind a stub counts as success with outcome 0, whereas the same end record
  // alone in a file is ExitIoError.
  stubOnly.prefix = Bytes(100, 'M');
  struct Row {
    const char* what;
    Bytes archive;
    int outcome;
  } rows[] = {
      {"every entry Ok", StoredArchive(2).Build(), 0},
      {"a CRC error", crcArchive.Build(), ExitNotAllExtracted},
      {"an encrypted entry skipped", encryptedArchive.Build(), ExitNotAllExtracted},
      {"unzipping aborted", aborted.Build(), ExitNotAllExtracted},
      {"fewer entries than the end record counts", shortDirectory.Build(), ExitNotAllExtracted},
      {"not a ZIP file", ToBytes("this is not an archive at all"), ExitIoError},
      {"an end record only", Archive().Build(), ExitIoError},
      {"cut short", cutShort, ExitIoError},
      {"a directory outside the file", directoryOutside, ExitIoError},
      {"offsets that miss the directory", offsetsOff.Build(), ExitIoError},
      {"no entries behind a stub", stubOnly.Build(), 0},
  };
  for (const Row& row : rows) {
    // Each row has its own folder, so files from one row cannot hide a failure in the next.
    TempDir dir;
    int outcome = -1;
    static_cast<void>(RunEvents(dir.Put("a.zip", row.archive), dir.Native("out"), &outcome));
    EXPECT_EQ(outcome, row.outcome) << row.what;
  }
  TempDir dir;
  int outcome = -1;
  // A missing archive is reported as ExitNotAllExtracted, unlike one that is present but cannot be
  // read, which gives ExitIoError.
  static_cast<void>(RunEvents(dir.Native("missing.zip"), dir.Native("out"), &outcome));
  EXPECT_EQ(outcome, ExitNotAllExtracted) << "a missing archive";
}

TEST(LauncherWin32, AnEntryThatNamesTheArchiveIsRefused) {
  TempDir dir;
  Archive archive;
  for (const char* name : {"a.txt", "UZTEMP.ZIP", "uztemp.zip.", "b.txt"})
    archive.entries.push_back(Entry::Stored(name, ToBytes(std::string(3000, name[0]))));
  Bytes bytes = archive.Build();
  std::string zip = dir.Put("out\\uztemp.zip", bytes);
  // The refusal comes before the attributes are touched.
  constexpr DWORD Kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  // With these attributes set beforehand, a run that resets them before it refuses the entry is
  // caught by the check on Kept below.
  SetFileAttributesA(zip.c_str(), Kept);
  int outcome = -1;
  EXPECT_EQ(RunEvents(zip, dir.Native("out"), &outcome),
            (std::vector<std::string>{
                "label Extracting, 25% complete", "label Extracting, 50% complete",
                "box Write error! on UZTEMP.ZIP", "label Extracting, 75% complete",
                "box Write error! on uztemp.zip.", "label Extracting, 100% complete"}));
  EXPECT_EQ(outcome, ExitNotAllExtracted);
  EXPECT_EQ(testzip::ReadFile(zip), bytes);
  EXPECT_EQ(GetFileAttributesA(zip.c_str()) & Kept, Kept);
  // A read-only file cannot be deleted, so the attributes are cleared before the temporary folder
  // is removed.
  SetFileAttributesA(zip.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The entry after the two refusals still comes out whole, so reading from the archive went on
  // undisturbed.
  EXPECT_EQ(ReadText(dir.Native("out\\b.txt")), std::string(3000, 'b'));
}

TEST(LauncherWin32, AnEmptyNameIsTheFolderItself) {
  TempDir dir;
  Archive archive;
  // Joined to the target, an empty name gives the folder's own path. It must pass without a write
  // error, and the next entry must still be unpacked.
  archive.entries = {Entry::Stored("", {}), Entry::Stored("a.txt", ToBytes("a"))};
  EXPECT_EQ(RunEvents(dir.Put("a.zip", archive.Build()), dir.Native("out")),
            (std::vector<std::string>{"label Extracting, 50% complete",
                                      "label Extracting, 100% complete"}));
  EXPECT_EQ(ReadText(dir.Native("out\\a.txt")), "a");
}

// The name is given in UTF-16, so the file is found whatever the ANSI code page can express. A
// file that cannot be opened reads as an empty string, which no expected content equals.
std::string ReadWide(const std::string& folder, const std::u16string& name) {
  std::ifstream in(fs::path(folder) / fs::path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LauncherWin32, Utf8NamesAreWrittenAsTheirAuthorWroteThem) {
  TempDir dir;
  Archive archive;
  auto add = [&](const std::string& name, uint16_t flags, Bytes localExtra = {},
                 Bytes centralExtra = {}) {
    // The content repeats the raw name from the header, so a file found under a decoded name can
    // still be traced to its entry.
    Entry e = Entry::Stored(name, ToBytes("content of " + name));
    e.flags = flags;
    e.localExtra = localExtra;
    e.centralExtra = centralExtra;
    archive.entries.push_back(e);
  };
  // Flag 0x800 states in the ZIP format that the name is UTF-8. The entries with flag 0 below are
  // decoded only when a Unicode path field comes with them.
  add("\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt", 0x800);  // Greek
  add("\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA/\xD0\x96\xD1\x83\xD0\xBA.txt", 0x800);  // Hebrew, Cyrillic
  add("\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80 e\xCC\x81.txt", 0x800);  // Chinese, non-BMP, combining
  // The second argument repeats the entry's raw name because the field holds a checksum of it, and
  // a field that does not match its header name does not count. This entry carries the field in
  // the central directory only, the next one in the local header only.
  add("caf\x82.txt", 0, {}, UnicodePathField("caf\xC3\xA9 central.txt", "caf\x82.txt"));
  add("caf\x83.txt", 0, UnicodePathField("caf\xC3\xA9 local.txt", "caf\x83.txt"));
  add("caf\xE9.txt", 0x800);                                         // not UTF-8: refused
  add("safe.txt", 0, {}, UnicodePathField("..\\evil.txt", "safe.txt"));  // a decoded ..: refused
  add("ansi \xE9.txt", 0);                                           // the ANSI calls, as ever
  std::string out = dir.Native("out");
  std::vector<std::string> boxes;
  // Searching anywhere in the event catches plain and UTF-8 boxes alike, so a refusal reported
  // through the wrong one also shows up in the comparison.
  for (const std::string& event : RunEvents(dir.Put("a.zip", archive.Build()), out))
    if (event.find("box ") != std::string::npos) boxes.push_back(event);
  EXPECT_EQ(boxes, (std::vector<std::string>{"utf8 box Write error! on caf\xE9.txt",
                                             "utf8 box Write error! on ..\\evil.txt"}));
  EXPECT_EQ(ReadWide(out, u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt"),
            "content of " + archive.entries[0].name);
  EXPECT_EQ(ReadWide(out, u"\u05e2\u05d1\u05e8\u05d9\u05ea/\u0416\u0443\u043a.txt"),
            "content of " + archive.entries[1].name);
  EXPECT_EQ(ReadWide(out, u"\u65e5\u672c/\U0001F600 e\u0301.txt"),
            "content of " + archive.entries[2].name);
  // The file name comes from the extra field, while the content still shows the raw name of the
  // header.
  EXPECT_EQ(ReadWide(out, u"caf\u00e9 central.txt"), "content of caf\x82.txt");
  EXPECT_EQ(ReadWide(out, u"caf\u00e9 local.txt"), "content of caf\x83.txt");
  EXPECT_EQ(ReadText(out + "\\ansi \xE9.txt"), "content of ansi \xE9.txt");
  EXPECT_FALSE(Exists(dir.Native("evil.txt")));
  // After its decoded name is refused, the entry must not fall back to the plain name in its
  // header.
  EXPECT_FALSE(Exists(out + "\\safe.txt"));
  size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(fs::path(out)))
    files += item.is_regular_file() ? 1 : 0;
  // Eight entries less the two refused leave six. The count also catches a file written under a
  // name that none of the checks above look for.
  EXPECT_EQ(files, 6u);
}

TEST(LauncherWin32, ReadOnlyFileInTheWayIsReplaced) {
  TempDir dir;
  std::string target = dir.Put("out\\f1.txt", ToBytes("old"));
  // Windows denies overwriting a read-only file, so the run has to change the attributes before it
  // can write the entry.
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(RunEvents(dir.Put("a.zip", StoredArchive(1).Build()), dir.Native("out")),
            (std::vector<std::string>{"label Extracting, 100% complete"}));
  EXPECT_EQ(ReadText(target), "content 1");
}

// What a run does to what is already at an entry's path, however the path spells it (`.`,
// `..`, a part that is not there, another letter case): a file there gets the archive attribute
// alone before its entry, a whole entry replaces it, a failed one leaves it with its old
// content; the archive itself is never written; a folder there is a write error. No spare file
// stays behind, and nothing outside the target folder is touched.
TEST(LauncherWin32, WhatIsAtAnEntrysPathIsReadiedHoweverThePathIsSpelled) {
  enum Kind { Whole, BadCrc, Encrypted, Method7 };
  constexpr DWORD ArchiveOnly = FILE_ATTRIBUTE_ARCHIVE;
  constexpr DWORD EntryAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
  // The attributes given to a file that is in the way. The failing rows then expect ArchiveOnly,
  // which shows that these were cleared even though the content stayed.
  constexpr DWORD InTheWay = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const struct Row {
    const char* folder;    // the run's target folder, below the test's folder
    const char* name;      // the one entry
    Kind kind;
    const char* existing;  // a file (or, ending in a backslash, a folder) there before, or ""
    const char* box;       // the entry's message, or ""
    const char* file;      // where the entry's path lands, "" for the archive
    const char* content;   // that file's content afterwards
    DWORD attributes;      // and its attributes
  } rows[] = {
      {"out", "a.txt", Whole, "", "", "Out\\a.txt", "new", EntryAttributes},
      {"OUT\\.\\sub\\..", "B.txt", Whole, "Out\\b.txt", "", "Out\\b.txt", "new", EntryAttributes},
      {"Out\\missing\\..", "c.txt", BadCrc, "Out\\C.TXT", "CRC-Error!", "Out\\C.TXT", "old", ArchiveOnly},
      {"Out\\", "sub/./d.txt", Encrypted, "Out\\Sub\\D.txt", "File encrypted, skipped!",
       "Out\\Sub\\D.txt", "old", ArchiveOnly},
      {"Out\\Sub\\..\\.", "SUB/e.txt", Method7, "Out\\Sub\\E.txt", "ZIP Format not supported!",
       "Out\\Sub\\E.txt", "old", ArchiveOnly},
      {"out\\sub\\..\\missing\\..", "new/./f.txt", Whole, "", "", "Out\\new\\f.txt", "new",
       EntryAttributes},
      {"Out", "sub/G.txt", Whole, "Out\\Sub\\g.txt\\", "Write error! on sub\\G.txt", "", "", 0},
      {"Out", "./UZTEMP.ZIP", Whole, "", "Write error! on .\\UZTEMP.ZIP", "", "", 0},
      {"Out\\sub\\..", "UzTemp.Zip", Method7, "", "Write error! on UzTemp.Zip", "", "", 0},
  };
  for (const Row& row : rows) {
    TempDir dir;
    std::string canary = dir.Put("canary.txt", ToBytes("canary"));
    Entry entry = Entry::Stored(row.name, ToBytes("new"));
    // The read-only bit shows that a whole entry's own attributes are put on the file, in place of
    // those the old file had.
    entry.externalAttributes = EntryAttributes;
    // Each fault is made in the header alone, and the stored content stays "new". If it reached
    // the disk in spite of the failure, the comparison with "old" would show it.
    if (row.kind == BadCrc) entry.crc ^= 1;
    if (row.kind == Encrypted) entry.flags |= 1;
    if (row.kind == Method7) entry.method = 7;
    Archive archive;
    archive.entries = {entry};
    Bytes bytes = archive.Build();
    // The archive lies inside the target folder, so the last two rows can name it as an entry.
    // Writing it also creates Out, which the CreateDirectoryA calls below need.
    std::string zip = dir.Put("Out\\uztemp.zip", bytes);
    CreateDirectoryA(dir.Native("Out\\Sub").c_str(), nullptr);
    std::string existing = row.existing;
    if (!existing.empty() && existing.back() == '\\') {
      CreateDirectoryA(dir.Native(existing).c_str(), nullptr);
    } else if (!existing.empty()) {
      // The attributes come after the content, since a read-only file could not be written.
      SetFileAttributesA(dir.Put(existing, ToBytes("old")).c_str(), InTheWay);
    }
    std::vector<std::string> expected = {"label Extracting, 100% complete"};
    if (row.box[0] != '\0') expected.push_back(std::string("box ") + row.box);
    // In the second row OUT\.\sub\.. and B.txt lead to Out\B.txt, where b.txt already lies. In the
    // third the folder named missing does not exist, yet the .. behind it must still lead back to
    // Out.
    EXPECT_EQ(RunEvents(zip, dir.Native(row.folder)), expected) << row.name;
    EXPECT_EQ(testzip::ReadFile(zip), bytes) << row.name;
    EXPECT_EQ(ReadText(canary), "canary") << row.name;
    // Names compare without case: which spelling a replaced file keeps is the file system's.
    auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    std::vector<std::string> files;
    // Lists every file below the test's folder and not only the target, so a spare file left
    // behind or an entry that landed elsewhere makes the lists differ.
    for (const auto& item : fs::recursive_directory_iterator(fs::path(dir.Native())))
      if (item.is_regular_file())
        files.push_back(lower(fs::relative(item.path(), fs::path(dir.Native())).string()));
    std::vector<std::string> expectedFiles = {"out\\uztemp.zip", "canary.txt"};
    // An empty file column means that the path led to the archive or to a folder. Then only the
    // archive and the canary may be there.
    if (row.file[0] != '\0') {
      expectedFiles.push_back(lower(row.file));
      EXPECT_EQ(ReadText(dir.Native(row.file)), row.content) << row.name;
      EXPECT_EQ(GetFileAttributesA(dir.Native(row.file).c_str()), row.attributes) << row.name;
      // Clears the read-only bit that a whole entry leaves on its file, so the temporary folder
      // can be deleted.
      SetFileAttributesA(dir.Native(row.file).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // The order in which a folder is listed is not specified, so both lists are sorted before they
    // are compared.
    std::sort(files.begin(), files.end());
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(files, expectedFiles) << row.name;
  }
}

// RunOnce values of the test prefix's HKEY_LOCAL_MACHINE.
std::string RunOnceValue(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                    KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return "<no key>";
  char data[1024] = {};
  DWORD size = sizeof data - 1;
  DWORD type = 0;
  LONG found = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegDeleteValueA(key, name);
  RegCloseKey(key);
  if (found != ERROR_SUCCESS) return "<none>";
  // The size is the one stored in the registry and includes the terminating zero if it was
  // written. That is why the expected strings end in an explicit zero character.
  return (type == REG_SZ ? "" : "<not REG_SZ>") + std::string(data, size);
}

TEST(LauncherWin32, RunOnceValuesAreWrittenAndReplaced) {
  std::string windows = Str(WindowsFolder());
  RegisterFolderRemoval(Text("brodaltest1.uni"), Text("C:\\windows\\temp\\brodaltest1\\"));
  EXPECT_EQ(RunOnceValue("brodaltest1.uni"),
            "\"" + windows + "\\brodal_r.exe\" REMOVE \"C:\\windows\\temp\\brodaltest1\\\"" +
                std::string(1, '\0'));
  WriteRunOnceValue(Text("brodaltest2.uni"), Text("first"));
  // The second write under the same name must replace the first, not add to it or fail because the
  // value exists.
  WriteRunOnceValue(Text("brodaltest2.uni"), Text("second"));
  EXPECT_EQ(RunOnceValue("brodaltest2.uni"), std::string("second") + '\0');
}

// A folder below the Windows Temp folder for one test.
class TempTree {
 public:
  // The process id keeps two test programs running at the same time out of each other's folder.
  explicit TempTree(const std::string& name)
      : root_(Str(WindowsFolder()) + "\\Temp\\" + name + std::to_string(GetCurrentProcessId())) {
    fs::create_directories(root_);
  }
  ~TempTree() {
    // The error code forms of the file system calls are used because a destructor must not throw.
    // If the test has already deleted the root, ec is set and the loop is not entered.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
         it.increment(ec))
      SetFileAttributesA(it->path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_, ec);
  }
  std::string Put(const std::string& relative, DWORD attributes = FILE_ATTRIBUTE_NORMAL) const {
    std::string path = root_ + "\\" + relative;
    fs::create_directories(fs::path(path).parent_path());
    testzip::WriteFile(path, ToBytes(relative));
    // Set last, because a read-only attribute would stop the content from being written.
    SetFileAttributesA(path.c_str(), attributes);
    return path;
  }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// The folder a test deletes, inside a sandbox below the Temp folder with canary files beside
// it and above it: a delete that climbs out of its folder loses a canary, and the test fails,
// before anything outside the sandbox is touched.
class RemoveSandbox {
 public:
  explicit RemoveSandbox(const std::string& name) : box_(name) {
    // The name tree-beside starts like the folder to be deleted. A delete that matches names by
    // their beginning, instead of the exact folder, would take it along.
    canaries_ = {box_.Put("above.txt"), box_.Put("beside\\canary.txt"),
                 box_.Put("tree-beside\\canary.txt")};
    // Makes the folder exist even for a test that puts nothing into it.
    fs::create_directories(Folder());
  }
  // Members are destroyed after this body has run, so box_ and its files are still there when the
  // canaries are checked.
  ~RemoveSandbox() {
    for (const std::string& canary : canaries_) EXPECT_TRUE(Exists(canary)) << canary << " was deleted";
  }
  std::string Folder() const { return box_.Root() + "\\tree"; }
  std::string Put(const std::string& relative, DWORD attributes = FILE_ATTRIBUTE_NORMAL) const {
    return box_.Put("tree\\" + relative, attributes);
  }

 private:
  TempTree box_;
  std::vector<std::string> canaries_;
};

TEST(LauncherWin32, RemoveStageDeletesAWholeTreeBelowTemp) {
  RemoveSandbox tree("brodal-remove-");
  tree.Put("a.txt");
  tree.Put("hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  tree.Put("sub\\system.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
  tree.Put("sub\\deeper\\x.bin");
  // Folders without files need removing too, and the parent can go only after the one inside it.
  fs::create_directories(tree.Folder() + "\\empty\\folder");
  // Written in another case and with its trailing backslash.
  std::string upper = tree.Folder();
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // The stage has to recognise the folder as lying below Temp although the case differs throughout
  // and a backslash follows.
  RemoveStage(Text((upper + "\\").c_str()));
  EXPECT_FALSE(Exists(tree.Folder()));
}

TEST(LauncherWin32, ReadOnlyFilesAndFoldersAreRemovedToo) {
  RemoveSandbox tree("brodal-readonly-");
  tree.Put("keep\\inner\\ro.txt", FILE_ATTRIBUTE_READONLY);
  tree.Put("keep\\inner\\all.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                         FILE_ATTRIBUTE_SYSTEM);
  tree.Put("other\\gone.txt");
  // Windows also refuses to remove a folder marked read-only, so clearing the attribute on files
  // alone would leave keep behind.
  SetFileAttributesA((tree.Folder() + "\\keep").c_str(), FILE_ATTRIBUTE_READONLY);
  // Calls the delete itself instead of going through RemoveStage, which the test above covers.
  RemoveTempFolder(Text(tree.Folder().c_str()));
  EXPECT_FALSE(Exists(tree.Folder()));
}

TEST(LauncherWin32, RemoveStageLeavesEverythingElse) {
  TempDir outside;
  std::string kept = outside.Put("keep.txt", ToBytes("x"));
  // The folder exists and could be deleted, and it is kept only because it does not lie below the
  // Windows Temp folder.
  RemoveStage(Text(outside.Native().c_str()));
  EXPECT_TRUE(Exists(kept));
  RemoveStage(Text(""));

  // A .. part that leads out of the Temp folder.
  TempTree tree("brodal-dotdot-");
  std::string windows = Str(WindowsFolder());
  // Lies in the Windows folder next to Temp, so it can be reached from Temp by one climb.
  std::string sibling = windows + "\\brodal-sibling" + std::to_string(GetCurrentProcessId());
  fs::create_directories(sibling);
  testzip::WriteFile(sibling + "\\s.txt", ToBytes("s"));
  // The text begins with the Temp folder's path, so a check of the beginning alone would accept
  // it. Only resolving the .. shows that it leads outside.
  RemoveStage(Text((windows + "\\Temp\\..\\" + fs::path(sibling).filename().string()).c_str()));
  EXPECT_TRUE(Exists(sibling + "\\s.txt"));
  fs::remove_all(sibling);

  // The Temp folder itself, with and without its backslash.
  std::string marker = tree.Put("marker.txt");
  RemoveStage(Text((windows + "\\Temp\\").c_str()));
  RemoveStage(Text((windows + "\\TEMP").c_str()));
  RemoveStage(Text((windows + "\\Temp\\.").c_str()));
  EXPECT_TRUE(Exists(marker));
}

TEST(LauncherWin32, CreateFolderPathMakesMissingParents) {
  TempDir dir;
  // The path ends in a backslash, which must neither fail nor be taken for one more folder. The
  // next call starts with a and b already there and only has to add the last part.
  CreateFolderPath(Text(dir.Native("a\\b\\c\\").c_str()));
  EXPECT_TRUE(FolderExists(Text(dir.Native("a\\b\\c").c_str())));
  CreateFolderPath(Text(dir.Native("a\\b\\d").c_str()));
  EXPECT_TRUE(FolderExists(Text(dir.Native("a\\b\\d").c_str())));
  // A bare drive and an empty path have no parent left to climb to. The test passes when both
  // calls return.
  CreateFolderPath(Text("C:"));
  CreateFolderPath(Text(""));
}

TEST(LauncherWin32, SplitPackageCutsAtTheStubLength) {
  TempDir dir;
  Bytes package(77824 + 25000);
  // i * 7 alone repeats every 256 bytes, so a cut misplaced by 256 could go unnoticed. Adding i /
  // 251 shifts the pattern from block to block, and the cast keeps the low eight bits.
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::string copy = dir.Put("setup1.exe", package);
  SplitPackage(Text(dir.Native().c_str()), Text(copy.c_str()));
  EXPECT_EQ(testzip::ReadFile(dir.Native("BRODAL.EXE")),
            Bytes(package.begin(), package.begin() + 77824));
  EXPECT_EQ(testzip::ReadFile(dir.Native("uztemp.zip")), Bytes(package.begin() + 77824, package.end()));
  // Shorter than a stub: a short stub and an empty archive, no failure.
  std::string shortCopy = dir.Put("short.exe", Bytes(package.begin(), package.begin() + 1000));
  // Writes over the parts of the first call, so the old 77824 bytes have to give way entirely to
  // the 1000 new ones.
  SplitPackage(Text(dir.Native().c_str()), Text(shortCopy.c_str()));
  EXPECT_EQ(testzip::ReadFile(dir.Native("BRODAL.EXE")), Bytes(package.begin(), package.begin() + 1000));
  EXPECT_TRUE(testzip::ReadFile(dir.Native("uztemp.zip")).empty());
}

TEST(LauncherWin32, AnIoErrorOfTheCutLeavesNoPackageCopy) {
  // The cut ends the process, so it runs in a child, which runs this test again up to the cut:
  // the folder is one both know.
  std::string folder = Str(TempFolder()) + "\\brodal-io-error-test";
  // No error if the folder is already there, which matters because the child process runs this
  // line again.
  fs::create_directories(folder);
  std::string copy = folder + "\\setup1.exe";
  // The child writes the copy again before its cut, so the file is there at the moment the error
  // occurs.
  testzip::WriteFile(copy, Bytes(77824 + 100, 7));
  // The folder of the parts is missing: the stub part cannot be created.
  EXPECT_EXIT(
      {
        SetUnattended(true);  // the generic error box only in the log
        SplitPackage(Text((folder + "\\missing").c_str()), Text(copy.c_str()));
      },
      ::testing::ExitedWithCode(1), "");
  // Checked in the parent, since the child has already ended with code 1. Its memory is gone, but
  // its deletion of the copy shows on disk.
  EXPECT_FALSE(Exists(copy));
  fs::remove_all(folder);
}

}  // namespace

#endif  // _WIN32
