// The central-directory walk: finds the end record by searching backwards from the end of the
// file in 4096-byte windows, reads the directory into one buffer (or streams it through a
// 64000-byte buffer when it is larger), and reports one central header per call. The archive is
// untrusted: a damaged directory ends the walk early, and no read leaves the buffer. Every read
// goes on until it has what it asked for, the file ends or the read fails, so a platform that
// delivers short reads walks the same list. Tests: tests/unit/reader_*.cpp.
#include "archive/zip_read.h"
#include "engine/zip_format.h"

#include <cstring>
#include <new>

namespace {

namespace central = zipformat::central;
namespace end = zipformat::end;

constexpr int32_t SearchWindow = 4096;
constexpr uint16_t StreamingSize = 64000;

bool Seek(HANDLE file, int64_t position, DWORD method = FILE_BEGIN) {
  LONG high = static_cast<LONG>(position >> 32);
  SetLastError(ERROR_SUCCESS);
  DWORD low = SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFF), &high, method);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

// Reads until n bytes are in, the file ends or a read fails: the count delivered, or -1 when a
// read failed.
int32_t ReadFull(HANDLE file, uint8_t* buffer, DWORD n) {
  DWORD total = 0;
  while (total < n) {
    DWORD count = 0;
    if (!ReadFile(file, buffer + total, n - total, &count, nullptr)) return -1;
    if (count == 0) break;
    total += count;
  }
  return static_cast<int32_t>(total);
}

bool IsStreaming(const ZipSearchRec& rec) { return rec.DirSize == StreamingSize; }

// The bytes of DirBuf that hold directory data.
int32_t FilledSize(const ZipSearchRec& rec) {
  if (!IsStreaming(rec)) return rec.DirSize;
  return rec.DirGap < rec.DirSize ? rec.DirSize - rec.DirGap : 0;
}

int32_t Remaining(const ZipSearchRec& rec) {
  int32_t filled = FilledSize(rec);
  return rec.DirPos < filled ? filled - rec.DirPos : 0;
}

// The bytes the header at DirPos needs before its comment, or 0 when not even its fixed part
// is in the buffer.
int32_t HeaderNeeds(const ZipSearchRec& rec) {
  if (Remaining(rec) < central::Size) return 0;
  const uint8_t* h = rec.DirBuf + rec.DirPos;
  return central::Size + Get16(h + central::NameLength) + Get16(h + central::ExtraLength);
}

// The file offset of the last end-record signature that leaves room for a whole record; -1
// when there is none or a read fails.
int64_t FindEndRecord(HANDLE file, int64_t fileSize, uint8_t* window, int32_t windowSize,
                      uint16_t& entryCount, int32_t& directoryOffset) {
  int64_t position = fileSize - windowSize;
  for (;;) {
    if (!Seek(file, position) ||
        ReadFull(file, window, static_cast<DWORD>(windowSize)) != windowSize)
      return -1;
    for (int32_t at = windowSize - end::Size; at >= 0; --at) {
      const uint8_t* record = window + at;
      if (Get32(record) == end::Signature) {
        entryCount = Get16(record + end::EntryCount);
        directoryOffset = static_cast<int32_t>(Get32(record + end::DirectoryOffset));
        return position + at;
      }
    }
    if (position == 0) return -1;
    // Consecutive windows overlap by a record's length, so no record is missed at the seam.
    position -= windowSize - end::Size;
    if (position < 0) position = 0;
  }
}

// Streaming walks: moves the unread rest of the buffer to its start and fills the buffer
// behind it from the walk's file, which continues where the last read stopped. A file that
// ends first leaves a gap at the buffer's end. False when the read fails.
bool RefillDirectory(ZipSearchRec& rec) {
  int32_t remaining = Remaining(rec);
  std::memmove(rec.DirBuf, rec.DirBuf + rec.DirPos, static_cast<size_t>(remaining));
  DWORD wanted = static_cast<DWORD>(rec.DirSize - remaining);
  rec.DirPos = 0;
  int32_t count = ReadFull(rec.File, rec.DirBuf + remaining, wanted);
  if (count < 0) return false;
  rec.DirGap = static_cast<uint16_t>(wanted - static_cast<DWORD>(count));
  return true;
}

// A refill only helps while the file can still deliver and the header does not start the
// buffer already.
bool NeedsRefill(const ZipSearchRec& rec) {
  if (!IsStreaming(rec) || rec.DirGap != 0 || rec.DirPos == 0) return false;
  int32_t needs = HeaderNeeds(rec);
  return needs == 0 || Remaining(rec) < needs;
}

