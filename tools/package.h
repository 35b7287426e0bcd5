// Packages as brodal-pack sees them: a stub image that carries one settings block (the marker
// BRODAL:SETTINGS1, StubLengthText and the three fixed-width settings), followed directly by a
// ZIP archive. Finds and reads the block, patches the settings, writes a package, and cuts a
// package's archive part into its own file the way the stub's split does (the first
// StubLengthText - 1 bytes are the stub, the rest is the archive). Files given here are
// untrusted: every defect becomes an error text. Tests: tests/unit/pack_package_test.cpp.
#pragma once

#include "format/package_format.h"
#include "tools/host.h"
#include "tools/temp_files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class SettingField { Target, Run, Prompt };

// The width of a setting's field: 128, 128 and 100 characters.
[[nodiscard]] size_t SettingWidth(SettingField field);

// The reading rules of format/package_format.h on the packer's strings: what the stub will
// make of a setting.
[[nodiscard]] std::string Trimmed(const std::string& text);
[[nodiscard]] bool NoQuestions(const std::string& runSetting);
[[nodiscard]] std::string ProgramToRun(const std::string& runSetting);
// The program and the arguments of ProgramToRun's text, split at its first "|".
[[nodiscard]] std::string ProgramPart(const std::string& programText);
[[nodiscard]] std::string ArgumentsPart(const std::string& programText);
[[nodiscard]] std::string ExpandTargetSetting(const std::string& targetSetting,
                                              const std::string& windowsFolder);

struct StubImage {
  std::vector<uint8_t> bytes;  // the whole stub image
  size_t blockOffset = 0;      // where the settings block starts in `bytes`
};

// The offset of the one settings block in the first `limit` bytes of `data`. False, with
// `error` set, when the marker is missing, occurs more than once, or the block does not fit.
[[nodiscard]] bool FindSettingsBlock(const std::vector<uint8_t>& data, size_t limit,
                                     size_t& offset, std::string& error);

// The stub length StubLengthText gives (its value minus 1). False, with `error` set, when the
// text is not six decimal digits or gives a length that cannot hold the block.
[[nodiscard]] bool ReadStubLength(const std::vector<uint8_t>& data, size_t blockOffset,
                                  size_t& length, std::string& error);

// Reads a stub file, finds its block and checks that the file is exactly as long as its
// StubLengthText says.
[[nodiscard]] bool LoadStub(const std::string& path, StubImage& stub, std::string& error);

// A setting's whole field, trailing spaces included.
[[nodiscard]] std::string ReadSetting(const StubImage& stub, SettingField field);
// Writes `value` left-aligned into its field and fills the rest with spaces. False when the
// value is longer than the field: it is never cut.
[[nodiscard]] bool WriteSetting(StubImage& stub, SettingField field, const std::string& value);

// Sets StubLengthText to `length` plus 1, for a stub part that is longer than the built stub.
// False when that takes more than six digits.
[[nodiscard]] bool WriteStubLength(StubImage& stub, size_t length);

// Writes the stub image followed by the archive file's bytes, unchanged, to `output`, by way of
// a temporary file beside it that takes the name only once it is complete: a failure or a stop
// never leaves a partial package nor spoils a file already there. The error names the system's
// reason ("No space left on device").
[[nodiscard]] bool WritePackage(const StubImage& stub, const std::string& archivePath,
                                const std::string& output, std::string& error);

// True when the file starts like a program image ("MZ") and carries a settings block in its
// stub part: then it is a package, otherwise it is taken as a bare archive.
[[nodiscard]] bool IsPackageFile(const std::string& path);

// Cuts a package into its stub image and its archive part, which is written to `zipPath`.
// False, with `error` set, when the file is no package or cannot be read or written.
[[nodiscard]] bool SplitPackageFile(const std::string& packagePath, StubImage& stub,
                                    const std::string& zipPath, std::string& error);

// The archive that a path names: the file itself, or for a package its archive part, cut
// into a temporary file that lives as long as the holder. A name that the engine would misread
// (a backslash in a Linux name) is handed on as one that keeps to the file (EngineArchiveName).
class ArchiveSource {
 public:
  ArchiveSource() = default;
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  // False, with `error` set, when a package's archive part cannot be cut out.
  [[nodiscard]] bool Open(const std::string& path, std::string& error);
  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] bool FromPackage() const { return cut_ != nullptr; }

 private:
  std::unique_ptr<TempFile> cut_;
  EngineArchiveName name_;
  std::string path_;
};
