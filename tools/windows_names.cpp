// Names as Windows sees them. Tests: tests/unit/pack_make_test.cpp.
#include "tools/windows_names.h"

#include "tools/code_page.h"
#include "tools/host.h"

#include <cstring>

namespace {

// The code point of the UTF-8 sequence at `at` and its length; length 0 when it is none.
char32_t DecodeAt(const std::string& text, size_t at, size_t& length) {
  length = Utf8SequenceLength(text, at);
  if (length == 0) return 0;
  auto lead = static_cast<unsigned char>(text[at]);
  char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return value;
}

// Upper case as NTFS compares names: one character for one, past ASCII too (é and É are one
// name), from the system's Unicode tables.
char32_t UpperCased(char32_t value) {
  if (value < 0x80) return value >= 'a' && value <= 'z' ? value - 32 : value;
  char32_t upper = UnicodeUpperCase(value);
  // A mapping that leaves the Basic Multilingual Plane is none Windows makes.
  return upper > 0xFFFF && value <= 0xFFFF ? value : upper;
}

}  // namespace

std::string WindowsNameKey(const std::string& name) {
  std::string key;
  auto endPart = [&key] {
    while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  };
  for (size_t at = 0; at < name.size();) {
    char c = name[at];
    size_t length = 0;
    char32_t value = DecodeAt(name, at, length);
    if (c == '/' || c == '\\') {
      endPart();
      key += '\\';
    } else if (length == 0) {
      key += c;  // a byte that is no UTF-8 stays as it is
    } else {
      AppendUtf8(UpperCased(value), key);
    }
    at += length == 0 ? 1 : length;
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