// A streaming walk whose last header's comment runs past the buffer skips the rest of it in
// the file; a whole-directory walk has nothing behind its buffer to read.
void SkipPastBuffer(ZipSearchRec& rec, int32_t next) {
  int32_t filled = FilledSize(rec);
  if (IsStreaming(rec) && rec.DirGap == 0 && !Seek(rec.File, next - filled, FILE_CURRENT))
    rec.DirGap = rec.DirSize;  // the walk cannot know where it is in the file: nothing more
  rec.DirPos = static_cast<uint16_t>(FilledSize(rec));
}

// Copies at most `length` bytes of a name into `out` (of `size`), stopping early at a zero
// byte, and turns slashes into backslashes.
void CopyName(char* out, size_t size, const uint8_t* name, size_t length) {
  size_t copied = 0;
  while (copied < length && copied < size - 1 && name[copied] != 0) {
    char c = static_cast<char>(name[copied]);
    out[copied++] = c == '/' ? '\\' : c;
  }
  out[copied] = '\0';
}

// Info-ZIP's Unicode Path extra field: version 1, the CRC-32 of the header name it stands
// for, then the name in UTF-8. A field made for another header name (the name was changed by
// a tool that kept the field) does not count.
constexpr uint16_t UnicodePathTag = 0x7075;

void TakeUnicodePath(ZipSearchRec& rec, const uint8_t* extra, uint16_t extraLength,
                     const uint8_t* name, uint16_t nameLength) {
  for (uint32_t at = 0; at + 4 <= extraLength;) {
    uint16_t tag = Get16(extra + at);
    uint16_t size = Get16(extra + at + 2);
    const uint8_t* data = extra + at + 4;
    at += 4u + size;
    if (at > extraLength) return;  // a field that runs past the extra field is no field
    if (tag == UnicodePathTag && size >= 5 && data[0] == 1 &&
        Get32(data + 1) == Crc32Of(name, nameLength)) {
      CopyName(rec.Utf8Name, sizeof rec.Utf8Name, data + 5, size - 5u);
      return;
    }
  }
}

// The entry's UTF-8 name from its header: the name itself when flag bit 11 says so, else a
// Unicode Path field of `extra`.
void TakeUtf8Name(ZipSearchRec& rec, const uint8_t* name, uint16_t nameLength,
                  const uint8_t* extra, uint16_t extraLength) {
  rec.Utf8Name[0] = '\0';
  if (rec.Flags & zipformat::FlagUtf8)
    CopyName(rec.Utf8Name, sizeof rec.Utf8Name, name, nameLength);
  else
    TakeUnicodePath(rec, extra, extraLength, name, nameLength);
}

}  // namespace

ZipWalkResult ParseCentralEntry(ZipSearchRec& rec) {
  if (rec.DirBuf == nullptr) return WalkEnded;
  if (NeedsRefill(rec) && !RefillDirectory(rec)) return WalkEnded;
  int32_t remaining = Remaining(rec);
  const uint8_t* h = rec.DirBuf + rec.DirPos;
  if (remaining >= 4 && Get32(h) == end::Signature) return WalkEnded;
  // A header must start with its signature and fit the buffer up to its comment.
  int32_t needs = HeaderNeeds(rec);
  if (needs == 0 || remaining < needs || Get32(h) != central::Signature) return WalkEnded;

  uint8_t host = h[central::VersionMadeBy + 1];
  rec.Flags = Get16(h + central::Flags);
  rec.Method = Get16(h + central::Method);
  rec.Time = Get32(h + central::DosDateTime);
  rec.Crc = Get32(h + central::Crc);
  rec.CompSize = static_cast<int32_t>(Get32(h + central::CompressedSize));
  rec.Size = static_cast<int32_t>(Get32(h + central::UncompressedSize));
  // Only an MS-DOS host (0) writes the attribute byte there.
  rec.Attr = host == 0 ? h[central::ExternalAttributes] : 0;
  rec.LocalHeaderOffset = static_cast<int32_t>(Get32(h + central::LocalHeaderOffset));
  const uint8_t* name = h + central::Size;
  uint16_t nameLength = Get16(h + central::NameLength);
  CopyName(rec.Name, sizeof rec.Name, name, nameLength);
  TakeUtf8Name(rec, name, nameLength, name + nameLength, Get16(h + central::ExtraLength));

  int32_t next = rec.DirPos + needs + Get16(h + central::CommentLength);
  if (next <= FilledSize(rec))
    rec.DirPos = static_cast<uint16_t>(next);
  else
    SkipPastBuffer(rec, next);
  return EntryReported;
}

