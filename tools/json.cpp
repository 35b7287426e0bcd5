// JSON strings. Tests: tests/unit/pack_list_extract_test.cpp.
#include "tools/json.h"

#include "tools/code_page.h"
#include "tools/messages.h"

#include <cstdio>

// Walks the text one UTF-8 sequence at a time and appends each to the quoted result, escaped where
// it must be. A byte that belongs to no valid sequence is stepped over alone, so every round moves
// on by at least one byte.
std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t at = 0; at < text.size();) {
    auto code = static_cast<unsigned char>(text[at]);
    size_t length = Utf8SequenceLength(text, at);
    char escaped[12];
    if (code == '"' || code == '\\') {
      json += '\\';
      json += text[at];
    } else if (code < 0x20 || code == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", code);
      json += escaped;
    } else if (length == 0) {
      // Two backslashes reach the document, so a parser gives back the byte FF as the text \xFF.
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
