// ExtractEntry: one entry of a ZIP archive into one file or folder. Reads and checks the local
// header, creates the output with any missing folders, runs the method's decoder (stored
// entries are copied here), reads a data descriptor, compares the CRC-32, restores the time
// and attributes, and deletes the output on every failure. The archive and the header fields
// are untrusted. ExtractEntryW does the same for a UTF-16 target path: every call that names
// the output or its folders is made in its wide form, all others are shared.
// Tests: tests/unit/engine_extract_test.cpp.
#include "engine/unzip.h"

#include "engine/decoders.h"
#include "engine/entry.h"
#include "engine/state.h"
#include "engine/zip_format.h"

#include <cstring>
#include <new>

namespace unzip {
namespace {

constexpr int32_t PathBufferSize = 260;
// The busy flag of an extraction that was left without clearing it expires after this long.
constexpr uint32_t BusyExpiryMs = 30000;

// The archive of an extraction run, open from BeginArchiveRun to EndArchiveRun, and lent to
// one call at a time: a nested call opens its own, so it never moves the file position of
// the call it interrupted.
char RunArchivePath[PathBufferSize] = "";
HANDLE RunArchive = INVALID_HANDLE_VALUE;
bool RunArchiveLent = false;
// The caller's look at a taken target name (SetTakenTargetCheck); null: none.
bool (*TakenTargetCheck)(const char*) = nullptr;
bool (*TakenTargetCheckW)(const WCHAR*) = nullptr;

// The fields of the local header that the extraction uses.
struct LocalHeader {
  uint16_t flags;
  uint16_t method;
  uint32_t dosDateTime;
  uint32_t expectedCrc;
  int32_t compressedSize;
  int32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};

LocalHeader ParseLocalHeader(const uint8_t* h) {
  namespace local = zipformat::local;
  return LocalHeader{Get16(h + local::Flags),
                     Get16(h + local::Method),
                     Get32(h + local::DosDateTime),
                     Get32(h + local::Crc),
                     static_cast<int32_t>(Get32(h + local::CompressedSize)),
                     static_cast<int32_t>(Get32(h + local::UncompressedSize)),
                     Get16(h + local::NameLength),
                     Get16(h + local::ExtraLength)};
}

bool SeekArchive(int64_t position) {
  AheadPos = 0;
  AheadEnd = 0;
  LONG high = static_cast<LONG>(position >> 32);
  DWORD low = SetFilePointer(ArchiveFile, static_cast<LONG>(position & 0xFFFFFFFF), &high,
                             FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

// The system's error code of the last call, never 0 for a call that failed.
uint32_t LastErrorOf(BOOL succeeded) {
  if (succeeded) return 0;
  DWORD error = GetLastError();
  return error != 0 ? error : ERROR_INVALID_PARAMETER;
}

// Sends the progress word to the notify window; true when the window asked for an abort.
bool NotifyProgress() {
  SendMessageA(NotifyWindow, WM_COMMAND, static_cast<WPARAM>(static_cast<intptr_t>(NotifyId)),
               reinterpret_cast<LPARAM>(&LastPercent));
  return static_cast<uint16_t>(LastPercent) == 0xFFFF;
}

// False when either cannot be had.
bool AllocateBuffers() {
  // Not zero-filled: each decoder zeroes what it can read before writing it (a distance before
  // the entry's first byte reads zeros), most of them nothing at all.
  OutWindow = new (std::nothrow) uint8_t[OutWindowSize];
  // Only read bytes are handed out of it: it needs no zeroing.
  ReadAhead = new (std::nothrow) uint8_t[ReadAheadSize];
  return OutWindow != nullptr && ReadAhead != nullptr;
}

void ReleaseBuffers() {
  delete[] OutWindow;
  OutWindow = nullptr;
  delete[] ReadAhead;
  ReadAhead = nullptr;
}

HANDLE OpenArchive(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The run's archive when it is `path` and free, else a handle of the call's own.
HANDLE ArchiveFor(const char* path) {
  if (RunArchive == INVALID_HANDLE_VALUE || RunArchiveLent || std::strcmp(path, RunArchivePath) != 0)
    return OpenArchive(path);
  RunArchiveLent = true;
  return RunArchive;
}

void CloseArchive() {
  if (ArchiveFile == INVALID_HANDLE_VALUE) return;
  if (RunArchiveLent && ArchiveFile == RunArchive)
    RunArchiveLent = false;
  else
    CloseHandle(ArchiveFile);
  ArchiveFile = INVALID_HANDLE_VALUE;
}

void CloseOutput() {
  if (OutFile == INVALID_HANDLE_VALUE) return;
  CloseHandle(OutFile);
  OutFile = INVALID_HANDLE_VALUE;
}

// What one ExtractEntry call holds: the busy flag, OutWindow and ReadAhead, ArchiveFile and
// OutFile. Made once the call may run; whatever it still holds at the call's end, by any exit,
// is given back here. The archive and the output go back earlier, as soon as the entry is done
// with them (CloseArchive, CloseOutput).
class EntryCall {
 public:
  EntryCall() {
    EngineBusy = true;
    // A call nested inside a running one finds that one's buffers and handles here, put aside.
    OutWindow = nullptr;
    ReadAhead = nullptr;
    ArchiveFile = INVALID_HANDLE_VALUE;
    OutFile = INVALID_HANDLE_VALUE;
  }
  ~EntryCall() {
    ReleaseBuffers();
    CloseArchive();
    CloseOutput();
    EngineBusy = false;
  }
  EntryCall(const EntryCall&) = delete;
  EntryCall& operator=(const EntryCall&) = delete;
};

template <typename Char>
size_t Length(const Char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

template <typename Char>
bool TargetFits(const Char* path, uint16_t attributes) {
  if (path == nullptr || path[0] == 0) return false;
  size_t length = Length(path);
  bool appendsBackslash = (attributes & FILE_ATTRIBUTE_DIRECTORY) && path[length - 1] != '\\';
  return length + (appendsBackslash ? 1 : 0) < static_cast<size_t>(PathBufferSize);
}

// The calls that name the output or its folders, for both forms of path.
HANDLE CreateOutput(const char* path, DWORD disposition = CREATE_ALWAYS) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
HANDLE CreateOutput(const WCHAR* path, DWORD disposition = CREATE_ALWAYS) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}
DWORD AttributesOf(const char* path) { return GetFileAttributesA(path); }
DWORD AttributesOf(const WCHAR* path) { return GetFileAttributesW(path); }
HANDLE OpenExisting(const char* path, DWORD access, DWORD share) {
  return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
HANDLE OpenExisting(const WCHAR* path, DWORD access, DWORD share) {
  return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
BOOL ReplaceBySpare(const char* path, const char* spare) {
  return ReplaceFileA(path, spare, nullptr, 0, nullptr, nullptr);
}
BOOL ReplaceBySpare(const WCHAR* path, const WCHAR* spare) {
  return ReplaceFileW(path, spare, nullptr, 0, nullptr, nullptr);
}
bool TakenTargetAllowed(const char* path) {
  return TakenTargetCheck == nullptr || TakenTargetCheck(path);
}
bool TakenTargetAllowed(const WCHAR* path) {
  return TakenTargetCheckW == nullptr || TakenTargetCheckW(path);
}
BOOL ChangeDirectory(const char* path) { return SetCurrentDirectoryA(path); }
BOOL ChangeDirectory(const WCHAR* path) { return SetCurrentDirectoryW(path); }
BOOL MakeDirectory(const char* path) { return CreateDirectoryA(path, nullptr); }
BOOL MakeDirectory(const WCHAR* path) { return CreateDirectoryW(path, nullptr); }
void DeleteOutput(const char* path) { DeleteFileA(path); }
void DeleteOutput(const WCHAR* path) { DeleteFileW(path); }

// A running extraction's state, put aside while a call nested inside it runs and given back
// when that call ends.
class PutAside {
 public:
  PutAside() : state_(Engine) { std::memcpy(input_, InputBuffer, sizeof input_); }
  ~PutAside() {
    Engine = state_;
    std::memcpy(InputBuffer, input_, sizeof input_);
  }
  PutAside(const PutAside&) = delete;
  PutAside& operator=(const PutAside&) = delete;

 private:
  EngineState state_;
  uint8_t input_[InputBufferSize];
};

template <typename Char>
Char* NextToken(Char* text, Char separator, Char*& position) {
  if (text != nullptr) position = text;
  if (position == nullptr) return nullptr;
  Char* token = position;
  Char* end = token;
  while (*end != 0 && *end != separator) ++end;
  if (*end == separator) {
    *end = 0;
    position = end + 1;
  } else {
    position = nullptr;
  }
  return token;
}

template <typename Char>
uint32_t ChangeDir(const Char* path) { return LastErrorOf(ChangeDirectory(path)); }

template <typename Char>
uint32_t MakeDir(const Char* path) { return LastErrorOf(MakeDirectory(path)); }

}  // namespace

char* NextPathToken(char* text, char separator) { return NextToken(text, separator, TokenPos); }
WCHAR* NextPathToken(WCHAR* text, WCHAR separator) {
  return NextToken(text, separator, WideTokenPos);
}

uint32_t ChangeDirProbe(const char* path) { return ChangeDir(path); }
uint32_t ChangeDirProbe(const WCHAR* path) { return ChangeDir(path); }
uint32_t MakeDirProbe(const char* path) { return MakeDir(path); }
uint32_t MakeDirProbe(const WCHAR* path) { return MakeDir(path); }

namespace {

// True for an empty name and for one made of dots and spaces only.
template <typename Char>
bool IsDotsAndSpaces(const Char* name) {
  for (; *name != 0; ++name)
    if (*name != '.' && *name != ' ') return false;
  return true;
}

// The folder the last walk from a drive reached, spelled as its path was. Under Wine each
// change of the current directory costs about as much as creating a file, so a tree's new
// folders, each walked from the drive's root, would cost more than their files.
template <typename Char>
Char* LastWalkEnd() {
  static Char text[PathBufferSize];
  return text;
}

// True for a part of dots and spaces only, and for an empty one, between `begin` and `end`.
template <typename Char>
bool IsDotsAndSpaces(const Char* begin, const Char* end) {
  for (; begin != end; ++begin)
    if (*begin != '.' && *begin != ' ') return false;
  return true;
}

// The length of the longest run of whole folders, beyond the drive's root, that `path` shares
// with the last walk's end; 0 where there is none, or where a shared part is made of dots and
// spaces (which may stand for another folder than its spelling says). Letter case must match.
template <typename Char>
size_t SharedWalkLength(const Char* path, const Char* lastPart) {
  const Char backslash = '\\';
  const Char* reached = LastWalkEnd<Char>();
  if (path[0] == 0 || path[1] != ':' || path[2] != backslash) return 0;
  if (reached[0] != path[0] || reached[1] != ':' || reached[2] != backslash) return 0;
  size_t shared = 0;
  size_t partStart = 3;
  for (size_t i = 3; path + i < lastPart; ++i) {
    if (path[i] == backslash && (reached[i] == 0 || reached[i] == backslash)) {
      if (IsDotsAndSpaces(path + partStart, path + i)) return 0;
      shared = i;
      if (reached[i] == 0) break;
      partStart = i + 1;
    } else if (path[i] != reached[i]) {
      break;
    }
  }
  return shared;
}

// Changes into the folders `path` shares with the last walk's end in one step; gives the text
// behind them where that worked, nothing otherwise. A walk from the drive's root would change into the same
// folders one by one: whatever was made, moved or linked since, each part's change gives the
// same folder as the whole path's change does.
template <typename Char>
Char* ChangeIntoSharedFolders(Char* path, const Char* lastPart) {
  size_t shared = SharedWalkLength(path, lastPart);
  if (shared == 0) return nullptr;
  Char folder[PathBufferSize];
  for (size_t i = 0; i < shared; ++i) folder[i] = path[i];
  folder[shared] = 0;
  return ChangeDirectory(folder) ? path + shared + 1 : nullptr;
}

// Walks the folders of `path` from its drive's root or the current directory, making the
// missing ones; stops quietly at the first that cannot be made. Leaves the current directory
// in the deepest folder reached; true when that is the last folder of the path.
template <typename Char>
bool MakeFolders(Char* path) {
  const Char backslash = '\\';
  const Char* lastPart = nullptr;
  for (const Char* c = path; *c != 0; ++c)
    if (*c == backslash) lastPart = c + 1;
  Char spelled[PathBufferSize];
  size_t length = Length(path);
  for (size_t i = 0; i <= length; ++i) spelled[i] = path[i];
  Char* reached = LastWalkEnd<Char>();
  const bool fromDrive = length >= 3 && path[1] == ':' && path[2] == backslash;
  size_t reachedLength = 0;
  Char* rest = lastPart == nullptr ? nullptr : ChangeIntoSharedFolders(path, lastPart);
  Char* token;
  if (rest != nullptr) {
    reachedLength = static_cast<size_t>(rest - path) - 1;
    token = NextPathToken(rest, backslash);
  } else {
    token = NextPathToken(path, backslash);
    if (token != nullptr && token[0] != 0 && token[1] == ':') {
      Char root[4] = {token[0], ':', backslash, 0};
      ChangeDirectory(root);
      token = NextPathToken(nullptr, backslash);
    }
  }
  // Inside a folder this walk has just made nothing is there yet: the probe that would fail
  // (a folder read under Wine) is left out. Names of dots and spaces only, and empty ones, may
  // stand for a folder that is there (".", and ".." as callers other than the run may pass).
  // A ".." leads back into folders that hold what the walk made, so a make that fails after a
  // skipped probe takes the probe after all: the walk ends where the probe first would have.
  bool inNewFolder = false;
  bool walked = true;
  while (token != nullptr && token != lastPart) {
    const bool skipProbe = inNewFolder && !IsDotsAndSpaces(token);
    uint32_t error = skipProbe ? ERROR_FILE_NOT_FOUND : ChangeDirProbe(token);
    if (error != 0) {
      error = MakeDirProbe(token);
      if (error == 0) inNewFolder = true;
      if (error == 0 || skipProbe) error = ChangeDirProbe(token);
    }
    if (error != 0) {
      walked = false;
      break;
    }
    reachedLength = static_cast<size_t>(token - path) + Length(token);
    token = NextPathToken(nullptr, backslash);
  }
  if (!fromDrive) reachedLength = 0;
  for (size_t i = 0; i < reachedLength; ++i) reached[i] = spelled[i];
  reached[reachedLength] = 0;
  return walked;
}

// MakeFolders on a copy of `path`, which the walk cuts into its parts.
template <typename Char>
bool MakeFoldersOf(const Char* path) {
  Char walk[PathBufferSize];
  size_t length = Length(path);
  for (size_t i = 0; i <= length; ++i) walk[i] = path[i];
  return MakeFolders(walk);
}

template <typename Char>
bool IsExistingFile(const Char* path) {
  DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether an existing file could be written at all: a read-only file, or one another program
// holds without sharing, fails here at once, as its creation would.
template <typename Char>
bool IsWritable(const Char* path) {
  HANDLE file = OpenExisting(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// Creates the spare file that the entry for an existing file is written to, so that the old
// file is replaced only by a whole entry: a name beside it that is not taken, ~BR0000.TMP to
// ~BRFFFF.TMP.
template <typename Char>
HANDLE CreateSpare(const Char* path, Char (&spare)[PathBufferSize]) {
  static const char SpareName[] = "~BR0000.TMP";
  size_t folderLength = 0;
  for (size_t i = 0; path[i] != 0; ++i)
    if (path[i] == '\\') folderLength = i + 1;
  if (folderLength + sizeof SpareName > PathBufferSize) return INVALID_HANDLE_VALUE;
  for (size_t i = 0; i < folderLength; ++i) spare[i] = path[i];
  Char* name = spare + folderLength;
  for (size_t i = 0; i < sizeof SpareName; ++i) name[i] = SpareName[i];
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    for (int digit = 0; digit < 4; ++digit)
      name[3 + digit] = "0123456789ABCDEF"[(n >> (12 - 4 * digit)) & 15];
    HANDLE file = CreateOutput(spare, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

// True when the open file has no other hard link, which a replace would cut off.
bool HasOneLink(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1;
}

// Whether the existing file can give way to the spare: no other program holds it without
// delete sharing, and it has no other hard link.
template <typename Char>
bool IsReplaceable(const Char* path) {
  HANDLE file =
      OpenExisting(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool oneLink = HasOneLink(file);
  CloseHandle(file);
  return oneLink;
}

// Copies the bytes and the last-write time of `from` into `to` through OutWindow; closes both.
bool CopyContent(HANDLE from, HANDLE to) {
  bool copied = true;
  for (DWORD count = 1; copied && count > 0;) {
    DWORD written = 0;
    copied = ReadFile(from, OutWindow, OutWindowSize, &count, nullptr) &&
             WriteFile(to, OutWindow, count, &written, nullptr) && written == count;
  }
  FILETIME time;
  if (copied && GetFileTime(from, nullptr, nullptr, &time)) SetFileTime(to, nullptr, nullptr, &time);
  CloseHandle(from);
  CloseHandle(to);
  return copied;
}

// Writes the spare's bytes and last-write time into the existing file itself, created over as
// an output is, and deletes the spare: the file stays the file it was, with its links, creation
// time and access list. A copy that fails part way leaves no partial file, as a failed output.
template <typename Char>
bool OverwriteFromSpare(const Char* spare, const Char* path) {
  HANDLE from = OpenExisting(spare, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (from == INVALID_HANDLE_VALUE) return false;
  HANDLE to = CreateOutput(path);
  if (to == INVALID_HANDLE_VALUE) {
    CloseHandle(from);
    return false;
  }
  bool copied = CopyContent(from, to);
  DeleteOutput(copied ? spare : path);
  return copied;
}

// Puts the whole entry in the spare in the place of the existing file. A replace keeps the old
// file's creation time, access list and attributes; where the file cannot be replaced, or the
// replace fails, the spare overwrites it in place.
template <typename Char>
bool PutSpareInPlace(const Char* spare, const Char* path) {
  if (IsReplaceable(path) && ReplaceBySpare(path, spare)) return true;
  return OverwriteFromSpare(spare, path);
}

}  // namespace

void SetFileDosTime(HANDLE file, uint32_t dosDateTime) {
  uint16_t date = static_cast<uint16_t>(dosDateTime >> 16);
  uint16_t time = static_cast<uint16_t>(dosDateTime);
  SYSTEMTIME calendar{};
  calendar.wYear = static_cast<WORD>((date >> 9) + 1980);
  calendar.wMonth = static_cast<WORD>((date >> 5) & 15);
  calendar.wDay = static_cast<WORD>(date & 31);
  calendar.wHour = static_cast<WORD>(time >> 11);
  calendar.wMinute = static_cast<WORD>((time >> 5) & 63);
  calendar.wSecond = static_cast<WORD>((time & 31) * 2);
  FILETIME local;
  FILETIME universal;
  // A date that does not exist (month 0, for one) leaves the file's time as it is.
  if (!SystemTimeToFileTime(&calendar, &local)) return;
  if (!LocalFileTimeToFileTime(&local, &universal)) return;
  SetFileTime(file, nullptr, nullptr, &universal);
}

void ApplyAttributes(const char* path, uint16_t attributes) { SetFileAttributesA(path, attributes); }
void ApplyAttributes(const WCHAR* path, uint16_t attributes) { SetFileAttributesW(path, attributes); }

[[nodiscard]] UnzipResult CopyStored() {
  while (BytesRead < CompressedSize && !UserAborted) {
    int32_t chunk = CompressedSize - BytesRead;
    if (chunk > OutWindowSize) chunk = OutWindowSize;
    DWORD count = 0;
    // The end of the file before the end of the data is a read error.
    if (!ReadArchive(OutWindow, static_cast<uint32_t>(chunk), count) || count == 0)
      return ReadError;
    if (!FlushOutput(static_cast<uint16_t>(count))) return WriteError;
    BytesRead += static_cast<int32_t>(count);
    PumpMessages();
    PollProgress();
  }
  return UserAborted ? Aborted : Ok;
}

namespace {

UnzipResult Dispatch(uint16_t method) {
  switch (method) {
    case 0: return CopyStored();
    case 1: return Unshrink();
    case 2:
    case 3:
    case 4:
    case 5: return Unreduce(method);
    case 6: return Explode();
    case 8: return Inflate();
    default: return Unsupported;  // a method of 32 or more that passed the mask test
  }
}

// The next byte behind the entry's data: the whole bytes left in the bit reader first, then
// the input buffer, then the archive file. Within the data's read limit that is an ordinary
// refill, which pumps messages and reports progress. Past it a refill would hand out stale
// bytes, yet the descriptor lies behind the data: the file is read plainly then, without pump
// or report. A failed read gives stale bytes, as a refill would.
uint8_t NextTrailingByte() {
  if (ReservoirCount >= 8) {
    auto byte = static_cast<uint8_t>(BitReservoir);
    DropBits(8);
    return byte;
  }
  if (InputPos > InputLast) {
    if (int64_t{BytesRead} <= int64_t{CompressedSize} + 2) {
      RefillInput();
    } else {
      DWORD count = 0;
      if (ReadArchive(InputBuffer, InputBufferSize, count) && count > 0)
        InputLast = static_cast<int32_t>(count) - 1;
      InputPos = 0;
    }
  }
  return InputBuffer[InputPos++];
}

uint32_t NextTrailing32() {
  uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{NextTrailingByte()} << shift;
  return value;
}

// Reads the CRC-32 of the data descriptor behind the entry's data. The descriptor's signature
// is optional: real tools write it without, and then its first field is the CRC.
uint32_t ReadDescriptorCrc(uint16_t method) {
  if (method == 0) {
    InputPos = 0;
    InputLast = -1;
    WindowPos = 0;
    BitReservoir = 0;
    ReservoirCount = 0;
  } else {
    DropBits(ReservoirCount % 8);
  }
  uint32_t first = NextTrailing32();
  return first == zipformat::descriptor::Signature ? NextTrailing32() : first;
}

// Opens the archive and checks the entry's local header (steps shared by both path forms).
// Ok with `header` filled and the archive positioned at the entry's data. What it took, the
// call's EntryCall gives back.
UnzipResult OpenEntry(const char* archivePath, int32_t localHeaderOffset, LocalHeader& header) {
  if (!AllocateBuffers()) return WriteError;
  ArchiveFile = ArchiveFor(archivePath);
  if (ArchiveFile == INVALID_HANDLE_VALUE) return ReadError;

  DWORD count = 0;
  if (localHeaderOffset < 0 || !SeekArchive(localHeaderOffset) ||
      !ReadFile(ArchiveFile, InputBuffer, zipformat::local::Size, &count, nullptr) ||
      count != zipformat::local::Size || Get32(InputBuffer) != zipformat::local::Signature)
    return StructureError;

  header = ParseLocalHeader(InputBuffer);
  EntryFlags = header.flags;
  CompressedSize = header.compressedSize;
  UncompressedSize = header.uncompressedSize;
  if ((header.flags & zipformat::FlagDescriptor) && header.method != 0 && CompressedSize == 0) {
    CompressedSize = UnknownSize;
    UncompressedSize = UnknownSize;
    header.expectedCrc = 0;
  }
  if ((SupportedMethods() & (1u << (header.method % 32))) == 0) return Unsupported;
  if (header.flags & zipformat::FlagEncrypted) return Encrypted;

  BytesRead = 0;
  SeekArchive(static_cast<int64_t>(localHeaderOffset) + zipformat::local::Size +
              header.nameLength + header.extraLength);
  return Ok;
}

// Where OpenOutput has opened OutFile: nowhere, at the target itself, or at the spare beside an
// existing file, which takes the file's place only once the entry has ended Ok.
enum class OutputAt : uint8_t { None, Target, Spare };

// Decodes into the open OutFile and checks the CRC-32; closes the archive and sets the output's
// time whatever the result. The output stays open for its caller to close.
UnzipResult DecodeEntry(const LocalHeader& header, HWND notifyWindow, int16_t notifyId) {
  InputExhausted = false;
  NotifyWindow = notifyWindow;
  NotifyId = notifyId;
  PumpMessages();
  LastPercent = 0;
  if (NotifyWindow != nullptr) static_cast<void>(NotifyProgress());

  Crc32 = 0xFFFFFFFF;
  uint32_t expectedCrc = header.expectedCrc;
  // An entry whose local header gives its size may write no more: damaged or hostile data
  // could otherwise expand until the disk is full.
  OutputRoom = (header.flags & zipformat::FlagDescriptor)
                   ? NoOutputLimit
                   : static_cast<uint32_t>(header.uncompressedSize);
  OutputOverrun = false;
  UnzipResult result = Dispatch(header.method);
  if (OutputOverrun) result = CrcError;
  OutputRoom = NoOutputLimit;
  if (result == Ok && (header.flags & zipformat::FlagDescriptor))
    expectedCrc = ReadDescriptorCrc(header.method);
  Crc32 ^= 0xFFFFFFFF;
  CloseArchive();

  SetFileDosTime(OutFile, header.dosDateTime);
  if (result == Ok && expectedCrc != Crc32) result = CrcError;
  return result;
}

// Closes the output; an entry that is still Ok asks the notify window for the last time.
UnzipResult CloseDecodedOutput(UnzipResult result) {
  CloseOutput();
  if (result == Ok) {
    LastPercent = 100;
    if (NotifyWindow != nullptr && NotifyProgress()) result = Aborted;
  }
  return result;
}

// The words that closing a written file leaves as they are: the system sets the archive bit of
// a file written through the handle it closes, and these have it already, beside any of
// read-only, hidden and system. Any other word is applied by path once the file is closed.
bool ClosingKeeps(uint16_t attributes) {
  constexpr uint16_t Kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (attributes & ~Kept) == FILE_ATTRIBUTE_ARCHIVE;
}

// Applies such a word through the still open output and closes it: the same file ends with the
// same attributes as by its path after the close, without opening it once more (under Wine, a
// third of a small entry's time). Nobody can look in between: no notify window waits for the
// last word.
bool ClosedWithAttributes(UnzipResult result, OutputAt output, uint16_t attributes) {
  if (result != Ok || output != OutputAt::Target || NotifyWindow != nullptr ||
      !ClosingKeeps(attributes))
    return false;
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes;
  SetFileInformationByHandle(OutFile, FileBasicInfo, &info, sizeof info);
  CloseOutput();
  return true;
}

// Opens OutFile for the file entry at `path`. Most targets are new: a creation that refuses an
// existing file asks the file system once where a look and then a creation ask twice (under
// Wine each reads the whole folder). Only a name found taken goes to the caller's look
// (SetTakenTargetCheck) and, when a file holds it, to a spare; a missing folder is made and
// the creation tried once more.
template <typename Char>
OutputAt OpenOutput(const Char* path, Char (&spare)[PathBufferSize]) {
  OutFile = CreateOutput(path, CREATE_NEW);
  if (OutFile != INVALID_HANDLE_VALUE) return OutputAt::Target;
  if (GetLastError() != ERROR_PATH_NOT_FOUND) {
    if (!TakenTargetAllowed(path)) return OutputAt::None;
    if (IsExistingFile(path)) {
      if (IsWritable(path)) OutFile = CreateSpare(path, spare);
      return OutFile != INVALID_HANDLE_VALUE ? OutputAt::Spare : OutputAt::None;
    }
    OutFile = CreateOutput(path);
    if (OutFile != INVALID_HANDLE_VALUE) return OutputAt::Target;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return OutputAt::None;
  }
  // A folder that cannot be made fails the creation.
  static_cast<void>(MakeFoldersOf(path));
  OutFile = CreateOutput(path);
  return OutFile != INVALID_HANDLE_VALUE ? OutputAt::Target : OutputAt::None;
}

template <typename Char>
UnzipResult ExtractTo(const char* archivePath, const Char* targetPath, uint16_t attributes,
                      int32_t localHeaderOffset, HWND notifyWindow, int16_t notifyId) {
  UserAborted = false;
  if (EngineBusy) {
    // Unsigned difference: a wait across the wrap of the tick counter keeps its real length.
    if (LastPumpTime == 0 || static_cast<uint32_t>(GetTickCount() - LastPumpTime) <= BusyExpiryMs)
      return Busy;
    // Only a call nested inside a running extraction finds the flag set, so the engine is
    // freed for it with the running extraction's state put aside and given back afterwards.
    PutAside running;
    EngineBusy = false;
    return ExtractTo(archivePath, targetPath, attributes, localHeaderOffset, notifyWindow,
                     notifyId);
  }
  // Callers pass full, fitting paths; anything else could overrun the path buffer.
  if (!TargetFits(targetPath, attributes)) return WriteError;
  EntryCall call;
  LocalHeader header;
  UnzipResult opened = OpenEntry(archivePath, localHeaderOffset, header);
  if (opened != Ok) return opened;

  Char path[PathBufferSize];
  size_t length = Length(targetPath);
  for (size_t i = 0; i <= length; ++i) path[i] = targetPath[i];
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && path[length - 1] != '\\') {
    path[length++] = '\\';
    path[length] = 0;
  }
  // A path that ends in a backslash names no file: only its folders are made. A folder entry
  // is done when its folder is there, whatever was in the way.
  if (path[length - 1] == '\\') return MakeFoldersOf(path) ? Ok : WriteError;
  Char spare[PathBufferSize];
  const OutputAt output = OpenOutput(path, spare);
  if (output == OutputAt::None) return WriteError;

  UnzipResult result = DecodeEntry(header, notifyWindow, notifyId);
  if (ClosedWithAttributes(result, output, attributes)) return Ok;
  result = CloseDecodedOutput(result);
  const bool replacing = output == OutputAt::Spare;
  if (result == Ok && replacing && !PutSpareInPlace(spare, path)) result = WriteError;
  if (result == Ok)
    ApplyAttributes(path, attributes);
  else
    DeleteOutput(replacing ? spare : path);
  return result;
}

}  // namespace

void EndArchiveRun() {
  // Only between calls: a call that holds the handle gives it back itself.
  if (RunArchive == INVALID_HANDLE_VALUE || RunArchiveLent) return;
  CloseHandle(RunArchive);
  RunArchive = INVALID_HANDLE_VALUE;
  RunArchivePath[0] = 0;
}

void BeginArchiveRun(const char* archivePath) {
  EndArchiveRun();
  if (RunArchive != INVALID_HANDLE_VALUE || Length(archivePath) >= sizeof RunArchivePath) return;
  RunArchive = OpenArchive(archivePath);
  if (RunArchive != INVALID_HANDLE_VALUE) std::strcpy(RunArchivePath, archivePath);
}

}  // namespace unzip

uint32_t SupportedMethods() { return 0x17F; }

UnzipResult ExtractEntry(const char* ArchivePath, const char* TargetPath, uint16_t Attributes,
                         int32_t LocalHeaderOffset, HWND NotifyWindow, int16_t NotifyId) {
  return unzip::ExtractTo(ArchivePath, TargetPath, Attributes, LocalHeaderOffset, NotifyWindow,
                          NotifyId);
}

UnzipResult ExtractEntryW(const char* ArchivePath, const WCHAR* TargetPath, uint16_t Attributes,
                          int32_t LocalHeaderOffset, HWND NotifyWindow, int16_t NotifyId) {
  return unzip::ExtractTo(ArchivePath, TargetPath, Attributes, LocalHeaderOffset, NotifyWindow,
                          NotifyId);
}

void SetTakenTargetCheck(bool (*Check)(const char*), bool (*CheckW)(const WCHAR*)) {
  unzip::TakenTargetCheck = Check;
  unzip::TakenTargetCheckW = CheckW;
}

void BeginArchiveRun(const char* ArchivePath) { unzip::BeginArchiveRun(ArchivePath); }

void EndArchiveRun() { unzip::EndArchiveRun(); }
