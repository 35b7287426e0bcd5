// What the stub makes of entry names. Tests: tests/unit/pack_*.cpp.
#include "tools/stub_names.h"

#include "archive/entry_path.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "tools/code_page.h"
#include "tools/messages.h"

#include <algorithm>
#include <cstdio>

namespace {

bool IsValidUtf8(const char* text) {
  WCHAR decoded[Utf8NameSize];
  return DecodeUtf8(text, decoded, Utf8NameSize) >= 0;
}

// A UTF-8 name for the terminal: each byte of a name that is not UTF-8 past ASCII as \xHH.
std::string Escaped(const char* name) {
  std::string shown;
  for (const char* c = name; *c != 0; ++c) {
    auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x80) {
      shown += *c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
}

// The name the engine gets: the UTF-8 name as given, or Name read as Windows-1252.
std::string Utf8NameOf(const ZipSearchRec& rec) {
  return rec.Utf8Name[0] != '\0' ? std::string(rec.Utf8Name) : FromCodePage(rec.Name, DefaultCodePage);
}

bool IsFile(const WCHAR* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The engine's look at a name it finds taken, as the stub's run takes it: a link to nothing is
// refused, since the creation would follow it. The walk has put every link it sees aside.
bool LinkToNothing = false;
bool RefuseLinkToNothing(const WCHAR* target) {
  LinkToNothing = IsTakenByLinkToNothing(target);
  return !LinkToNothing;
}

}  // namespace

LocalNames::LocalNames(const std::string& archivePath)
    : file_(CreateFileA(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

LocalNames::~LocalNames() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

void LocalNames::Take(ZipSearchRec& rec) const { ZipLocalUtf8Name(file_, rec); }

std::string ShownName(const ZipSearchRec& rec) {
  if (rec.Utf8Name[0] == '\0') return FromCodePage(rec.Name, DefaultCodePage);
  return IsValidUtf8(rec.Utf8Name) ? std::string(rec.Utf8Name) : Escaped(rec.Utf8Name);
}

bool DependsOnCodePage(const ZipSearchRec& rec) {
  if (rec.Utf8Name[0] != '\0') return false;
  for (const char* c = rec.Name; *c != 0; ++c)
    if (static_cast<unsigned char>(*c) >= 0x80) return true;
  return false;
}

int32_t Utf16Length(const std::string& utf8) {
  std::vector<WCHAR> units(utf8.size() + 1);
  int32_t length = DecodeUtf8(utf8.c_str(), units.data(), static_cast<int32_t>(units.size()));
  return length < 0 ? -1 : length;
}

std::vector<std::string> CodePageWarnings(const std::string& archivePath) {
  std::vector<std::string> warnings;
  ZipSearchRec rec;
  uint16_t count = 0;
  std::string archive = EngineName(archivePath);
  LocalNames locals(archive);
  for (ZipWalkResult code = ZipFindFirst(archive.c_str(), rec, count);
       code == EntryReported; code = ZipFindNext(rec)) {
    locals.Take(rec);
    if (DependsOnCodePage(rec))
      warnings.push_back("entry '" + Printable(ShownName(rec)) +
                         "': a name past ASCII without flag bit 11 or a Unicode Path field; "
                         "Windows shows it in the user's code page (here as Windows-1252)");
  }
  ZipFindClose(rec);
  return warnings;
}

namespace {

// The parts of a name (backslashes) that stand for folders: all but the file's own name, or all
// for a folder entry; empty parts and "." name the folder they stand in.
std::vector<std::string> FolderParts(const std::string& name, bool folderEntry,
                                     std::string& fileName) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t cut; (cut = name.find('\\', start)) != std::string::npos; start = cut + 1)
    parts.push_back(name.substr(start, cut - start));
  fileName = name.substr(start);
  if (folderEntry && !fileName.empty()) parts.push_back(fileName);
  if (folderEntry) fileName.clear();
  parts.erase(std::remove_if(parts.begin(), parts.end(),
                             [](const std::string& p) { return p.empty() || p == "."; }),
              parts.end());
  return parts;
}

// Opens the entry's folders one by one from `top`, making the missing ones and never passing
// through a link, so that a link placed in the folder cannot send the entry elsewhere. Every
// folder of the way stays open in `chain`, its last the entry's folder. False: with `refusal`
// set for a link, empty for a failure the engine would meet as well.
bool OpenEntryFolder(const CheckedFolder& top, const std::vector<std::string>& parts,
                     std::vector<CheckedFolder>& chain, std::string& refusal) {
  std::string walked;
  for (const std::string& part : parts) {
    walked += (walked.empty() ? "" : "\\") + part;
    const CheckedFolder& folder = chain.empty() ? top : chain.back();
    CheckedFolder next;
    bool isLink = false;
    if (!folder.OpenChild(part, next, isLink)) {
      if (isLink)
        refusal = "refused, " + Printable(walked) + " is a symbolic link; the entry would land "
                  "outside the folder";
      return false;
    }
    chain.push_back(std::move(next));
  }
  return true;
}

}  // namespace

int32_t ExtractAsTheStub(const std::string& archive, const std::string& folder,
                         const CheckedFolder& top, const ZipSearchRec& rec, std::string& refusal) {
  bool utf8 = rec.Utf8Name[0] != '\0';
  const char* checked = utf8 ? rec.Utf8Name : rec.Name;
  if (!IsSafeEntryName(checked)) {
    refusal = "refused, the name is absolute, names a drive or climbs out with ..";
    return WriteError;
  }
  if (utf8 && !IsValidUtf8(rec.Utf8Name)) {
    refusal = "refused, the name is marked as UTF-8 but is not UTF-8";
    return WriteError;
  }
  // The stub's limit counts bytes of a code-page name and UTF-16 units of a UTF-8 one; a
  // Windows-1252 byte is one unit, so the name in UTF-16 meets the same limit.
  WCHAR wideFolder[EntryPathSize];
  WCHAR target[EntryPathSize];
  std::string name = Utf8NameOf(rec);
  if (DecodeUtf8(folder.c_str(), wideFolder, EntryPathSize) < 0) {
    refusal = "refused, the folder's path is not UTF-8 or does not fit 259 characters";
    return WriteError;
  }
  if (!JoinEntryPathW(wideFolder, name.c_str(), rec.Attr, target)) {
    refusal = "refused, the path in the folder does not fit 259 characters";
    return WriteError;
  }
  // The engine works in the entry's own folder, opened here without following a link, and
  // gets the file's name alone (a folder entry: the folder itself).
  std::string fileName;
  bool folderEntry = (rec.Attr & FILE_ATTRIBUTE_DIRECTORY) || name.empty() || name.back() == '\\';
  std::vector<CheckedFolder> chain;
  if (!top.IsOpen() ||
      !OpenEntryFolder(top, FolderParts(name, folderEntry, fileName), chain, refusal))
    return WriteError;
  const CheckedFolder& leaf = chain.empty() ? top : chain.back();
  // A link in the file's own place is replaced by the whole entry, never written through: the
  // engine writes a new name beside it, which then takes the link's name.
  bool link = !fileName.empty() && leaf.IsLink(fileName);
  std::string written = link ? leaf.UnusedName() : fileName;
  WCHAR relative[EntryPathSize] = {'.', '\\', 0};
  if (!leaf.Enter() ||
      (!fileName.empty() &&
       (written.empty() || DecodeUtf8(written.c_str(), relative, EntryPathSize) < 0)))
    return WriteError;
  // As the run does: clear read-only, hidden and system so that the file can be replaced.
  if (!link && !fileName.empty() && IsFile(relative)) SetFileAttributesW(relative, FILE_ATTRIBUTE_ARCHIVE);
  LinkToNothing = false;
  SetTakenTargetCheck(nullptr, RefuseLinkToNothing);
  int32_t result = ExtractEntryW(archive.c_str(), relative, rec.Attr, rec.LocalHeaderOffset, nullptr, 0);
  SetTakenTargetCheck(nullptr, nullptr);
  if (LinkToNothing)
    refusal = "refused, " + Printable(fileName) + " is a symbolic link to nothing; the entry "
              "would be written through it";
  if (result == Ok && link && !leaf.RenameInside(written, fileName)) result = WriteError;
  return result;
}
