// The archive check: the archive is read with its own structures (end record, central
// directory, local headers) and every entry is held against what the stub can extract, so a
// package author hears of a problem here and not from a user's message box.
// Tests: tests/unit/pack_make_test.cpp.
#include "tools/archive_check.h"

#include "archive/entry_path.h"
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "engine/zip_format.h"
#include "tools/code_page.h"
#include "tools/host.h"
#include "tools/messages.h"
#include "tools/stub_names.h"
#include "tools/windows_names.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = std::filesystem;
namespace central = zipformat::central;
namespace local = zipformat::local;
namespace end = zipformat::end;
namespace zip64end = zipformat::zip64end;
namespace zip64locator = zipformat::zip64locator;

namespace {

constexpr uint16_t Zip64ExtraId = 0x0001;
constexpr uint32_t LongestComment = 65535;
constexpr uint64_t LargestArchive = 0x7FFFFFFF;  // offsets and sizes are 32-bit signed
constexpr size_t LongestName = 259;

bool ReadAt(std::ifstream& in, uint64_t offset, size_t n, std::vector<uint8_t>& out) {
  out.resize(n);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

// A name as the stub's reader gives it: slashes turned into backslashes.
std::string StubName(const std::string& raw) {
  std::string name = raw;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string WhyUnsafe(const std::string& name) {
  switch (EntryNameFaultOf(name.c_str())) {
    case EntryNameFault::Empty: return "empty name";
    case EntryNameFault::Absolute: return "absolute name";
    case EntryNameFault::Colon: return "drive in the name";
    case EntryNameFault::Device: return "device name in the name";
    default: return "'..' part in the name";
  }
}

bool HasZip64Extra(const uint8_t* extra, size_t length) {
  for (size_t at = 0; at + 4 <= length;) {
    if (Get16(extra + at) == Zip64ExtraId) return true;
    at += 4 + Get16(extra + at + 2);
  }
  return false;
}

// An entry's name in messages: the header's own, or the Unicode Path field's that the stub
// takes instead.
std::string ShownEntryName(const uint8_t* h, const std::string& raw, const StubEntry& stub) {
  bool fromField = stub.utf8 && !(Get16(h + central::Flags) & zipformat::FlagUtf8);
  return Printable(fromField ? stub.name : raw);
}

// One central header's problems; `stub` is the name the stub will write.
void CheckEntry(const uint8_t* h, const std::string& raw, const StubEntry& stub,
                std::vector<std::string>& problems) {
  std::string label = "entry '" + ShownEntryName(h, raw, stub) + "': ";
  uint16_t flags = Get16(h + central::Flags);
  uint16_t method = Get16(h + central::Method);
  uint32_t packed = Get32(h + central::CompressedSize);
  uint32_t size = Get32(h + central::UncompressedSize);
  if ((SupportedMethods() >> std::min<uint16_t>(method, 31) & 1) == 0 || method > 31)
    problems.push_back(label + "method " + std::to_string(method) +
                       " (the stub extracts methods 0-6 and 8)");
  if (flags & zipformat::FlagEncrypted) problems.push_back(label + "encrypted");
  if (packed == 0xFFFFFFFF || size == 0xFFFFFFFF ||
      Get32(h + central::LocalHeaderOffset) == 0xFFFFFFFF ||
      HasZip64Extra(h + central::Size + Get16(h + central::NameLength),
                    Get16(h + central::ExtraLength)))
    problems.push_back(label + "ZIP64");
  else if (packed > LargestArchive || size > LargestArchive)
    problems.push_back(label + "2 GiB or more");
  // A UTF-8 name is measured in UTF-16 units, as the stub writes it.
  int32_t units = stub.utf8 ? Utf16Length(stub.name) : -2;
  if (units == -1)
    problems.push_back(label + (flags & zipformat::FlagUtf8
                                    ? "name marked as UTF-8 (flag bit 11) that is not UTF-8"
                                    : "Unicode Path field that is not UTF-8"));
  else if (units > static_cast<int32_t>(LongestName))
    problems.push_back(label + "name of " + std::to_string(units) + " UTF-16 units (at most 259)");
  else if (units == -2 && raw.size() > LongestName)
    problems.push_back(label + "name of " + std::to_string(raw.size()) + " bytes (at most 259)");
  else if (raw.find('\0') != std::string::npos)
    problems.push_back(label + "name holds a NUL byte");
  else if (!IsSafeEntryName(stub.name.c_str()))
    problems.push_back(label + WhyUnsafe(stub.name));
}

// The UTF-8 name a header gives besides its raw one: the raw name under flag bit 11, else a
// Unicode Path field (0x7075, version 1) made for that raw name; false when it gives none.
bool Utf8FormOf(uint16_t flags, const std::string& raw, const uint8_t* extra, size_t length,
                std::string& utf8) {
  constexpr uint16_t UnicodePathId = 0x7075;
  if (flags & zipformat::FlagUtf8) {
    utf8 = raw;
    return true;
  }
  for (size_t at = 0; at + 4 <= length;) {
    size_t size = Get16(extra + at + 2);
    const uint8_t* data = extra + at + 4;
    if (at + 4 + size > length) return false;
    if (Get16(extra + at) == UnicodePathId && size >= 5 && data[0] == 1 &&
        Get32(data + 1) == Crc32Of(reinterpret_cast<const uint8_t*>(raw.data()),
                                   static_cast<uint32_t>(raw.size()))) {
      utf8.assign(reinterpret_cast<const char*>(data + 5), size - 5);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One header's name: its raw bytes and its UTF-8 form, when it has one.
struct HeaderName {
  std::string raw;
  bool hasUtf8 = false;
  std::string utf8;
};

// Whether two headers' names stand for different names. Where both give a UTF-8 form, those
// decide; an ASCII raw name reads the same in every code page, so it holds against a UTF-8
// form; otherwise the raw bytes decide.
bool NamesDiffer(HeaderName a, HeaderName b) {
  for (HeaderName* n : {&a, &b}) {
    std::replace(n->raw.begin(), n->raw.end(), '\\', '/');
    std::replace(n->utf8.begin(), n->utf8.end(), '\\', '/');
  }
  if (a.hasUtf8 && b.hasUtf8) return a.utf8 != b.utf8;
  if (a.hasUtf8 && IsAscii(b.raw)) return a.utf8 != b.raw;
  if (b.hasUtf8 && IsAscii(a.raw)) return b.utf8 != a.raw;
  return a.raw != b.raw;
}

// Where an entry's bytes lie: from its local header to the end of its compressed data. Kept
// small (one for each entry of the directory, whose bytes hold the names).
struct DataRange {
  uint64_t first;
  uint64_t end;
  const uint8_t* header;  // the entry's central header
};

std::string RawNameOf(const uint8_t* h) {
  return std::string(reinterpret_cast<const char*>(h + central::Size), Get16(h + central::NameLength));
}

// The range of the entry whose central header is `h`, with its local header in `header`;
// false when no local header is there.
bool ReadDataRange(std::ifstream& in, const uint8_t* h, std::vector<uint8_t>& header,
                   DataRange& range) {
  uint32_t offset = Get32(h + central::LocalHeaderOffset);
  if (!ReadAt(in, offset, local::Size, header) || Get32(header.data()) != local::Signature)
    return false;
  uint64_t data = uint64_t{offset} + local::Size + Get16(header.data() + local::NameLength) +
                  Get16(header.data() + local::ExtraLength);
  range = {offset, data + Get32(h + central::CompressedSize), h};
  return true;
}

// The engine reads the local header, not the central one: it must be there, agree on the
// method, and for stored data carry the size, since the engine finds the end of stored data by
// that size alone (a data descriptor's size comes too late).
void CheckLocalHeader(std::ifstream& in, const uint8_t* h, const std::string& raw, bool shared,
                      std::vector<DataRange>& ranges, std::vector<std::string>& problems) {
  std::string label = "entry '" + Printable(raw) + "': ";
  std::vector<uint8_t> header, rest;
  DataRange range;
  if (!ReadDataRange(in, h, header, range)) {
    problems.push_back(label + "no local header at offset " +
                       std::to_string(Get32(h + central::LocalHeaderOffset)));
    return;
  }
  ranges.push_back(range);
  // Other tools take the local header's name: it must be the central one. A local header
  // that several entries share is their overlap, named as such.
  size_t nameLength = Get16(header.data() + local::NameLength);
  if (ReadAt(in, range.first + local::Size, nameLength + Get16(header.data() + local::ExtraLength), rest))
    header.insert(header.end(), rest.begin(), rest.end());
  if (!shared && header.size() >= local::Size + nameLength + Get16(header.data() + local::ExtraLength)) {
    HeaderName inCentral, inLocal;
    inCentral.raw = raw;
    inLocal.raw.assign(reinterpret_cast<const char*>(header.data() + local::Size), nameLength);
    inCentral.hasUtf8 = Utf8FormOf(Get16(h + central::Flags), raw,
                                   h + central::Size + Get16(h + central::NameLength),
                                   Get16(h + central::ExtraLength), inCentral.utf8);
    inLocal.hasUtf8 = Utf8FormOf(Get16(header.data() + local::Flags), inLocal.raw,
                                 header.data() + local::Size + nameLength,
                                 Get16(header.data() + local::ExtraLength), inLocal.utf8);
    if (NamesDiffer(inCentral, inLocal))
      problems.push_back("entry '" + Printable(inCentral.hasUtf8 ? inCentral.utf8 : raw) +
                         "': its local header names it '" +
                         Printable(inLocal.hasUtf8 ? inLocal.utf8 : inLocal.raw) +
                         "' (tools that read the local header would write another file)");
  }
  uint16_t method = Get16(header.data() + local::Method);
  uint16_t centralMethod = Get16(h + central::Method);
  if (method != centralMethod) {
    problems.push_back(label + "method " + std::to_string(method) + " in the local header, " +
                       std::to_string(centralMethod) + " in the central directory");
  } else if (method == 0 && (Get16(header.data() + local::Flags) & zipformat::FlagDescriptor) &&
             Get32(header.data() + local::CompressedSize) == 0 &&
             Get32(h + central::CompressedSize) != 0) {
    problems.push_back(label + "stored with a data descriptor and size 0 in its local header "
                               "(the stub needs the size there)");
  }
}

// The entries the stub's own directory walk reports, in order; the walk's failure code when it
// cannot start.
ZipWalkResult WalkEntries(const std::string& path, std::vector<StubEntry>& entries) {
  ZipSearchRec rec;
  uint16_t count = 0;
  std::string name = EngineName(path);
  ZipWalkResult code = ZipFindFirst(name.c_str(), rec, count);
  ZipWalkResult first = code;
  LocalNames locals(name);
  while (code == EntryReported) {
    locals.Take(rec);
    bool utf8 = rec.Utf8Name[0] != '\0';
    entries.push_back({utf8 ? rec.Utf8Name : rec.Name, rec.Attr, utf8});
    code = ZipFindNext(rec);
  }
  ZipFindClose(rec);
  return first == EntryReported ? WalkEnded : first;
}

// Data that overlap (many central entries on one local header extract the same bytes over
// and over: a small archive that fills a disk) or that reach into the central directory.
void CheckDataRanges(std::vector<DataRange>& ranges, uint64_t directoryAt,
                     std::vector<std::string>& problems) {
  // By offset, and in directory order where offsets are equal (the headers lie in that order).
  std::sort(ranges.begin(), ranges.end(), [](const DataRange& a, const DataRange& b) {
    return a.first != b.first ? a.first < b.first : a.header < b.header;
  });
  const DataRange* reach = nullptr;  // the range that reaches furthest so far
  for (const DataRange& range : ranges) {
    std::string label = "entry '" + Printable(RawNameOf(range.header)) + "': ";
    if (range.end > directoryAt)
      problems.push_back(label + "its data lie outside the archive's entries (they reach into "
                                 "the central directory or past the end)");
    if (reach != nullptr && range.first < reach->end)
      problems.push_back(label + "its data overlap those of entry '" +
                         Printable(RawNameOf(reach->header)) + "'");
    if (reach == nullptr || range.end > reach->end) reach = &range;
  }
}

bool IsFolderName(const std::string& name, const uint8_t* h) {
  constexpr uint16_t DosHost = 0;
  return (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
         (Get16(h + central::VersionMadeBy) >> 8 == DosHost &&
          (Get32(h + central::ExternalAttributes) & FILE_ATTRIBUTE_DIRECTORY));
}

// The name the stub writes, as Windows compares it: a name without a UTF-8 form reaches
// Windows as bytes of the user's code page, here Windows-1252.
std::string StubNameKey(const StubEntry& stub) {
  return WindowsNameKey(stub.utf8 ? stub.name : FromCodePage(stub.name, DefaultCodePage));
}

// Names that Windows cannot hold as they are: a character no file name may hold, two names
// that Windows sees as one (case, trailing dots and spaces), a file with the name of a folder,
// and Unix symbolic links (the stub would write the link's target as a file). Each test is on
// the name the stub writes.
void CheckNames(const std::vector<std::string>& rawNames, const std::vector<StubEntry>& stubs,
                const std::vector<const uint8_t*>& headers, std::vector<std::string>& problems) {
  constexpr uint16_t UnixHost = 3;
  constexpr uint32_t UnixTypeMask = 0170000, UnixSymlink = 0120000;
  auto shown = [&](size_t i) { return ShownEntryName(headers[i], rawNames[i], stubs[i]); };
  std::map<std::string, size_t> files, folders;  // Windows key -> the first such entry
  for (size_t i = 0; i < stubs.size(); ++i) {
    std::string key = StubNameKey(stubs[i]);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    for (size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1))
      folders.emplace(key.substr(0, cut), i);
    if (IsFolderName(stubs[i].name, headers[i])) folders.emplace(key, i);
  }
  for (size_t i = 0; i < stubs.size(); ++i) {
    const std::string& name = stubs[i].name;
    const uint8_t* h = headers[i];
    std::string label = "entry '" + shown(i) + "': ";
    if (char c = ForbiddenCharacterIn(name))
      problems.push_back(label + "holds \"" + Printable(std::string(1, c)) +
                         "\", which no Windows file name may hold");
    if (Get16(h + central::VersionMadeBy) >> 8 == UnixHost &&
        (Get32(h + central::ExternalAttributes) >> 16 & UnixTypeMask) == UnixSymlink)
      problems.push_back(label + "a Unix symbolic link (the stub would write a file that holds "
                                 "the link's target)");
    if (IsFolderName(name, h)) continue;
    std::string key = StubNameKey(stubs[i]);
    auto [first, added] = files.emplace(key, i);
    if (!added)
      problems.push_back(label + "Windows sees it as the same file as entry '" +
                         shown(first->second) + "'");
    auto folder = folders.find(key);
    if (folder != folders.end())
      problems.push_back(label + "a file with the name of a folder (entry '" +
                         shown(folder->second) + "')");
  }
}

// The end record and the central directory as the stub finds them, or the one problem that
// stops the check.
struct Directory {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
  uint16_t entryCount = 0;
  std::vector<const uint8_t*> headers;  // into `bytes`
};

std::string ReadDirectory(std::ifstream& in, uint64_t size, Directory& directory) {
  if (size > LargestArchive)
    return "archive of " + std::to_string(size) + " bytes (the stub reads less than 2 GiB)";
  // The stub takes the last end-record signature that leaves room for a whole record.
  std::vector<uint8_t> tail;
  uint64_t tailStart = size > end::Size + LongestComment ? size - end::Size - LongestComment : 0;
  if (size < uint64_t{end::Size} || !ReadAt(in, tailStart, size - tailStart, tail))
    return "not a ZIP archive";
  size_t candidate = tail.size() - end::Size + 1;
  while (candidate > 0 && Get32(tail.data() + candidate - 1) != end::Signature) --candidate;
  std::vector<uint8_t> start;
  if (candidate == 0)
    return ReadAt(in, 0, 4, start) && Get32(start.data()) == local::Signature
               ? "cut short: it starts as a ZIP archive but its end-of-central-directory record "
                 "is missing (the file is incomplete; copy it again)"
               : "no end-of-central-directory record: not a ZIP archive";
  const uint8_t* record = tail.data() + candidate - 1;
  uint64_t recordAt = tailStart + candidate - 1;
  if (Get16(record + end::DiskNumber) != 0 || Get16(record + end::DirectoryDisk) != 0)
    return "spans several disks (the stub reads single-file archives)";
  directory.entryCount = Get16(record + end::EntryCount);
  uint64_t directorySize = Get32(record + end::DirectorySize);
  directory.at = Get32(record + end::DirectoryOffset);
  std::vector<uint8_t> locator, zip64End;
  bool zip64 = recordAt >= zip64locator::Size &&
               ReadAt(in, recordAt - zip64locator::Size, zip64locator::Size, locator) &&
               Get32(locator.data()) == zip64locator::Signature;
  if (zip64 || directory.entryCount == 0xFFFF || directorySize == 0xFFFFFFFF ||
      directory.at == 0xFFFFFFFF) {
    // A ZIP64 writer counts past 65,535 entries in its own end record.
    const uint8_t* endAt = locator.data() + zip64locator::EndOffset;
    uint64_t zip64EndAt = zip64 ? uint64_t{Get32(endAt)} | uint64_t{Get32(endAt + 4)} << 32 : 0;
    if (zip64 && ReadAt(in, zip64EndAt, zip64end::Size, zip64End) &&
        Get32(zip64End.data()) == zip64end::Signature) {
      const uint8_t* count = zip64End.data() + zip64end::EntryCount;
      uint64_t entries = uint64_t{Get32(count)} | uint64_t{Get32(count + 4)} << 32;
      if (entries > 65535)
        return "holds " + std::to_string(entries) +
               " entries; the stub reads at most 65,535 (make a package of fewer files)";
    }
    return "ZIP64 archive (the stub reads classic archives only)";
  }
  if (directory.at > recordAt)
    return "the end record puts the central directory at offset " +
           std::to_string(directory.at) + ", behind the end record itself (at offset " +
           std::to_string(recordAt) + ")";
  if (directory.at + directorySize > recordAt ||
      !ReadAt(in, directory.at, directorySize, directory.bytes))
    return "cut short: the central directory (offset " + std::to_string(directory.at) + ", " +
           std::to_string(directorySize) + " bytes) runs past the end record at offset " +
           std::to_string(recordAt) + " (the file is smaller than its directory says)";
  const std::vector<uint8_t>& bytes = directory.bytes;
  for (size_t at = 0; at + central::Size <= bytes.size() &&
                      Get32(&bytes[at]) == central::Signature;) {
    const uint8_t* h = &bytes[at];
    size_t nameLength = Get16(h + central::NameLength);
    size_t next = at + central::Size + nameLength + Get16(h + central::ExtraLength) +
                  Get16(h + central::CommentLength);
    if (next > bytes.size()) break;
    directory.headers.push_back(h);
    at = next;
  }
  return "";
}

}  // namespace

std::vector<std::string> ArchiveProblems(const std::string& path) {
  std::error_code ec;
  uint64_t size = fs::file_size(NativePath(path), ec);
  std::ifstream in(NativePath(path), std::ios::binary);
  if (ec || !in) return {"cannot read " + path};
  Directory directory;
  std::string fatal = ReadDirectory(in, size, directory);
  if (!fatal.empty()) return {fatal};

  // The names the stub writes come from its own walk (a Unicode Path field of the central or
  // the local header); a walk that sees other entries is a problem of its own below.
  std::vector<std::string> names;
  for (const uint8_t* h : directory.headers) names.push_back(RawNameOf(h));
  std::vector<StubEntry> walked;
  ZipWalkResult code = WalkEntries(path, walked);
  std::vector<StubEntry> stubs = walked;
  if (stubs.size() != names.size()) {
    stubs.clear();
    for (size_t i = 0; i < names.size(); ++i)
      stubs.push_back({StubName(names[i]), directory.headers[i][central::ExternalAttributes], false});
  }
  std::vector<std::string> problems;
  std::vector<DataRange> ranges;
  std::map<uint32_t, int> users;  // local-header offset -> entries on it
  for (const uint8_t* h : directory.headers) ++users[Get32(h + central::LocalHeaderOffset)];
  for (size_t i = 0; i < directory.headers.size(); ++i) {
    const uint8_t* h = directory.headers[i];
    CheckEntry(h, names[i], stubs[i], problems);
    CheckLocalHeader(in, h, names[i], users[Get32(h + central::LocalHeaderOffset)] > 1,
                     ranges, problems);
  }
  CheckDataRanges(ranges, directory.at, problems);
  CheckNames(names, stubs, directory.headers, problems);
  if (names.size() != directory.entryCount)
    problems.push_back("the end record counts " + std::to_string(directory.entryCount) +
                       " entries, the central directory holds " +
                       std::to_string(names.size()));
  if (!problems.empty()) return problems;

  // The stub's own walk must see the same entries.
  if (code == WalkRefused) return {"no entries (the stub would show \"Error in Zip file structure!\")"};
  if (code == ArchiveUnreadable) return {"unreadable (the stub would show \"Error reading Zipfile!\")"};
  if (walked.size() != names.size())
    return {"the stub's directory walk sees " + std::to_string(walked.size()) + " of " +
            std::to_string(names.size()) + " entries"};
  return problems;
}

std::vector<std::string> DataProblems(const std::string& path, uint64_t* totalBytes) {
  std::error_code ec;
  uint64_t size = fs::file_size(NativePath(path), ec);
  std::ifstream in(NativePath(path), std::ios::binary);
  Directory directory;
  if (ec || !in || !ReadDirectory(in, size, directory).empty()) return {};
  std::vector<DataRange> ranges;
  ranges.reserve(directory.headers.size());
  std::vector<uint8_t> header;
  for (const uint8_t* h : directory.headers) {
    DataRange range;
    if (ReadDataRange(in, h, header, range)) ranges.push_back(range);
    if (totalBytes != nullptr) *totalBytes += Get32(h + central::UncompressedSize);
  }
  std::vector<std::string> problems;
  CheckDataRanges(ranges, directory.at, problems);
  return problems;
}

std::vector<StubEntry> StubEntries(const std::string& path) {
  std::vector<StubEntry> entries;
  (void)WalkEntries(path, entries);
  return entries;
}

std::string DirectoryProblem(const std::string& path) {
  std::error_code ec;
  uint64_t size = fs::file_size(NativePath(path), ec);
  std::ifstream in(NativePath(path), std::ios::binary);
  if (ec || !in) return "";
  Directory directory;
  return ReadDirectory(in, size, directory);
}
