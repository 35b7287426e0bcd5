// Inflate against the reference decoders, on the same archives in one run:
//   engine      ExtractEntry of every entry, as the extraction run calls it
//   zlib        raw inflate, 2 KiB input reads, 32 KiB output writes, CRC by zlib's crc32
//   libdeflate  the whole compressed entry in one buffer, decoded at once, its own CRC
// Each entry is one extraction for all three: the archive opened, a new output file created in
// the same folder tree, written and closed; a wrong CRC ends the run. Prints MB/s of output
// (best of the runs) and the ratios per corpus. With --callgrind it runs itself under
// callgrind once per decoder and corpus and prints instructions per output byte, which repeat
// exactly where times do not.
//
//   inflate_bench CORPUS_DIR [--out DIR] [--runs N]
//   inflate_bench CORPUS_DIR [--out DIR] --callgrind [--limit BYTES]
//   inflate_bench --measure DECODER ARCHIVE OUTDIR LIMIT   (one pass; used under callgrind)
// CORPUS_DIR is made by bench/make_corpus.sh; the outputs go below DIR (default CORPUS_DIR/out;
// a tmpfs such as /dev/shm keeps the disk out of the figures).
#include "archive/zip_read.h"
#include "engine/unzip.h"

#include <libdeflate.h>
#include <valgrind/callgrind.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Item {
  std::string name;  // with slashes
  int32_t localOffset;
  int32_t compressedSize;
  int32_t size;
  uint32_t crc;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "inflate_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string WinPath(const std::string& native) {
  std::string out = "Z:" + native;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// The deflated file entries of an archive, in directory order.
std::vector<Item> ListEntries(const std::string& archive) {
  std::vector<Item> items;
  ZipSearchRec rec;
  uint16_t count = 0;
  for (int32_t r = ZipFindFirst(WinPath(archive).c_str(), rec, count); r == EntryReported;
       r = ZipFindNext(rec)) {
    if (rec.Method != 8) continue;
    std::string name = rec.Name;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    items.push_back({name, rec.LocalHeaderOffset, rec.CompSize, rec.Size, rec.Crc});
  }
  ZipFindClose(rec);
  if (items.empty()) Fail("no deflated entries in " + archive);
  return items;
}

void MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// The offset of the entry's compressed data, behind its local header.
off_t DataOffset(int fd, const Item& item) {
  uint8_t header[30];
  if (pread(fd, header, 30, item.localOffset) != 30) Fail("cannot read a local header");
  const uint32_t n = header[26] | header[27] << 8;
  const uint32_t m = header[28] | header[29] << 8;
  return item.localOffset + 30 + static_cast<off_t>(n + m);
}

int CreateOutput(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  return fd;
}

void WriteAll(int fd, const uint8_t* data, size_t n) {
  if (write(fd, data, n) != static_cast<ssize_t>(n)) Fail("short write");
}

void EngineExtract(const std::string& archive, const Item& item, const std::string& target) {
  const UnzipResult r =
      ExtractEntry(WinPath(archive).c_str(), WinPath(target).c_str(), 0, item.localOffset, nullptr, 0);
  if (r != Ok) Fail("engine result " + std::to_string(r) + " for " + item.name);
}

void ZlibExtract(const std::string& archive, const Item& item, const std::string& target) {
  const int in = open(archive.c_str(), O_RDONLY);
  if (in < 0) Fail("cannot open " + archive);
  lseek(in, DataOffset(in, item), SEEK_SET);
  const int out = CreateOutput(target);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) Fail("inflateInit2");
  uint8_t input[2048];
  uint8_t window[32768];
  uLong crc = crc32(0, nullptr, 0);
  int32_t left = item.compressedSize;
  int r = Z_OK;
  z.next_out = window;
  z.avail_out = sizeof window;
  while (r != Z_STREAM_END) {
    if (z.avail_in == 0) {
      const ssize_t got = read(in, input, left < 2048 ? left : 2048);
      if (got <= 0) Fail("zlib: input ends early in " + item.name);
      left -= static_cast<int32_t>(got);
      z.next_in = input;
      z.avail_in = static_cast<uInt>(got);
    }
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) Fail("zlib error in " + item.name);
    if (z.avail_out == 0 || r == Z_STREAM_END) {
      const size_t n = sizeof window - z.avail_out;
      WriteAll(out, window, n);
      crc = crc32(crc, window, static_cast<uInt>(n));
      z.next_out = window;
      z.avail_out = sizeof window;
    }
  }
  inflateEnd(&z);
  close(out);
  close(in);
  if (crc != item.crc) Fail("zlib: CRC differs for " + item.name);
}

