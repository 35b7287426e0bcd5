// The ZIP writer of the folder zipper. The names it is given come from the packer's own walk of
// a folder; the file contents are read as they are. Tests: tests/unit/pack_zip_write_test.cpp.
#include "tools/zip_write.h"

#include "engine/zip_format.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;
namespace zf = zipformat;

namespace {

constexpr size_t Chunk = 1 << 16;
// Version 6.3 of the format, made on the MS-DOS host (0 in the high byte), so that the stub
// reads the external attributes as MS-DOS attribute bits.
constexpr uint16_t VersionMadeBy = 63;
// Deflate and folders need version 2.0.
constexpr uint16_t VersionNeeded = 20;
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;
// Bits 1-2 of the flags tell the deflate level: 01 for the maximum (level 9).
constexpr uint16_t FlagMaximumCompression = 0x0002;
constexpr int DeflateLevel = 9;
constexpr int DeflateMemoryLevel = 9;
// Above this many bytes a deflated entry might grow past 32-bit sizes (a stored block costs
// 5 bytes per 16 KiB), so its local header would need ZIP64.
constexpr uint64_t LargestFile = 4293656963u;
constexpr uint64_t Largest32 = 0xFFFFFFFFu;
constexpr size_t LongestName = 0xFFFF;
constexpr size_t ClassicEntries = 0xFFFF;
constexpr uint16_t Zip64Version = 45;

void Put16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

void Put64(std::string& bytes, size_t at, uint64_t value) {
  Put32(bytes, at, static_cast<uint32_t>(value & Largest32));
  Put32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

// Printable ASCII with TAB, LF and CR is plain; a name with other bytes is UTF-8 when each of
// them opens a sequence of the right number of continuation bytes. Overlong forms and
// surrogates pass: the rule is libzip's guess, which the packages keep. Anything else stays
// unmarked, to be read in the OEM code page.
bool NameIsUtf8(const std::string& name) {
  bool plain = true;
  for (size_t i = 0; i < name.size(); ++i) {
    auto byte = static_cast<uint8_t>(name[i]);
    if ((byte > 31 && byte < 128) || byte == '\r' || byte == '\n' || byte == '\t') continue;
    plain = false;
    size_t continuations = 0;
    if ((byte & 0xE0) == 0xC0) continuations = 1;
    else if ((byte & 0xF0) == 0xE0) continuations = 2;
    else if ((byte & 0xF8) == 0xF0) continuations = 3;
    else return false;
    if (i + continuations >= name.size()) return false;
    for (size_t j = 1; j <= continuations; ++j)
      if ((static_cast<uint8_t>(name[i + j]) & 0xC0) != 0x80) return false;
    i += continuations;
  }
  return !plain;
}

// MS-DOS time and date in local time; years before 1980 count as 1980 with their month and
// day, and years past 2107 wrap in the 7-bit field. A time the system cannot convert is
// 1980-01-01 00:00.
void DosTimeOf(std::time_t modified, uint16_t& time, uint16_t& date) {
  std::tm* local = std::localtime(&modified);
  if (local == nullptr) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  int year = std::max(local->tm_year, 80);
  date = static_cast<uint16_t>(((year + 1900 - 1980) << 9) + ((local->tm_mon + 1) << 5) +
                               local->tm_mday);
  time = static_cast<uint16_t>((local->tm_hour << 11) + (local->tm_min << 5) +
                               (local->tm_sec >> 1));
}

std::string TooLarge(const fs::path& source) {
  return source.string() + " is larger than " + std::to_string(LargestFile) +
         " bytes, which needs ZIP64 (the stub reads classic archives only)";
}

std::string SystemReason() { return errno != 0 ? std::strerror(errno) : "input/output error"; }

// The deflate stream of one entry, ended on every path.
class Deflater {
 public:
  Deflater() {
    ok_ = deflateInit2(&stream_, DeflateLevel, Z_DEFLATED, -MAX_WBITS, DeflateMemoryLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  [[nodiscard]] bool Ok() const { return ok_; }
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_ = {};
  bool ok_;
};

}  // namespace

ZipWriter::ZipWriter(const fs::path& path) : path_(path) {
  errno = 0;
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) error_ = "cannot create " + path.string() + ": " + SystemReason();
}

bool ZipWriter::Fail(const std::string& what) {
  error_ = what;
  out_.close();
  return false;
}

// Offsets and sizes of 4 GiB and more need ZIP64 fields.
std::string ZipWriter::PassesFourGiB() const {
  return path_.string() + " would pass 4 GiB, which needs ZIP64 (the stub reads classic " +
         "archives only)";
}

bool ZipWriter::FailWrite() { return Fail("cannot write " + path_.string() + ": " + SystemReason()); }

bool ZipWriter::Begin(Header& header, const std::string& name, uint16_t method,
                      uint32_t attributes, std::time_t modified) {
  if (name.size() > LongestName)
    return Fail("cannot add " + name + ": a name of more than 65,535 bytes");
  errno = 0;
  std::streamoff offset = out_.tellp();
  if (offset < 0) return FailWrite();
  header.offset = static_cast<uint64_t>(offset);
  if (header.offset >= Largest32) return Fail(PassesFourGiB());
  header.name = name;
  header.method = method;
  header.flags = static_cast<uint16_t>((method == MethodDeflated ? FlagMaximumCompression : 0) |
                                       (NameIsUtf8(name) ? zf::FlagUtf8 : 0));
  header.attributes = attributes;
  DosTimeOf(modified, header.time, header.date);
  return WriteLocalHeader(header);
}

bool ZipWriter::WriteLocalHeader(const Header& header) {
  std::string bytes(zf::local::Size, '\0');
  Put32(bytes, 0, zf::local::Signature);
  Put16(bytes, zf::local::Version, VersionNeeded);
  Put16(bytes, zf::local::Flags, header.flags);
  Put16(bytes, zf::local::Method, header.method);
  Put16(bytes, zf::local::DosDateTime, header.time);
  Put16(bytes, zf::local::DosDateTime + 2, header.date);
  Put32(bytes, zf::local::Crc, header.crc);
  Put32(bytes, zf::local::CompressedSize, static_cast<uint32_t>(header.packedSize));
  Put32(bytes, zf::local::UncompressedSize, static_cast<uint32_t>(header.size));
  Put16(bytes, zf::local::NameLength, static_cast<uint16_t>(header.name.size()));
  bytes += header.name;
  errno = 0;
  if (!out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return FailWrite();
  return true;
}

bool ZipWriter::AddFolder(const std::string& name, uint32_t attributes, std::time_t modified) {
  Header header;
  if (!Begin(header, name, MethodStored, attributes, modified)) return false;
  headers_.push_back(std::move(header));
  return true;
}

bool ZipWriter::AddFile(const std::string& name, const fs::path& source, uint32_t attributes,
                        std::time_t modified, const Progress& progress) {
  // Refused before it is read; the read checks again, as the file may grow meanwhile.
  std::error_code ec;
  uintmax_t size = fs::file_size(source, ec);
  if (!ec && size > LargestFile) return Fail(TooLarge(source));
  Header header;
  if (!Begin(header, name, MethodDeflated, attributes, modified) ||
      !Deflate(header, source, progress))
    return false;
  // The sizes and the CRC are known only now: the local header is written again in place.
  auto end = static_cast<std::streamoff>(header.offset + zf::local::Size + header.name.size() +
                                         header.packedSize);
  errno = 0;
  if (!out_.seekp(static_cast<std::streamoff>(header.offset))) return FailWrite();
  if (!WriteLocalHeader(header)) return false;
  if (!out_.seekp(end)) return FailWrite();
  headers_.push_back(std::move(header));
  return true;
}

bool ZipWriter::Deflate(Header& header, const fs::path& source, const Progress& progress) {
  errno = 0;
  std::ifstream in(source, std::ios::binary);
  if (!in) return Fail("cannot read " + source.string() + ": " + SystemReason());
  Deflater deflater;
  if (!deflater.Ok()) return Fail("cannot deflate " + header.name + ": out of memory");
  z_stream& stream = deflater.Stream();
  std::vector<char> input(Chunk), output(Chunk);
  uLong crc = crc32(0, nullptr, 0);
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    errno = 0;
    in.read(input.data(), static_cast<std::streamsize>(input.size()));
    if (in.bad()) return Fail("cannot read " + source.string() + ": " + SystemReason());
    auto got = static_cast<uInt>(in.gcount());
    header.size += got;
    if (header.size > LargestFile) return Fail(TooLarge(source));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data()), got);
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = got;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      if (deflate(&stream, flush) == Z_STREAM_ERROR)
        return Fail("cannot deflate " + header.name + ": " + (stream.msg ? stream.msg : "zlib error"));
      size_t made = output.size() - stream.avail_out;
      header.packedSize += made;
      errno = 0;
      if (!out_.write(output.data(), static_cast<std::streamsize>(made))) return FailWrite();
    } while (stream.avail_out == 0);
    if (progress) progress(header.size);
  }
  header.crc = static_cast<uint32_t>(crc);
  return true;
}

