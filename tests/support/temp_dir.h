// A fresh folder for one test, removed with everything in it afterwards. The engine takes
// Windows-form paths (backslashes, a drive); on POSIX the drive Z: stands for the root.
#pragma once

#include "tests/support/zip_builder.h"

#include <string>

namespace testzip {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `relative` (slashes allowed) inside the folder, for the standard library.
  std::string Native(const std::string& relative = "") const;
  // The same path in Windows form, for the engine and the reader.
  std::string Win(const std::string& relative = "") const;
  // Writes `data` to `relative`, making its folders.
  std::string Put(const std::string& relative, const Bytes& data) const;

 private:
  std::string root_;
};

// Windows form of a native path.
std::string WinPath(const std::string& native);

}  // namespace testzip
