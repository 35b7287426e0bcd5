// The central-directory walk: finds the end record by searching backwards from the end of the
// file in 4096-byte windows, reads the directory into one buffer (or streams it through a
// 64000-byte buffer when it is larger), and reports one central header per call. The archive is
// untrusted: a damaged directory ends the walk early, and no read leaves the buffer.
// Tests: tests/unit/reader_*.cpp.
#include "archive/ZipRead.h"

#include <cstring>
#include <new>

namespace {

constexpr uint32_t EndSignature = 0x06054B50;
constexpr uint32_t CentralSignature = 0x02014B50;
constexpr int32_t EndRecordSize = 22;
constexpr int32_t CentralHeaderSize = 46;
constexpr int32_t SearchWindow = 4096;
constexpr uint16_t StreamingSize = 64000;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

bool Seek(HANDLE file, int64_t position, DWORD method = FILE_BEGIN) {
  LONG high = static_cast<LONG>(position >> 32);
  DWORD low = SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFF), &high, method);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

// Reads exactly n bytes at the file position; false on a failed or short read.
bool ReadExactly(HANDLE file, uint8_t* buffer, DWORD n) {
  DWORD count = 0;
  return ReadFile(file, buffer, n, &count, nullptr) && count == n;
}

// Reads up to n bytes; the count delivered, or -1 when the read failed.
int32_t ReadSome(HANDLE file, uint8_t* buffer, DWORD n) {
  DWORD count = 0;
  if (!ReadFile(file, buffer, n, &count, nullptr)) return -1;
  return static_cast<int32_t>(count);
}

bool IsStreaming(const ZipSearchRec& rec) { return rec.DirSize == StreamingSize; }

// The file offset of the last end-record signature that leaves room for a whole record, or -1.
int64_t FindEndRecord(HANDLE file, int64_t fileSize, uint8_t* window, int32_t windowSize,
                      uint16_t& entryCount, uint32_t& directoryOffset) {
  int64_t position = fileSize - windowSize;
  for (;;) {
    if (!Seek(file, position) || !ReadExactly(file, window, static_cast<DWORD>(windowSize)))
      return -1;
    for (int32_t at = windowSize - EndRecordSize; at >= 0; --at) {
      if (Get32(window + at) == EndSignature) {
        entryCount = Get16(window + at + 10);
        directoryOffset = Get32(window + at + 16);
        return position + at;
      }
    }
    if (position == 0) return -1;
    // Consecutive windows overlap by a record's length, so no record is missed at the seam.
    position -= windowSize - EndRecordSize;
    if (position < 0) position = 0;
  }
}

// Moves the unread rest of a streaming walk's buffer to its start and fills the buffer behind
// it from the file. False when the read fails.
bool RefillDirectory(ZipSearchRec& rec) {
  uint16_t remaining = static_cast<uint16_t>(rec.DirFill - rec.DirPos);
  std::memmove(rec.DirBuf, rec.DirBuf + rec.DirPos, remaining);
  rec.DirPos = 0;
  rec.DirFill = remaining;
  int32_t count = ReadSome(rec.File, rec.DirBuf + remaining, StreamingSize - remaining);
  if (count < 0) return false;
  rec.DirFill = static_cast<uint16_t>(remaining + count);
  return true;
}

// The bytes a header at DirPos needs before its comment, or 0 when not even its fixed part is
// in the buffer.
int32_t HeaderNeeds(const ZipSearchRec& rec) {
  int32_t remaining = rec.DirFill - rec.DirPos;
  if (remaining < CentralHeaderSize) return 0;
  const uint8_t* h = rec.DirBuf + rec.DirPos;
  return CentralHeaderSize + Get16(h + 28) + Get16(h + 30);
}

}  // namespace