struct LibdeflateBuffers {
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::vector<uint8_t> in, out;
  ~LibdeflateBuffers() { libdeflate_free_decompressor(decompressor); }
};

void LibdeflateExtract(LibdeflateBuffers& b, const std::string& archive, const Item& item,
                       const std::string& target) {
  const int in = open(archive.c_str(), O_RDONLY);
  if (in < 0) Fail("cannot open " + archive);
  b.in.resize(static_cast<size_t>(item.compressedSize));
  b.out.resize(static_cast<size_t>(item.size));
  if (pread(in, b.in.data(), b.in.size(), DataOffset(in, item)) != static_cast<ssize_t>(b.in.size())) {
    Fail("libdeflate: cannot read " + item.name);
  }
  size_t produced = 0;
  if (libdeflate_deflate_decompress(b.decompressor, b.in.data(), b.in.size(), b.out.data(),
                                    b.out.size(), &produced) != LIBDEFLATE_SUCCESS ||
      produced != b.out.size()) {
    Fail("libdeflate error in " + item.name);
  }
  if (libdeflate_crc32(0, b.out.data(), produced) != item.crc) Fail("libdeflate: CRC differs");
  const int out = CreateOutput(target);
  WriteAll(out, b.out.data(), produced);
  close(out);
  close(in);
}

const char* const Decoders[] = {"engine", "zlib", "libdeflate"};

// One pass of one decoder over the entries (until `limit` output bytes); the output bytes.
int64_t Pass(const std::string& decoder, const std::string& archive,
             const std::vector<Item>& items, const std::string& outDir, int64_t limit) {
  LibdeflateBuffers buffers;
  int64_t bytes = 0;
  for (const Item& item : items) {
    if (limit > 0 && bytes >= limit) break;
    const std::string target = outDir + "/" + decoder + "/" + item.name;
    if (decoder == "engine") {
      EngineExtract(archive, item, target);
    } else if (decoder == "zlib") {
      ZlibExtract(archive, item, target);
    } else {
      LibdeflateExtract(buffers, archive, item, target);
    }
    bytes += item.size;
  }
  return bytes;
}

void PrepareFolders(const std::vector<Item>& items, const std::string& outDir) {
  for (const char* decoder : Decoders) {
    for (const Item& item : items) MakeParents(outDir + "/" + decoder + "/" + item.name);
  }
}

// Every pass is a fresh extraction, as a package's is: a file already there would send the
// engine down its replacement path (a spare file, then a rename) while the others truncate.
void RemoveOutputs(const std::string& decoder, const std::vector<Item>& items,
                   const std::string& outDir) {
  for (const Item& item : items) unlink((outDir + "/" + decoder + "/" + item.name).c_str());
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* const Corpora[] = {"text", "binaries", "tree", "compressed"};

int Timed(const std::string& corpusDir, const std::string& outDir, int runs) {
  std::printf("%-11s %9s %12s %12s %12s %10s %10s\n", "corpus", "MB out", "engine MB/s",
              "zlib MB/s", "libdef MB/s", "eng/zlib", "eng/libdef");
  for (const char* corpus : Corpora) {
    const std::string archive = corpusDir + "/" + corpus + ".zip";
    const std::vector<Item> items = ListEntries(archive);
    PrepareFolders(items, outDir);
    double best[3] = {1e30, 1e30, 1e30};
    int64_t bytes = 0;
    // Rounds interleave the decoders, so that a burst of load elsewhere hits them alike.
    for (int run = 0; run <= runs; ++run) {
      for (int d = 0; d < 3; ++d) {
        RemoveOutputs(Decoders[d], items, outDir);
        const auto start = std::chrono::steady_clock::now();
        bytes = Pass(Decoders[d], archive, items, outDir, 0);
        const double s = Seconds(start);
        if (run > 0 && s < best[d]) best[d] = s;  // round 0 warms the caches
      }
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-11s %9.1f %12.1f %12.1f %12.1f %10.2f %10.2f\n", corpus, mb, mb / best[0],
                mb / best[1], mb / best[2], best[1] / best[0], best[2] / best[0]);
    std::fflush(stdout);
  }
  return 0;
}

uint64_t CallgrindTotal(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
      return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
  }
  Fail("no totals in " + file);
}

