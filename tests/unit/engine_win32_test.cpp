// ExtractEntry with the real window system: a notify window that asks for an abort, the busy
// rule met from a window procedure that the engine's message pump dispatches, and the real key
// state of the abort key.
#ifdef _WIN32
#include "engine/unzip.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

using testzip::Archive;
using testzip::Bytes;
using testzip::Entry;
using testzip::TempDir;

namespace {

// Runs whole extractions while a window procedure on the same thread takes part in them. A test
// fills in the global script before it calls ExtractEntry; ScriptedProc reads it during that call
// and records there what happened, and the test checks the record afterwards. Progress messages
// reach the procedure through the notify window argument, while ReenterMessage is posted
// beforehand and waits in the thread's queue until the engine pumps messages.
constexpr UINT ReenterMessage = WM_APP + 1;
constexpr WPARAM ProgressId = 42;

struct WindowScript {
  std::string zip, target;
  int32_t offset = 0;
  // A negative value means that the procedure never asks for an abort.
  int abortAtPercent = -1;
  // Starts as Ok so that a Busy found later can only come from the nested call.
  UnzipResult nested = Ok;
  bool nestedRan = false;
  int notifications = 0;
} script;

// On entry the word behind lParam holds the percentage; on return it holds the answer, where
// 0xFFFF asks for an abort and an untouched value lets the entry go on.
LRESULT CALLBACK ScriptedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && wParam == ProgressId) {
    auto* word = reinterpret_cast<uint16_t*>(lParam);
    ++script.notifications;
    // The comparison is not for equality because the percentage need not land on the exact number.
    if (script.abortAtPercent >= 0 && *word >= script.abortAtPercent) *word = 0xFFFF;
    return 0;
  }
  if (message == ReenterMessage) {
    script.nestedRan = true;
    script.nested =
        ExtractEntry(script.zip.c_str(), script.target.c_str(), 0, script.offset, nullptr, 0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The class stays registered for the whole process, so in later tests the registration fails and
// the window uses the first one. Without WS_VISIBLE the window stays hidden.
HWND MakeWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ScriptedProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "BrodalEngineTest";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "BrodalEngineTest", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

// i * 13 alone repeats every 256 bytes; adding i >> 9 changes each 512-byte block, so byte 0 is 0
// and byte 512 is 1. The pattern repeats only after 131072 bytes, which lets a comparison notice
// most misplaced chunks.
Bytes Pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  return data;
}

TEST(EngineWin32, NotifyWindowAnsweringFFFFAbortsTheEntry) {
  TempDir dir;
  Archive archive;
  archive.entries = {Entry::Stored("big", Pattern(300000))};
  std::string zip = testzip::WinPath(dir.Put("a.zip", archive.Build()));
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  script = WindowScript{};
  script.abortAtPercent = 30;
  EXPECT_EQ(ExtractEntry(zip.c_str(), dir.Win("big.bin").c_str(), 0, 0, window, ProgressId),
            Aborted);
  EXPECT_FALSE(std::filesystem::exists(dir.Native("big.bin")));
  // Once at the start, once per chunk while the percentage rises to 30.
  EXPECT_GE(script.notifications, 3);

  // The same entry and window again, now without an abort: the aborted run must leave nothing
  // behind that stops or cuts short the next one.
  script = WindowScript{};
  EXPECT_EQ(ExtractEntry(zip.c_str(), dir.Win("big.bin").c_str(), 0, 0, window, ProgressId), Ok);
  EXPECT_EQ(testzip::ReadFile(dir.Native("big.bin")), Pattern(300000));
  DestroyWindow(window);
}

// No notify window is passed, so the posted message can only be dispatched by the engine's pump.
// The nested call names a real entry, yet gets Busy and creates no file, and the outer entry still
// comes out whole.
TEST(EngineWin32, WindowProcedureInsideTheExtractionMeetsTheBusyRule) {
  TempDir dir;
  Archive archive;
  archive.entries = {Entry::Stored("outer", Pattern(100000)), Entry::Stored("inner", Pattern(10))};
  std::string zip = testzip::WinPath(dir.Put("a.zip", archive.Build()));
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  // The other fields keep their defaults, so nestedRan is false until the message is handled.
  script = WindowScript{zip, dir.Win("inner.bin"), archive.LocalOffset(1)};
  PostMessageA(window, ReenterMessage, 0, 0);
  EXPECT_EQ(ExtractEntry(zip.c_str(), dir.Win("outer.bin").c_str(), 0, 0, nullptr, 0), Ok);
  EXPECT_TRUE(script.nestedRan);
  EXPECT_EQ(script.nested, Busy);
  EXPECT_FALSE(std::filesystem::exists(dir.Native("inner.bin")));
  EXPECT_EQ(testzip::ReadFile(dir.Native("outer.bin")), Pattern(100000));
  DestroyWindow(window);
}

// A file that another program holds open without delete sharing cannot be replaced: the entry
// overwrites it in place, and no spare file is left.
TEST(EngineWin32, FileHeldWithoutDeleteSharingIsOverwrittenInPlace) {
  TempDir dir;
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(70000))};
  std::string zip = testzip::WinPath(dir.Put("a.zip", archive.Build()));
  dir.Put("keep/held.bin", testzip::ToBytes("old"));
  // Write sharing lets the engine open the file for output; the absent delete sharing makes
  // Windows refuse to delete or rename it while this handle is open.
  HANDLE held = CreateFileA(dir.Win("keep/held.bin").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ExtractEntry(zip.c_str(), dir.Win("keep/held.bin").c_str(), 0, 0, nullptr, 0), Ok);
  CloseHandle(held);
  EXPECT_EQ(testzip::ReadFile(dir.Native("keep/held.bin")), Pattern(70000));
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir.Native("keep")))
    names.push_back(item.path().filename().string());
  // The listing has to hold the target alone; a temporary file left beside it would show up here.
  EXPECT_EQ(names, std::vector<std::string>{"held.bin"});
}

TEST(EngineWin32, EscapeNotHeldLetsTheEntryFinish) {
  TempDir dir;
  Archive archive;
  archive.entries = {Entry::Stored("e", Pattern(200000))};
  std::string zip = testzip::WinPath(dir.Put("a.zip", archive.Build()));
  // This is the machine's real keyboard: if Escape is down, the test stops here instead of
  // reporting an abort as an engine error.
  ASSERT_EQ(GetAsyncKeyState(VK_ESCAPE) & 0x8000, 0);
  EXPECT_EQ(ExtractEntry(zip.c_str(), dir.Win("e.bin").c_str(), 0, 0, nullptr, VK_ESCAPE), Ok);
}

}  // namespace
#endif
