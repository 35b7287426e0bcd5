// The entry-name check and the path join declared in entry_path.h.
// Tests: tests/unit/reader_entry_path_test.cpp.
#include "archive/entry_path.h"

#include <cstring>

namespace {

// A part made only of dots and spaces with two or more dots: Windows drops trailing dots and
// spaces from a path part, so such a part can stand for "..".
bool ClimbsUp(const char* part, size_t length) {
  size_t dots = 0;
  for (size_t i = 0; i < length; ++i) {
    if (part[i] == '.')
      ++dots;
    else if (part[i] != ' ')
      return false;
  }
  return dots >= 2;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(const char* part, const char* upper) {
  return Upper(part[0]) == upper[0] && Upper(part[1]) == upper[1] && Upper(part[2]) == upper[2];
}

// The device number behind COM or LPT: a digit 1 to 9 or a superscript 1, 2 or 3.
bool IsDeviceNumber(const char* number, size_t length) {
  if (length == 2 && static_cast<unsigned char>(number[0]) == 0xC2) {  // UTF-8: C2 B9, C2 B2 ...
    ++number;
    --length;
  }
  if (length != 1) return false;
  unsigned char c = static_cast<unsigned char>(number[0]);
  return (c >= '1' && c <= '9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

}  // namespace

bool IsDeviceName(const char* part, size_t length) {
  // The name as Windows reads it: up to the first dot, trailing spaces dropped.
  size_t base = 0;
  while (base < length && part[base] != '.') ++base;
  while (base > 0 && part[base - 1] == ' ') --base;
  if (base < 3) return false;
  if (base == 3)
    return SameLetters(part, "CON") || SameLetters(part, "PRN") || SameLetters(part, "AUX") ||
           SameLetters(part, "NUL");
  return (SameLetters(part, "COM") || SameLetters(part, "LPT")) && IsDeviceNumber(part + 3, base - 3);
}

EntryNameFault EntryNameFaultOf(const char* name) {
  if (name[0] == '\0') return EntryNameFault::Empty;
  if (name[0] == '\\') return EntryNameFault::Absolute;
  if (std::strchr(name, ':') != nullptr) return EntryNameFault::Colon;
  const char* part = name;
  for (;;) {
    const char* end = std::strchr(part, '\\');
    size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
    if (ClimbsUp(part, length)) return EntryNameFault::ClimbsUp;
    if (IsDeviceName(part, length)) return EntryNameFault::Device;
    if (!end) return EntryNameFault::None;
    part = end + 1;
  }
}

bool JoinEntryPath(const char* folder, const char* name, uint16_t attributes,
                   char (&out)[EntryPathSize]) {
  out[0] = '\0';
  size_t folderLength = std::strlen(folder);
  size_t nameLength = std::strlen(name);
  bool addBackslash = folderLength > 0 && folder[folderLength - 1] != '\\';
  bool engineAppends = (attributes & 0x10) && (nameLength == 0 || name[nameLength - 1] != '\\');
  size_t length = folderLength + (addBackslash ? 1 : 0) + nameLength;
  if (length + (engineAppends ? 1 : 0) > EntryPathSize - 1) return false;
  std::memcpy(out, folder, folderLength);
  if (addBackslash) out[folderLength] = '\\';
  std::memcpy(out + folderLength + (addBackslash ? 1 : 0), name, nameLength + 1);
  return true;
}

int32_t DecodeUtf8(const char* text, WCHAR* out, int32_t capacity) {
  int32_t n = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  while (*p != 0) {
    uint32_t c = *p++;
    int more = 0;
    uint32_t least = 0;  // the smallest value of the sequence's length: below it, overlong
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      c &= 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      c &= 0x0F;
      least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      c &= 0x07;
      least = 0x10000;
    } else if (c >= 0x80) {
      return -1;  // a continuation byte without its lead, C0 and C1 (overlong), F5 and up
    }
    for (; more > 0; --more) {
      if ((*p & 0xC0) != 0x80) return -1;  // cut short (the terminator too)
      c = c << 6 | (*p++ & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    int32_t units = c >= 0x10000 ? 2 : 1;
    if (n + units >= capacity) return -2;
    if (units == 2) {
      out[n++] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = static_cast<WCHAR>(c);
    }
  }
  if (n >= capacity) return -2;
  out[n] = 0;
  return n;
}

bool JoinEntryPathW(const WCHAR* folder, const char* utf8Name, uint16_t attributes,
                    WCHAR (&out)[EntryPathSize]) {
  size_t folderLength = 0;
  while (folder[folderLength] != 0) ++folderLength;
  bool addBackslash = folderLength > 0 && folder[folderLength - 1] != '\\';
  size_t start = folderLength + (addBackslash ? 1 : 0);
  int32_t nameLength = start < EntryPathSize
                           ? DecodeUtf8(utf8Name, out + start, static_cast<int32_t>(EntryPathSize - start))
                           : -2;
  bool engineAppends = (attributes & 0x10) && (nameLength <= 0 || out[start + nameLength - 1] != '\\');
  if (nameLength < 0 || start + nameLength + (engineAppends ? 1 : 0) > EntryPathSize - 1) {
    out[0] = 0;
    return false;
  }
  for (size_t i = 0; i < folderLength; ++i) out[i] = folder[i];
  if (addBackslash) out[folderLength] = '\\';
  return true;
}
