// The fixed-capacity text of the launcher. Plain loops rather than the C library: the same
// code runs in the stub and natively, and no call here can fail. Tests: launcher_logic_test.cpp.
#include "launcher/text.h"

#include "format/package_format.h"

// Edits a zero-terminated text held inside the object, with its length kept beside it. Assign, the
// forms of Append and Prepend all end in AppendN, the one place that checks the capacity. After
// each edit a 0 stands at data_[length_], which c_str and the comparisons rely on.
Text& Text::Assign(const char* text) {
  length_ = 0;
  data_[0] = 0;
  return Append(text);
}

Text& Text::Append(const char* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return AppendN(text, n);
}

Text& Text::AppendN(const char* text, uint32_t n) {
  // Compares with the room left instead of adding, so a huge n cannot wrap round. With 8190
  // characters held and n = 5, one is copied.
  if (n > Capacity - length_) n = Capacity - length_;
  for (uint32_t i = 0; i < n; ++i) data_[length_ + i] = text[i];
  length_ += n;
  data_[length_] = 0;
  return *this;
}

void Text::Truncate(uint32_t n) {
  if (n >= length_) return;
  length_ = n;
  data_[length_] = 0;
}

void Text::EraseAt(uint32_t i) {
  if (i >= length_) return;
  // The last round copies the terminating 0 from data_[length_].
  for (uint32_t j = i; j < length_; ++j) data_[j] = data_[j + 1];
  --length_;
}

void Text::EraseFront(uint32_t n) {
  if (n > length_) n = length_;
  // Runs to length_ inclusive so that the terminator moves too.
  for (uint32_t j = n; j <= length_; ++j) data_[j - n] = data_[j];
  length_ -= n;
}

void Text::Prepend(const char* text) {
  // When both do not fit, the end of the old text is lost, not the new front.
  Text joined(text);
  joined.Append(*this);
  *this = joined;
}

int32_t Text::Find(char c) const {
  for (uint32_t i = 0; i < length_; ++i)
    if (data_[i] == c) return static_cast<int32_t>(i);
  return -1;
}

int32_t Text::LastSeparator() const {
  for (uint32_t i = length_; i > 0; --i)
    if (data_[i - 1] == '\\' || data_[i - 1] == ':') return static_cast<int32_t>(i - 1);
  return -1;
}

bool Text::StartsWith(const char* prefix) const {
  for (uint32_t i = 0; prefix[i] != 0; ++i)
    if (i >= length_ || data_[i] != prefix[i]) return false;
  return true;
}

bool Text::operator==(const char* other) const {
  uint32_t i = 0;
  for (; i < length_; ++i)
    if (data_[i] != other[i]) return false;
  // "ab" against "abc" passes the loop and fails here.
  return other[i] == 0;
}

Text Trimmed(const Text& text) {
  const TextSpan span = TrimmedSpan(text.c_str(), text.Length());
  Text result;
  result.AppendN(text.c_str() + span.first, span.end - span.first);
  return result;
}

Text UpperCased(const Text& text) {
  Text result;
  for (uint32_t i = 0; i < text.Length(); ++i) result.Append(UpperCasedChar(text[i]));
  return result;
}