std::string ZipWriter::CentralHeader(const Header& header) {
  std::string bytes(zf::central::Size, '\0');
  Put32(bytes, 0, zf::central::Signature);
  Put16(bytes, zf::central::VersionMadeBy, VersionMadeBy);
  Put16(bytes, zf::central::VersionMadeBy + 2, VersionNeeded);
  Put16(bytes, zf::central::Flags, header.flags);
  Put16(bytes, zf::central::Method, header.method);
  Put16(bytes, zf::central::DosDateTime, header.time);
  Put16(bytes, zf::central::DosDateTime + 2, header.date);
  Put32(bytes, zf::central::Crc, header.crc);
  Put32(bytes, zf::central::CompressedSize, static_cast<uint32_t>(header.packedSize));
  Put32(bytes, zf::central::UncompressedSize, static_cast<uint32_t>(header.size));
  Put16(bytes, zf::central::NameLength, static_cast<uint16_t>(header.name.size()));
  Put32(bytes, zf::central::ExternalAttributes, header.attributes);
  Put32(bytes, zf::central::LocalHeaderOffset, static_cast<uint32_t>(header.offset));
  return bytes + header.name;
}

// The ZIP64 end record and its locator, for an archive of more than 65,535 entries.
std::string ZipWriter::Zip64End(uint64_t directoryAt, uint64_t directorySize) const {
  namespace z64 = zf::zip64end;
  namespace locator = zf::zip64locator;
  std::string bytes(z64::Size + locator::Size, '\0');
  Put32(bytes, 0, z64::Signature);
  Put64(bytes, z64::RecordSize, z64::Size - 12);  // after the signature and this field
  Put16(bytes, z64::VersionMadeBy, Zip64Version);
  Put16(bytes, z64::VersionNeeded, Zip64Version);
  Put64(bytes, z64::DiskEntryCount, headers_.size());
  Put64(bytes, z64::EntryCount, headers_.size());
  Put64(bytes, z64::DirectorySize, directorySize);
  Put64(bytes, z64::DirectoryOffset, directoryAt);
  Put32(bytes, z64::Size, locator::Signature);
  Put64(bytes, z64::Size + locator::EndOffset, directoryAt + directorySize);
  Put32(bytes, z64::Size + locator::DiskCount, 1);
  return bytes;
}

