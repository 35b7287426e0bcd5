// The settings block of a stub, the patching of its settings, and the cut of a package into
// stub and archive. Tests: tests/unit/pack_package_test.cpp.
#include "tools/package.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Six decimal digits hold at most 999999, so no stub is longer than this.
constexpr size_t LongestStub = 999998;
// Both copy loops move 65536 bytes at a time, so the memory they take does not grow with the
// archive.
constexpr size_t CopyChunk = 1 << 16;

// Where a setting lies. Users add the block's own offset in the stub to `offset`, since the block
// can start anywhere in the image.
struct Field {
  size_t offset;  // in the block
  size_t width;
};

constexpr Field FieldOf(SettingField field) {
  switch (field) {
    case SettingField::Target:
      return {TargetSettingOffset, TargetSettingWidth};
    case SettingField::Run:
      return {RunSettingOffset, RunSettingWidth};
    case SettingField::Prompt:
      return {PromptSettingOffset, PromptSettingWidth};
  }
  // Reached only for a value outside the three enumerators. Width 0 then makes ReadSetting return
  // an empty string and WriteSetting refuse any text that is not empty.
  return {0, 0};
}

// The first `limit` bytes of the file (fewer when it is shorter); false when it cannot be read.
bool ReadHead(const std::string& path, size_t limit, std::vector<uint8_t>& head,
              uintmax_t& fileSize) {
  std::error_code ec;
  fs::path native = NativePath(path);
  if (!fs::is_regular_file(native, ec)) return false;
  // This is the size of the whole file, even when `limit` cuts `head` short. LoadStub and
  // SplitPackageFile compare it with the stub length.
  fileSize = fs::file_size(native, ec);
  if (ec) return false;
  std::ifstream in(native, std::ios::binary);
  if (!in) return false;
  // The minimum is taken in uintmax_t and narrowed afterwards, so a file too large for a 32-bit
  // size_t still yields `limit` and not a wrapped number.
  head.resize(static_cast<size_t>(std::min<uintmax_t>(fileSize, limit)));
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // Fewer bytes than the size promised, as when the file shrinks in between, count as a failed
  // read.
  return static_cast<size_t>(in.gcount()) == head.size();
}

// The first marker in [from, end), or null. std::search gives back `end` when nothing matches,
// which is turned into null here.
const uint8_t* FindMarker(const uint8_t* from, const uint8_t* end) {
  const uint8_t* marker = reinterpret_cast<const uint8_t*>(SettingsMarker);
  const uint8_t* at = std::search(from, end, marker, marker + SettingsMarkerSize);
  return at == end ? nullptr : at;
}

// Copies the bytes of `in` from its position to its end onto `out`.
bool CopyRest(std::ifstream& in, std::ofstream& out) {
  std::vector<char> chunk(CopyChunk);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = in.gcount();
    // The last read usually sets eof and fail together but still delivers bytes, so they are
    // written before the loop tests the stream again. 100000 bytes arrive as 65536 and then 34464.
    if (got > 0 && !out.write(chunk.data(), got)) return false;
  }
  // The loop also ends on a read error; only eof means that everything was copied.
  return in.eof();
}

// A package: the head of the file up to its stub length, which the first marker's block gives.
bool LocatePackage(const std::string& path, StubImage& stub, uintmax_t& fileSize,
                   std::string& error) {
  std::vector<uint8_t> head;
  // At most LongestStub bytes are loaded, however long the archive behind the stub is.
  if (!ReadHead(path, LongestStub, head, fileSize)) {
    error = "cannot read " + path;
    return false;
  }
  // The archive may hold the marker too, so only the first one is taken, and its StubLengthText
  // tells where the stub ends. Whether it is the only one can be checked only once that end is
  // known.
  const uint8_t* first = FindMarker(head.data(), head.data() + head.size());
  if (first == nullptr) {
    error = path + " has no settings block (marker " + SettingsMarker + ")";
    return false;
  }
  size_t length = 0;
  size_t offset = static_cast<size_t>(first - head.data());
  if (!ReadStubLength(head, offset, length, error)) {
    error = path + ": " + error;
    return false;
  }
  // This must come before the resize below, which would otherwise fill a short file up to `length`
  // with zeros.
  if (length > head.size()) {
    error = path + " is shorter than the stub length " + std::to_string(length) +
            " that its StubLengthText gives";
    return false;
  }
  // The second search stops at `length`: another marker inside the stub is refused, one inside the
  // archive does no harm.
  if (!FindSettingsBlock(head, length, offset, error)) {
    error = path + ": " + error;
    return false;
  }
  head.resize(length);
  // `stub` is assigned only after every check has passed, so a failure leaves the caller's image
  // as it was.
  stub.bytes = std::move(head);
  stub.blockOffset = offset;
  return true;
}

// Spans are half-open: first 2 and end 4 of "abcdef" give "cd".
std::string SpanOf(const std::string& text, TextSpan span) {
  return text.substr(span.first, span.end - span.first);
}

uint32_t LengthOf(const std::string& text) { return static_cast<uint32_t>(text.size()); }

}  // namespace

