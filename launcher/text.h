// A fixed-capacity 8-bit text for the launcher: the stub has no heap strings (no exceptions,
// no libstdc++ string), so every text of a stage lives in one of these. The capacity holds the
// longest text the stages form (a 4096-character argument joined with the Windows folder and
// a few fixed names); an append beyond it is cut, never overrun. Tests: tests/unit/launcher_*.cpp.
#pragma once

#include <cstdint>

class Text {
 public:
  static constexpr uint32_t Capacity = 8191;

  Text() { data_[0] = 0; }
  Text(const char* text) { Assign(text); }  // implicit: literals stand where texts go

  [[nodiscard]] const char* c_str() const { return data_; }
  [[nodiscard]] uint32_t Length() const { return length_; }
  [[nodiscard]] bool Empty() const { return length_ == 0; }
  [[nodiscard]] char operator[](uint32_t i) const { return data_[i]; }
  // The last character, or 0 for the empty text.
  [[nodiscard]] char Last() const { return length_ == 0 ? 0 : data_[length_ - 1]; }

  Text& Assign(const char* text);
  Text& Append(const char* text);
  Text& Append(const Text& text) { return AppendN(text.data_, text.length_); }
  Text& Append(char c) { return AppendN(&c, 1); }
  Text& AppendN(const char* text, uint32_t n);
  // Keeps the first n characters (all when n is larger).
  void Truncate(uint32_t n);
  // Removes the character at index i (nothing when i is past the end).
  void EraseAt(uint32_t i);
  // Removes the first n characters (all when n is larger).
  void EraseFront(uint32_t n);
  // Inserts `text` in front.
  void Prepend(const char* text);

  // Index of the first c, or -1.
  [[nodiscard]] int32_t Find(char c) const;
  // Index of the last backslash or colon, or -1: where a path's file name begins.
  [[nodiscard]] int32_t LastSeparator() const;
  [[nodiscard]] bool StartsWith(const char* prefix) const;
  [[nodiscard]] bool operator==(const char* other) const;
  [[nodiscard]] bool operator==(const Text& other) const { return *this == other.data_; }

 private:
  uint32_t length_ = 0;
  char data_[Capacity + 1];
};

// Removes every character of code 32 or less from both ends.
[[nodiscard]] Text Trimmed(const Text& text);
// Changes a to z only; every other byte stays.
[[nodiscard]] Text UpperCased(const Text& text);