ZipWalkResult ZipFindFirst(const char* ArchivePath, ZipSearchRec& Rec, uint16_t& EntryCount) {
  Rec.DirBuf = nullptr;
  Rec.File = INVALID_HANDLE_VALUE;
  Rec.DirGap = 0;
  HANDLE file = CreateFileA(ArchivePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ArchiveUnreadable;
  DWORD sizeHigh = 0;
  SetLastError(ERROR_SUCCESS);
  DWORD sizeLow = GetFileSize(file, &sizeHigh);
  int64_t fileSize = static_cast<int64_t>(static_cast<uint64_t>(sizeHigh) << 32 | sizeLow);
  if ((sizeLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || fileSize == 0) {
    CloseHandle(file);
    return ArchiveUnreadable;
  }

  int32_t windowSize = fileSize > SearchWindow ? SearchWindow : static_cast<int32_t>(fileSize);
  auto* window = new (std::nothrow) uint8_t[windowSize];
  if (window == nullptr) {
    CloseHandle(file);
    return ArchiveUnreadable;
  }
  int32_t directoryOffset = 0;
  int64_t endOffset =
      FindEndRecord(file, fileSize, window, windowSize, EntryCount, directoryOffset);
  delete[] window;
  if (endOffset < 0) {
    CloseHandle(file);
    return ArchiveUnreadable;
  }
  Rec.DirPos = 0;
  // A directory said to start behind its own end record is as broken as an end record
  // without room for one header in front of it.
  if (endOffset < central::Size || directoryOffset > endOffset) {
    CloseHandle(file);
    return WalkRefused;
  }

  // A negative offset makes the size large and then fails its positioning.
  int64_t size = endOffset - directoryOffset + 4;
  Rec.DirSize = size >= StreamingSize ? StreamingSize : static_cast<uint16_t>(size);
  Rec.DirBuf = new (std::nothrow) uint8_t[Rec.DirSize];
  int32_t count = -1;
  if (Rec.DirBuf != nullptr && Seek(file, directoryOffset))
    count = ReadFull(file, Rec.DirBuf, Rec.DirSize);
  if (count < 0) {
    delete[] Rec.DirBuf;
    Rec.DirBuf = nullptr;
    CloseHandle(file);
    return ArchiveUnreadable;
  }
  if (IsStreaming(Rec)) {
    Rec.DirGap = static_cast<uint16_t>(Rec.DirSize - count);
    Rec.File = file;
  } else {
    // Only a file that shrank since it was sized ends early; the walk keeps what arrived.
    Rec.DirSize = static_cast<uint16_t>(count);
    CloseHandle(file);
  }

  ZipWalkResult result = ParseCentralEntry(Rec);
  if (result == WalkEnded) ZipFindClose(Rec);
  return result;
}

ZipWalkResult ZipFindNext(ZipSearchRec& Rec) {
  if (Rec.DirBuf == nullptr) return WalkRefused;
  ZipWalkResult result = ParseCentralEntry(Rec);
  if (result == WalkEnded) ZipFindClose(Rec);
  return result;
}

void ZipFindClose(ZipSearchRec& Rec) {
  if (Rec.DirBuf == nullptr) return;
  if (Rec.File != INVALID_HANDLE_VALUE) CloseHandle(Rec.File);
  Rec.File = INVALID_HANDLE_VALUE;
  delete[] Rec.DirBuf;
  Rec.DirBuf = nullptr;
}

void ZipLocalUtf8Name(HANDLE Archive, ZipSearchRec& Rec) {
  if (Rec.Utf8Name[0] != '\0' || (Rec.Flags & zipformat::FlagUtf8)) return;
  uint8_t header[zipformat::local::Size];
  if (Rec.LocalHeaderOffset < 0 || !Seek(Archive, Rec.LocalHeaderOffset) ||
      ReadFull(Archive, header, sizeof header) != zipformat::local::Size ||
      Get32(header) != zipformat::local::Signature)
    return;
  uint16_t nameLength = Get16(header + zipformat::local::NameLength);
  uint16_t extraLength = Get16(header + zipformat::local::ExtraLength);
  if (extraLength == 0) return;
  uint32_t size = nameLength + extraLength;
  auto* bytes = new (std::nothrow) uint8_t[size];
  if (bytes != nullptr && ReadFull(Archive, bytes, size) == static_cast<int32_t>(size))
    TakeUnicodePath(Rec, bytes + nameLength, extraLength, bytes, nameLength);
  delete[] bytes;
}