std::string Trimmed(const std::string& text) {
  return SpanOf(text, TrimmedSpan(text.data(), LengthOf(text)));
}

bool NoQuestions(const std::string& runSetting) {
  return SplitRunSetting(runSetting.data(), LengthOf(runSetting)).noQuestions;
}

// Whatever SplitRunSetting leaves between its two spans is dropped, and the text on either side is
// joined without a separator.
std::string ProgramToRun(const std::string& runSetting) {
  RunSettingParts parts = SplitRunSetting(runSetting.data(), LengthOf(runSetting));
  return SpanOf(runSetting, parts.before) + SpanOf(runSetting, parts.after);
}

std::string ProgramPart(const std::string& programText) {
  return SpanOf(programText, SplitProgramText(programText.data(), LengthOf(programText)).program);
}

std::string ArgumentsPart(const std::string& programText) {
  return SpanOf(programText, SplitProgramText(programText.data(), LengthOf(programText)).arguments);
}

std::string ExpandTargetSetting(const std::string& targetSetting,
                                const std::string& windowsFolder) {
  TargetExpansion expansion = ExpandTarget(targetSetting.data(), LengthOf(targetSetting));
  std::string folder = expansion.windowsFolder ? windowsFolder : "";
  // The order is folder, backslash, rest. With both flags set, a Windows folder of C:\\Windows and
  // the rest "Temp", the result is C:\\Windows\\Temp.
  if (expansion.backslash) folder += '\\';
  return folder + SpanOf(targetSetting, expansion.rest);
}

size_t SettingWidth(SettingField field) { return FieldOf(field).width; }

bool FindSettingsBlock(const std::vector<uint8_t>& data, size_t limit, size_t& offset,
                       std::string& error) {
  const uint8_t* begin = data.data();
  // `limit` may exceed the data; the smaller of the two bounds both searches and the fit check
  // below.
  const uint8_t* end = begin + std::min(limit, data.size());
  const uint8_t* first = FindMarker(begin, end);
  if (first == nullptr) {
    error = std::string("the stub has no settings block (marker ") + SettingsMarker + ")";
    return false;
  }
  // The search resumes one byte behind the first hit, so it finds a second marker wherever that
  // starts.
  if (FindMarker(first + 1, end) != nullptr) {
    error = std::string("the stub holds the marker ") + SettingsMarker + " more than once";
    return false;
  }
  offset = static_cast<size_t>(first - begin);
  if (offset + SettingsBlockSize > static_cast<size_t>(end - begin)) {
    error = "the settings block runs past the end of the stub";
    return false;
  }
  return true;
}

bool ReadStubLength(const std::vector<uint8_t>& data, size_t blockOffset, size_t& length,
                    std::string& error) {
  size_t at = blockOffset + StubLengthTextOffset;
  // The whole field must lie in the data before a pointer to it is formed; LocatePackage calls
  // this before FindSettingsBlock has checked that the block fits.
  if (at + StubLengthTextWidth > data.size()) {
    error = "the settings block runs past the end of the stub";
    return false;
  }
  const char* text = reinterpret_cast<const char*>(data.data() + at);
  // StubLengthOf has already taken off the 1, and its 0 stands for a text it does not accept.
  size_t value = StubLengthOf(text, StubLengthTextWidth);
  if (value == 0) {
    error = "StubLengthText \"" + std::string(text, StubLengthTextWidth) +
            "\" is not six decimal digits";
    return false;
  }
  if (value < blockOffset + SettingsBlockSize) {
    // Adding 1 shows the number as it stands in the file: a length of 400000 is written there as
    // 400001.
    error = "StubLengthText " + std::to_string(value + 1) + " leaves no room for the settings block";
    return false;
  }
  length = value;
  return true;
}

bool LoadStub(const std::string& path, StubImage& stub, std::string& error) {
  std::vector<uint8_t> bytes;
  uintmax_t fileSize = 0;
  if (!ReadHead(path, LongestStub + 1, bytes, fileSize)) {
    error = "cannot read the stub " + path;
    return false;
  }
  size_t offset = 0, length = 0;
  // Here the marker must be unique in all the bytes read, as a stub file has no archive part that
  // could hold another.
  if (!FindSettingsBlock(bytes, bytes.size(), offset, error) ||
      !ReadStubLength(bytes, offset, length, error)) {
    error = path + ": " + error;
    return false;
  }
  // Equality also proves that `bytes` holds the complete file, because a stub length is at most
  // LongestStub and one byte more was allowed for. A finished package fails here, being longer
  // than its stub.
  if (fileSize != length) {
    error = path + " is " + std::to_string(fileSize) + " bytes; its StubLengthText says " +
            std::to_string(length);
    return false;
  }
  stub.bytes = std::move(bytes);
  stub.blockOffset = offset;
  return true;
}

// Relies on an image whose block was checked by LoadStub or LocatePackage; the range is not tested
// again.
std::string ReadSetting(const StubImage& stub, SettingField field) {
  Field f = FieldOf(field);
  auto from = stub.bytes.begin() + static_cast<long>(stub.blockOffset + f.offset);
  return std::string(from, from + static_cast<long>(f.width));
}

