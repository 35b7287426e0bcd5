// The engine and the reader take Windows-form paths; the POSIX platform layer maps them back.
#pragma once

#include <algorithm>
#include <string>

// The engine's form of a native path: the drive Z: for the root, backslashes.
[[nodiscard]] inline std::string WinFormOf(const std::string& native) {
  std::string win = "Z:" + native;
  std::replace(win.begin(), win.end(), '/', '\\');
  return win;
}
