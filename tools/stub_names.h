// Entry names as the stub creates them, for brodal-pack's list, extract, make and check. A
// name the archive gives in UTF-8 (flag bit 11, or a matching Unicode Path field in the central
// or the local header) is created under that name through the wide calls. Any other name goes
// to the ANSI calls byte for byte, so its look depends on the user's code page; here it is
// taken as a Western-European Windows (code page 1252) shows it. Tests: tests/unit/pack_*.cpp.
#pragma once

#include "engine/packdefs.h"
#include "tools/host.h"

#include <cstdint>
#include <string>
#include <vector>

// Opens the archive for the local headers' Unicode Path fields, as the stub's run does.
class LocalNames {
 public:
  explicit LocalNames(const std::string& archivePath);
  ~LocalNames();
  LocalNames(const LocalNames&) = delete;
  LocalNames& operator=(const LocalNames&) = delete;
  // Takes the local header's UTF-8 name when the central header gave none.
  void Take(ZipSearchRec& rec) const;

 private:
  HANDLE file_;
};

// The name the stub creates, in UTF-8 for the terminal: the entry's UTF-8 name (bytes that are
// not UTF-8 shown as \xHH), or its Name read as Windows-1252.
[[nodiscard]] std::string ShownName(const ZipSearchRec& rec);

// True for a name whose look depends on the user's code page: it has bytes past ASCII, and
// neither flag bit 11 nor a Unicode Path field.
[[nodiscard]] bool DependsOnCodePage(const ZipSearchRec& rec);

// The UTF-16 units of a UTF-8 text, the stub's measure of a UTF-8 name; -1 when it is not UTF-8.
[[nodiscard]] int32_t Utf16Length(const std::string& utf8);

// One warning for each entry of the archive whose name depends on the user's code page.
[[nodiscard]] std::vector<std::string> CodePageWarnings(const std::string& archivePath);

// Extracts the walk's current entry as the stub's run does, into `folder` (Windows form, in
// UTF-8, where the path's length is measured), open as `top`: a name the run refuses is
// WriteError with the reason in `refusal`; the entry's folders are opened from `top` without
// following a link (one on the way is refused); an existing file gets the archive attribute
// alone first; then the engine writes it under ShownName. Leaves the current folder in the
// entry's folder.
[[nodiscard]] int32_t ExtractAsTheStub(const std::string& archive, const std::string& folder,
                                       const CheckedFolder& top, const ZipSearchRec& rec,
                                       std::string& refusal);