bool WriteSetting(StubImage& stub, SettingField field, const std::string& value) {
  Field f = FieldOf(field);
  // Tested before any byte changes, so a refused value leaves the old setting in place.
  if (value.size() > f.width) return false;
  uint8_t* at = stub.bytes.data() + stub.blockOffset + f.offset;
  // Blanking the field first removes the tail of a longer old value: "ab" written over "abcdef"
  // would otherwise still read "abcdef".
  std::memset(at, ' ', f.width);
  std::memcpy(at, value.data(), value.size());
  return true;
}

bool WriteStubLength(StubImage& stub, size_t length) {
  std::string text = std::to_string(length + 1);
  if (text.size() > StubLengthTextWidth) return false;
  // Zeros on the left keep the field at its fixed width: length 65536 becomes "065537". Length
  // 999999 would need "1000000" and has been refused above.
  text.insert(0, StubLengthTextWidth - text.size(), '0');
  std::memcpy(stub.bytes.data() + stub.blockOffset + StubLengthTextOffset, text.data(),
              text.size());
  return true;
}

bool WritePackage(const StubImage& stub, const std::string& archivePath,
                  const std::string& output, std::string& error) {
  HostInputFile in;
  if (!in.Open(archivePath)) {
    error = "cannot read " + archivePath + ": " + LastFailureReason();
    return false;
  }
  TempFile temp = TempFile::Beside(output);
  HostOutputFile out;
  if (temp.Path().empty() || !out.Open(temp.Path())) {
    error = "cannot write " + output + ": " +
            (temp.Path().empty() ? temp.Error() : LastFailureReason());
    return false;
  }
  // The first failure decides the message: a read of the archive or a write of the package.
  bool readFailed = false, writeFailed = !out.Write(stub.bytes.data(), stub.bytes.size());
  // The reason is fetched right after the failing write, before another call can replace it.
  std::string reason = writeFailed ? LastFailureReason() : "";
  std::vector<uint8_t> chunk(CopyChunk);
  while (!readFailed && !writeFailed) {
    long got = in.Read(chunk.data(), chunk.size());
    readFailed = got < 0;
    // Zero is the end of the archive and a negative count a failed read; both leave the loop
    // without writing.
    if (got <= 0) break;
    writeFailed = !out.Write(chunk.data(), static_cast<size_t>(got));
  }
  // Finish counts as part of the writing: if it fails, the temporary file must not take the
  // output's name.
  if (!readFailed && !writeFailed) writeFailed = !out.Finish();
  if (readFailed || writeFailed) {
    if (reason.empty()) reason = LastFailureReason();
    error = (readFailed ? "cannot read " + archivePath : "cannot write " + output) + ": " + reason;
    return false;
  }
  return temp.RenameTo(output, error);
}

bool IsPackageFile(const std::string& path) {
  std::vector<uint8_t> head;
  uintmax_t fileSize = 0;
  // Two bytes settle most cases: a ZIP archive, which normally starts with "PK", is turned away
  // without loading up to a megabyte of it.
  if (!ReadHead(path, 2, head, fileSize) || head.size() < 2 || head[0] != 'M' || head[1] != 'Z')
    return false;
  StubImage stub;
  std::string error;
  // The error text is dropped, so an "MZ" file with a damaged block simply counts as no package. A
  // bare stub does count as one; SplitPackageFile then reports that it has no archive.
  return LocatePackage(path, stub, fileSize, error);
}

bool SplitPackageFile(const std::string& packagePath, StubImage& stub, const std::string& zipPath,
                      std::string& error) {
  uintmax_t fileSize = 0;
  if (!LocatePackage(packagePath, stub, fileSize, error)) return false;
  if (fileSize == stub.bytes.size()) {
    error = packagePath + " is a bare stub: no archive follows it";
    return false;
  }
  std::ifstream in(NativePath(packagePath), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(stub.bytes.size()));
  std::ofstream out(NativePath(zipPath), std::ios::binary | std::ios::trunc);
  // The flush brings out write errors that buffering would hide until the destructor, where they
  // would go unnoticed.
  if (!in || !out || !CopyRest(in, out) || !out.flush()) {
    error = "cannot cut the archive of " + packagePath + " into " + zipPath;
    return false;
  }
  return true;
}

bool ArchiveSource::Open(const std::string& path, std::string& error) {
  // Dropping an earlier cut lets one holder be opened again, with FromPackage answering for the
  // new path.
  cut_.reset();
  path_ = path;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link with a missing target passes here and is
  // left to the steps below.
  if (!fs::exists(fs::symlink_status(NativePath(path), ec))) {
    error = path + ": no such file or folder";
    return false;
  }
  // A folder takes this branch as well, because ReadHead accepts only regular files.
  if (!IsPackageFile(path)) {
    if (!name_.Open(path, error)) return false;
    path_ = name_.Path();
    return true;
  }
  cut_ = std::make_unique<TempFile>("archive");
  StubImage stub;
  if (cut_->Path().empty()) {
    error = cut_->Error();
    return false;
  }
  if (!SplitPackageFile(path, stub, cut_->Path(), error)) return false;
  path_ = cut_->Path();
  return true;
}
