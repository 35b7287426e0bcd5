// The ZIP writer of the folder zipper: entries one by one, each file streamed from its source and
// deflated at level 9, then the central directory and the end record, byte for byte as libzip
// 1.7.3 writes them with the same settings, so that a folder gives the same package on every
// platform of the packer: MS-DOS host, the level-9 flag, the UTF-8 flag on names that read as
// UTF-8, local times, no extra fields, no data descriptors, a ZIP64 end record only past 65,535
// entries. It writes no other ZIP64 field: an archive that would need one is refused. Plain C++
// streams and zlib only.
// Tests: tests/unit/pack_zip_write_test.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

class ZipWriter {
 public:
  // Called with the bytes of the current file read so far.
  using Progress = std::function<void(uint64_t bytesRead)>;

  // Creates (or empties) the archive at `path`; `Error` says why when it cannot.
  explicit ZipWriter(const std::filesystem::path& path);
  [[nodiscard]] bool IsOpen() const { return error_.empty(); }
  [[nodiscard]] const std::string& Error() const { return error_; }

  // `name` is the entry name with slashes; `attributes` the MS-DOS attribute bits. On false,
  // `Error` names the failure and the archive is unusable.
  [[nodiscard]] bool AddFile(const std::string& name, const std::filesystem::path& source,
                             uint32_t attributes, std::time_t modified, const Progress& progress);
  // A folder entry: `name` ends with a slash.
  [[nodiscard]] bool AddFolder(const std::string& name, uint32_t attributes, std::time_t modified);
  // Writes the central directory and the end record and closes the archive.
  [[nodiscard]] bool Finish();

 private:
  struct Header {
    std::string name;
    uint16_t flags, method, time, date;
    uint32_t crc = 0;
    uint64_t packedSize = 0, size = 0;
    uint32_t attributes;
    uint64_t offset;
  };
  [[nodiscard]] bool Begin(Header& header, const std::string& name, uint16_t method,
                           uint32_t attributes, std::time_t modified);
  [[nodiscard]] bool WriteLocalHeader(const Header& header);
  [[nodiscard]] bool Deflate(Header& header, const std::filesystem::path& source,
                             const Progress& progress);
  [[nodiscard]] static std::string CentralHeader(const Header& header);
  [[nodiscard]] std::string Zip64End(uint64_t directoryAt, uint64_t directorySize) const;
  [[nodiscard]] std::string PassesFourGiB() const;
  [[nodiscard]] bool Fail(const std::string& what);
  [[nodiscard]] bool FailWrite();

  std::filesystem::path path_;
  std::ofstream out_;
  std::vector<Header> headers_;
  std::string error_;
};
