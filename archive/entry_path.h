// Where an entry of an archive may land. Entry names are untrusted: a name that is absolute,
// names a drive or climbs out with ".." would write outside the target folder, one that names a
// device (CON, COM1, ...) would write to the device, and a joined path that does not fit the
// engine's 260-character buffer must never be cut or overrun.
// Used by the launcher's extraction run and by brodal-pack.
// Tests: tests/unit/reader_entry_path_test.cpp.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

constexpr int EntryPathSize = 260;

// Why a name may not be written, in the order the checks run.
enum class EntryNameFault { None, Empty, Absolute, Colon, ClimbsUp, Device };

// The first fault of `name` (backslashes, as the reader reports it): empty; starts with a
// backslash; holds a colon (a drive or a stream); has a ".." part, or one that the platform
// reads as ".." (".. ", "..."); has a part that names a device (IsDeviceName).
[[nodiscard]] EntryNameFault EntryNameFaultOf(const char* name);

// True when `name` stays below the folder it is joined to and names no device. An empty name
// joins to the folder itself, a folder entry.
[[nodiscard]] inline bool IsSafeEntryName(const char* name) {
  if (name == nullptr) return false;
  EntryNameFault fault = EntryNameFaultOf(name);
  return fault == EntryNameFault::None || fault == EntryNameFault::Empty;
}

// True when the `length` bytes at `part` (one part of a path, no backslash) name a DOS device:
// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, the last two also with a superscript 1, 2
// or 3 (Windows-1252 bytes 0xB9, 0xB2, 0xB3, or their UTF-8 forms), in any case, with any
// extension, and with trailing dots or spaces, since Windows drops those and the extension.
[[nodiscard]] bool IsDeviceName(const char* part, size_t length);

// Joins `folder` (a backslash added when it is not empty and lacks one) and `name` into `out`.
// False, with `out` empty, when the result does not fit 259 characters, or 258 for a directory
// entry (`attributes` has 0x10) whose name lacks its trailing backslash, since the engine adds one.
[[nodiscard]] bool JoinEntryPath(const char* folder, const char* name, uint16_t attributes,
                                 char (&out)[EntryPathSize]);

// Decodes UTF-8 into UTF-16 units in `out` (of `capacity` units, the terminator included).
// Strict, since a name read loosely could be written under a guessed name: a cut or stray
// sequence, an overlong form, a surrogate or a value past U+10FFFF is -1. -2 when the units do
// not fit; otherwise the number of units.
[[nodiscard]] int32_t DecodeUtf8(const char* text, WCHAR* out, int32_t capacity);

// JoinEntryPath for a UTF-8 name (ZipSearchRec::Utf8Name) behind a UTF-16 folder: false, with
// `out` empty, when the name is not valid UTF-8 or the joined path does not fit 259 UTF-16
// units (258 for a directory entry whose name lacks its trailing backslash).
[[nodiscard]] bool JoinEntryPathW(const WCHAR* folder, const char* utf8Name, uint16_t attributes,
                                  WCHAR (&out)[EntryPathSize]);
