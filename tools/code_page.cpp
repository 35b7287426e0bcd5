// UTF-8 to and from the ANSI code pages through the system's conversions (tools/host.h), one
// character at a time, so that a character that does not convert can be named.
// Tests: tests/unit/pack_make_test.cpp.
#include "tools/code_page.h"

#include "tools/host.h"

#include <cstdio>

namespace {

// Expects a sequence of two to four bytes that Utf8SequenceLength has accepted. The shift leaves
// the lead byte's value bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 82 AC
// thus gives 0x2, then 0x82, then 0x20AC, shown as "U+20AC".
std::string CodePointOf(const std::string& sequence) {
  unsigned value = static_cast<unsigned char>(sequence[0]) & (0xFF >> (sequence.size() + 1));
  for (size_t i = 1; i < sequence.size(); ++i)
    value = value << 6 | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  char text[12];
  std::snprintf(text, sizeof text, "U+%04X", value);
  return text;
}

struct NamedCodePage {
  int codePage;
  const char* script;
};
// The same ten pages that ParseCodePage accepts; a page added to only one of the two is either
// never suggested or suggested but refused.
constexpr NamedCodePage CodePages[] = {
    {1250, "Central European"}, {1251, "Cyrillic"}, {1252, "Western European"},
    {1253, "Greek"},            {1254, "Turkish"},  {1255, "Hebrew"},
    {1256, "Arabic"},           {1257, "Baltic"},   {1258, "Vietnamese"},
    {874, "Thai"},
};

// True when every character of `utf8` converts into the code page.
bool Holds(const std::string& utf8, int codePage) {
  for (size_t at = 0; at < utf8.size();) {
    size_t length = Utf8SequenceLength(utf8, at);
    std::string converted;
    // ASCII is taken as it is, without a conversion call; a malformed sequence counts as not held.
    if (length == 0 || (length > 1 && !CharacterToCodePage(utf8.substr(at, length), codePage,
                                                           converted)))
      return false;
    at += length;
  }
  return true;
}

// Where the whole text fits instead: "; it fits --codepage 1253 (Greek)".
std::string CodePagesThatHold(const std::string& utf8) {
  std::string fits;
  for (const NamedCodePage& page : CodePages)
    if (Holds(utf8, page.codePage))
      fits += std::string(fits.empty() ? "" : ", ") + "--codepage " +
              std::to_string(page.codePage) + " (" + page.script + ")";
  return fits.empty() ? "; no single-byte code page holds the whole text" : "; it fits " + fits;
}

}  // namespace

// Returns 0 for a malformed sequence. Bytes past the end read as 0, which is no continuation byte,
// so a sequence cut off by the end of the text also gives 0. Callers keep `at` inside the text,
// since at its end the result would be 1.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  unsigned lead = byte(at);
  // Leads C0 and C1 are left out because they could only start overlong forms of ASCII.
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF.
  unsigned second = byte(at + 1);
  // The second byte alone settles these cases: ED A0 80, for example, would be the surrogate
  // U+D800.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

bool ParseCodePage(const std::string& text, int& codePage) {
  // The limit of four digits also keeps std::stoi from throwing on a huge number. `codePage` is
  // overwritten even when the number is then refused.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  codePage = std::stoi(text);
  return codePage == 874 || (codePage >= 1250 && codePage <= 1258);
}

// On failure `out` keeps what was converted before the bad character, and `error` is a predicate
// for the caller to put after a subject. `error` is left untouched on success.
bool ToCodePage(const std::string& utf8, int codePage, std::string& out, std::string& error) {
  out.clear();
  for (size_t at = 0; at < utf8.size();) {
    size_t length = Utf8SequenceLength(utf8, at);
    if (length == 0) {
      error = "is not UTF-8";
      return false;
    }
    std::string character = utf8.substr(at, length);
    std::string converted;
    if (length == 1) {
      converted = character;
    } else if (!CharacterToCodePage(character, codePage, converted)) {
      error = "holds \"" + character + "\" (" + CodePointOf(character) + "), which code page " +
              std::to_string(codePage) + " cannot hold" + CodePagesThatHold(utf8);
      return false;
    }
    out += converted;
    at += length;
  }
  return true;
}

// Has no failure result: a byte the page does not define becomes the code point of the same value,
// so an unconvertible 0x81 turns into C2 81.
std::string FromCodePage(const std::string& bytes, int codePage) {
  std::string utf8;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    std::string converted;
    if (byte < 0x80)
      utf8 += c;
    else if (ByteFromCodePage(c, codePage, converted))
      utf8 += converted;
    else
      utf8 += {static_cast<char>(0xC0 | byte >> 6), static_cast<char>(0x80 | (byte & 0x3F))};
  }
  return utf8;
}

// Appends the shortest form and does not check the range, so the caller passes a valid code point.
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(char32_t value, std::string& out) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | value >> 6);
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | value >> 12);
    out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | value >> 18);
    out += static_cast<char>(0x80 | (value >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}
