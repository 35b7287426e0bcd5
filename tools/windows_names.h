// Names as Windows sees them, for the packer's checks of entry names and settings.
// Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include <string>

// The form in which Windows compares a path given in UTF-8: slashes as backslashes, the letters
// upper-cased (past ASCII too, as NTFS folds them), and every part without its trailing dots
// and spaces (Windows drops them). Bytes that are not UTF-8 stay as they are.
[[nodiscard]] std::string WindowsNameKey(const std::string& name);

// The first character that no Windows file name may hold (control bytes 1-31 and * ? < > | "),
// or 0 when there is none. Colons and backslashes are the path's own business.
[[nodiscard]] char ForbiddenCharacterIn(const std::string& name);