bool ZipWriter::Finish() {
  std::string directory;
  for (const Header& header : headers_) directory += CentralHeader(header);
  errno = 0;
  std::streamoff at = out_.tellp();
  if (at < 0) return FailWrite();
  auto directoryAt = static_cast<uint64_t>(at);
  if (directoryAt + directory.size() >= Largest32) return Fail(PassesFourGiB());
  // Past 65,535 entries the end record says 0xFFFF and the ZIP64 end record counts them.
  std::string end = headers_.size() > ClassicEntries ? Zip64End(directoryAt, directory.size()) : "";
  end.resize(end.size() + zf::end::Size, '\0');
  size_t record = end.size() - zf::end::Size;
  auto entries = static_cast<uint16_t>(std::min(headers_.size(), ClassicEntries));
  Put32(end, record, zf::end::Signature);
  Put16(end, record + zf::end::DiskEntryCount, entries);
  Put16(end, record + zf::end::EntryCount, entries);
  Put32(end, record + zf::end::DirectorySize, static_cast<uint32_t>(directory.size()));
  Put32(end, record + zf::end::DirectoryOffset, static_cast<uint32_t>(directoryAt));
  directory += end;
  errno = 0;
  if (!out_.write(directory.data(), static_cast<std::streamsize>(directory.size())))
    return FailWrite();
  out_.close();
  if (!out_) return FailWrite();
  return true;
}
