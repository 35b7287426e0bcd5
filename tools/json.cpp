// JSON strings. Tests: tests/unit/pack_json_test.cpp.
#include "tools/json.h"

#include "tools/messages.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
size_t Utf8Length(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  unsigned lead = byte(0);
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  unsigned second = byte(1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t at = 0; at < text.size();) {
    auto code = static_cast<unsigned char>(text[at]);
    size_t length = Utf8Length(text, at);
    char escaped[12];
    if (code == '"' || code == '\\') {
      json += '\\';
      json += text[at];
    } else if (code < 0x20 || code == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
      json += escaped;
    } else if (length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\\\x%02X", code);
      json += escaped;
      length = 1;
    } else {
      std::string character = text.substr(at, length);
      // Printable escapes exactly the bidirectional controls among the characters past ASCII.
      std::string shown = length > 1 ? Printable(character) : character;
      json += shown == character ? character : "\\u" + shown.substr(2);
    }
    at += length == 0 ? 1 : length;
  }
  return json + "\"";
}