int Callgrind(const std::string& self, const std::string& corpusDir, const std::string& outDir,
              int64_t limit) {
  std::printf("instructions per output byte under callgrind (first %lld bytes of each corpus)\n",
              static_cast<long long>(limit));
  std::printf("%-11s %9s %9s %11s %10s %10s\n", "corpus", "engine", "zlib", "libdeflate",
              "zlib/eng", "libdef/eng");
  for (const char* corpus : Corpora) {
    const std::string archive = corpusDir + "/" + corpus + ".zip";
    PrepareFolders(ListEntries(archive), outDir);
    double perByte[3];
    for (int d = 0; d < 3; ++d) {
      const std::string file = outDir + "/callgrind." + corpus + "." + Decoders[d];
      const std::string bytesFile = file + ".bytes";
      const std::string command = "valgrind --tool=callgrind --collect-atstart=no "
                                  "--callgrind-out-file='" + file + "' '" + self + "' --measure " +
                                  Decoders[d] + " '" + archive + "' '" + outDir + "' " +
                                  std::to_string(limit) + " > '" + bytesFile + "' 2>/dev/null";
      if (std::system(command.c_str()) != 0) Fail("callgrind run failed: " + command);
      std::ifstream bytesIn(bytesFile);
      double bytes = 0;
      bytesIn >> bytes;
      if (bytes <= 0) Fail("no byte count from " + command);
      perByte[d] = static_cast<double>(CallgrindTotal(file)) / bytes;
    }
    std::printf("%-11s %9.2f %9.2f %11.2f %10.2f %10.2f\n", corpus, perByte[0], perByte[1],
                perByte[2], perByte[1] / perByte[0], perByte[2] / perByte[0]);
    std::fflush(stdout);
  }
  return 0;
}

int Measure(const std::string& decoder, const std::string& archive, const std::string& outDir,
            int64_t limit) {
  const std::vector<Item> items = ListEntries(archive);
  // Folders are made by the caller: this pass counts only the extraction of the entries.
  RemoveOutputs(decoder, items, outDir);
  CALLGRIND_TOGGLE_COLLECT;
  const int64_t bytes = Pass(decoder, archive, items, outDir, limit);
  CALLGRIND_TOGGLE_COLLECT;
  std::printf("%lld\n", static_cast<long long>(bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--measure") == 0) {
    return Measure(argv[2], argv[3], argv[4], std::atoll(argv[5]));
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--out DIR] [--runs N | --callgrind [--limit BYTES]]\n",
                 argv[0]);
    return 2;
  }
  int runs = 5;
  int64_t limit = 16 << 20;
  bool callgrind = false;
  std::string out;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) out = argv[++i];
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) limit = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--callgrind") == 0) callgrind = true;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) Fail("cannot find the own program");
  self[n] = 0;
  // The engine and the reader take absolute paths (a drive and backslashes).
  char* corpus = realpath(argv[1], nullptr);
  if (corpus == nullptr) Fail(std::string("no corpus folder ") + argv[1]);
  const std::string corpusDir = corpus;
  std::free(corpus);
  if (out.empty()) out = corpusDir + "/out";
  mkdir(out.c_str(), 0755);
  char* outDir = realpath(out.c_str(), nullptr);
  if (outDir == nullptr) Fail("no output folder " + out);
  out = outDir;
  std::free(outDir);
  return callgrind ? Callgrind(self, corpusDir, out, limit) : Timed(corpusDir, out, runs);
}
