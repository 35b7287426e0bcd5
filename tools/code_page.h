// Texts between UTF-8 (the packer's command line and terminal) and the single-byte ANSI code
// pages that the stub's settings and the entry names without a UTF-8 marking are read in on
// Windows. The conversions are the system's (iconv on Linux, the code-page calls on Windows), and
// the packer's output goes to the console through tools/host.h's Print, which on Windows puts it
// in the console's code page. Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include <cstddef>
#include <string>

// The code page of a Western-European Windows, the packer's default.
constexpr int DefaultCodePage = 1252;

// The length of the UTF-8 sequence that starts at `at` in `text`, or 0 when it is none (a cut
// or stray sequence, an overlong form, a surrogate, a value past U+10FFFF).
[[nodiscard]] size_t Utf8SequenceLength(const std::string& text, size_t at);
// Appends the UTF-8 form of the character `value` (at most U+10FFFF) to `out`.
void AppendUtf8(char32_t value, std::string& out);

// The code page a --codepage value names; false unless it is one of the single-byte ANSI code
// pages of Windows: 874 and 1250 to 1258.
[[nodiscard]] bool ParseCodePage(const std::string& text, int& codePage);

// `utf8` in the code page. False, with `error` naming the first character the code page
// cannot hold (or saying that the text is not UTF-8).
[[nodiscard]] bool ToCodePage(const std::string& utf8, int codePage, std::string& out,
                              std::string& error);

// The code page's bytes in UTF-8. A byte the code page leaves undefined stands for the
// character of its own value (0x81 is U+0081), as Windows reads it.
[[nodiscard]] std::string FromCodePage(const std::string& bytes, int codePage);
