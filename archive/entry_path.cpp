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

}  // namespace

bool IsSafeEntryName(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '\\') return false;
  if (std::strchr(name, ':') != nullptr) return false;
  const char* part = name;
  for (;;) {
    const char* end = std::strchr(part, '\\');
    size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
    if (ClimbsUp(part, length)) return false;
    if (!end) return true;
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
