// Names as Windows sees them, for the packer's checks of entry names and settings.
// Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include <string>

// The form in which Windows compares a path: slashes as backslashes, the ASCII letters
// upper-cased, and every part without its trailing dots and spaces (Windows drops them).
[[nodiscard]] std::string WindowsNameKey(const std::string& name);

// The first character that no Windows file name may hold (control bytes 1-31 and * ? < > | "),
// or 0 when there is none. Colons and backslashes are the path's own business.
[[nodiscard]] char ForbiddenCharacterIn(const std::string& name);
