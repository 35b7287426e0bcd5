// Names as Windows sees them. Tests: tests/unit/pack_make_test.cpp.
#include "tools/windows_names.h"

#include "format/package_format.h"

#include <cstring>

std::string WindowsNameKey(const std::string& name) {
  std::string key;
  auto endPart = [&key] {
    while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      endPart();
      key += '\\';
    } else {
      key += UpperCasedChar(c);
    }
  }
  endPart();
  return key;
}

char ForbiddenCharacterIn(const std::string& name) {
  for (char c : name) {
    auto code = static_cast<unsigned char>(c);
    if ((code >= 1 && code < 32) || std::strchr("*?<>|\"", c) != nullptr) return c;
  }
  return 0;
}
