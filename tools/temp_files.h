// The packer's temporary files: made exclusively and readable by their owner only, removed when
// their holder goes and also when the process is stopped by Ctrl-C (SIGINT), SIGTERM or SIGHUP
// (on Windows by the console's Ctrl-C, Ctrl-Break or its closing), so that an interrupted run
// leaves neither a partial package nor a stray copy behind. On Windows the temporary folder is
// the user's own; the files get no access list of their own.
// Tests: tests/unit/pack_package_test.cpp, tests/unit/pack_make_test.cpp.
#pragma once

#include <string>

class TempFile {
 public:
  // A new, empty file in the temporary folder ($TMPDIR, else /tmp; on Windows %TEMP%).
  explicit TempFile(const char* purpose);
  // A new, empty file in the folder of `path`, so that it can later take that name by a rename.
  static TempFile Beside(const std::string& path);
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;

  // Empty when no file could be made; `Error` then says why.
  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] const std::string& Error() const { return error_; }
  // Renames the file to `path` (replacing what is there) and lets it go. False, with `error`
  // set to the system's reason, when the rename fails; the file is then still removed.
  [[nodiscard]] bool RenameTo(const std::string& path, std::string& error);

 private:
  TempFile() = default;
  void Make(const std::string& pattern);
  std::string path_;
  std::string error_;
  int slot_ = -1;
};