int32_t ParseCentralEntry(ZipSearchRec& rec) {
  int32_t remaining = rec.DirFill - rec.DirPos;
  if (IsStreaming(rec)) {
    int32_t needs = HeaderNeeds(rec);
    if ((needs == 0 || remaining < needs) && !RefillDirectory(rec)) return 1;
    remaining = rec.DirFill - rec.DirPos;
  }
  const uint8_t* h = rec.DirBuf + rec.DirPos;
  if (remaining >= 4 && Get32(h) == EndSignature) return 1;
  int32_t needs = HeaderNeeds(rec);
  if (needs == 0 || remaining < needs || Get32(h) != CentralSignature) return 1;

  uint8_t host = h[5];
  rec.Flags = Get16(h + 8);
  rec.Method = Get16(h + 10);
  rec.Time = Get32(h + 12);
  rec.Crc = Get32(h + 16);
  rec.CompSize = static_cast<int32_t>(Get32(h + 20));
  rec.Size = static_cast<int32_t>(Get32(h + 24));
  rec.Attr = host == 0 ? h[38] : 0;
  rec.LocalHeaderOffset = static_cast<int32_t>(Get32(h + 42));

  uint16_t nameLength = Get16(h + 28);
  size_t copied = 0;
  while (copied < nameLength && copied < sizeof rec.Name - 1 && h[CentralHeaderSize + copied] != 0) {
    char c = static_cast<char>(h[CentralHeaderSize + copied]);
    rec.Name[copied++] = c == '/' ? '\\' : c;
  }
  rec.Name[copied] = '\0';

  // The file comment may run past the buffer: a streaming walk skips the rest in the file, a
  // whole-directory walk has nothing behind it to read.
  int32_t next = rec.DirPos + needs + Get16(h + 32);
  if (next <= rec.DirFill) {
    rec.DirPos = static_cast<uint16_t>(next);
  } else {
    if (IsStreaming(rec) && !Seek(rec.File, next - rec.DirFill, FILE_CURRENT)) rec.DirFill = 0;
    rec.DirPos = rec.DirFill;
  }
  return 0;
}

int32_t ZipFindFirst(const char* ArchivePath, ZipSearchRec& Rec, uint16_t& EntryCount) {
  Rec.DirBuf = nullptr;
  Rec.File = INVALID_HANDLE_VALUE;
  HANDLE file = CreateFileA(ArchivePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD sizeHigh = 0;
  DWORD sizeLow = GetFileSize(file, &sizeHigh);
  int64_t fileSize = static_cast<int64_t>(static_cast<uint64_t>(sizeHigh) << 32 | sizeLow);
  if ((sizeLow == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || fileSize == 0) {
    CloseHandle(file);
    return -1;
  }

  int32_t windowSize = fileSize > SearchWindow ? SearchWindow : static_cast<int32_t>(fileSize);
  auto* window = new (std::nothrow) uint8_t[windowSize];
  if (window == nullptr) {
    CloseHandle(file);
    return -1;
  }
  uint32_t directoryOffset = 0;
  int64_t endOffset = FindEndRecord(file, fileSize, window, windowSize, EntryCount, directoryOffset);
  delete[] window;
  if (endOffset < 0) {
    CloseHandle(file);
    return -1;
  }
  Rec.DirPos = 0;
  // A directory said to start behind its own end record is as broken as a missing one.
  if (endOffset < CentralHeaderSize || directoryOffset > endOffset) {
    CloseHandle(file);
    return -2;
  }

  int64_t size = endOffset - directoryOffset + 4;
  Rec.DirSize = size >= StreamingSize ? StreamingSize : static_cast<uint16_t>(size);
  Rec.DirBuf = new (std::nothrow) uint8_t[Rec.DirSize];
  int32_t count = -1;
  if (Rec.DirBuf != nullptr && Seek(file, directoryOffset))
    count = ReadSome(file, Rec.DirBuf, Rec.DirSize);
  if (count < 0) {
    delete[] Rec.DirBuf;
    Rec.DirBuf = nullptr;
    CloseHandle(file);
    return -1;
  }
  // A short read leaves the walk to the bytes delivered.
  Rec.DirFill = static_cast<uint16_t>(count);
  if (IsStreaming(Rec))
    Rec.File = file;
  else
    CloseHandle(file);

  int32_t result = ParseCentralEntry(Rec);
  if (result == 1) ZipFindClose(Rec);
  return result;
}

int32_t ZipFindNext(ZipSearchRec& Rec) {
  if (Rec.DirBuf == nullptr) return -2;
  int32_t result = ParseCentralEntry(Rec);
  if (result == 1) ZipFindClose(Rec);
  return result;
}

void ZipFindClose(ZipSearchRec& Rec) {
  if (Rec.DirBuf == nullptr) return;
  if (Rec.File != INVALID_HANDLE_VALUE) CloseHandle(Rec.File);
  Rec.File = INVALID_HANDLE_VALUE;
  delete[] Rec.DirBuf;
  Rec.DirBuf = nullptr;
}
