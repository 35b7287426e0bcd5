// Shrink, reduce and implode against independent decoders, on the same archives in one run:
//   engine  this program run as its own process over every entry (ExtractEntry, as the
//           extraction run calls it); every entry must come back Ok
//   unar    the whole `unar` process extracting the archive
//   7z      the whole `7z x` process, for the methods unar does not decode on this data
// The archives hold the content of the benchmark corpus (bench/make_corpus.sh), whole entries
// until a limit per corpus is reached, packed with the test encoders of tests/support in every
// method and variant.
// Prints MB/s of output (best of the runs) and each tool's time over the engine's; a tool that
// fails on an archive (unar and 7z do not decode reduce, unar fails on shrink's partial
// clears) is shown as "fails".
//
//   legacy_bench CORPUS_DIR [--runs N] [--limit BYTES]
//   legacy_bench --extract ARCHIVE OUTDIR   (the engine's pass; used by the timed runs)
#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testzip::Bytes;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "legacy_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Content {
  std::string name;
  Bytes data;
};

// The file entries of a corpus archive, unpacked by the engine, until `limit` bytes are reached.
std::vector<Content> Unpack(const std::string& archive, size_t limit) {
  std::vector<Content> files;
  testzip::TempDir dir;
  ZipSearchRec rec;
  uint16_t count = 0;
  size_t total = 0;
  const std::string zip = testzip::WinPath(archive);
  for (int32_t r = ZipFindFirst(zip.c_str(), rec, count); r == EntryReported && total < limit;
       r = ZipFindNext(rec)) {
    if (rec.Attr & 0x10) continue;
    if (ExtractEntry(zip.c_str(), dir.Win("f").c_str(), 0, rec.LocalHeaderOffset, nullptr, 0) != Ok)
      Fail(std::string("cannot unpack ") + rec.Name + " of " + archive);
    Content c{"f" + std::to_string(files.size()), testzip::ReadFile(dir.Native("f"))};
    total += c.data.size();
    files.push_back(std::move(c));
  }
  ZipFindClose(rec);
  return files;
}

struct Variant {
  const char* name;
  uint16_t method;
  uint16_t flags;
  std::function<Bytes(const Bytes&)> encode;
};

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  v.push_back({"shrink", 1, 0, testzip::Shrink});
  const char* reduceNames[] = {"reduce 1", "reduce 2", "reduce 3", "reduce 4"};
  for (int f = 1; f <= 4; ++f) {
    v.push_back({reduceNames[f - 1], static_cast<uint16_t>(f + 1), 0,
                 [f](const Bytes& d) { return testzip::Reduce(d, f); }});
  }
  for (uint16_t flags : {6, 4, 2, 0}) {
    const testzip::ImplodeOptions o{(flags & 4) != 0, (flags & 2) != 0};
    const char* name = flags == 6 ? "implode 3t8k" : flags == 4 ? "implode 3t4k"
                                                   : flags == 2 ? "implode 2t8k" : "implode 2t4k";
    v.push_back({name, 6, flags, [o](const Bytes& d) { return testzip::Implode(d, o); }});
  }
  return v;
}

// Runs a command line through the shell; true when it exits with 0.
bool Run(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()) == 0; }

// Seconds of the best run (round 0 only warms the caches), or a negative value when the
// command fails.
double Best(const std::string& line, const std::string& outDir, int runs) {
  double best = 1e30;
  for (int run = 0; run <= runs; ++run) {
    fs::remove_all(outDir);
    fs::create_directories(outDir);
    const auto start = std::chrono::steady_clock::now();
    if (!Run(line)) return -1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (run > 0 && took.count() < best) best = took.count();
  }
  return best;
}

int ExtractAll(const std::string& archive, const std::string& outDir) {
  ZipSearchRec rec;
  uint16_t count = 0;
  const std::string zip = testzip::WinPath(archive);
  for (int32_t r = ZipFindFirst(zip.c_str(), rec, count); r == EntryReported; r = ZipFindNext(rec)) {
    const std::string target = testzip::WinPath(outDir + "/" + rec.Name);
    const UnzipResult result =
        ExtractEntry(zip.c_str(), target.c_str(), 0, rec.LocalHeaderOffset, nullptr, 0);
    if (result != Ok) {
      std::fprintf(stderr, "engine result %d for %s\n", result, rec.Name);
      return 1;
    }
  }
  ZipFindClose(rec);
  return 0;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void PrintRate(double mb, double seconds) {
  if (seconds < 0) {
    std::printf(" %9s", "fails");
  } else {
    std::printf(" %9.1f", mb / seconds);
  }
}

void PrintRatio(double tool, double engine) {
  if (tool < 0) {
    std::printf(" %7s", "-");
  } else {
    std::printf(" %7.2f", tool / engine);
  }
}

int Timed(const std::string& self, const std::string& corpusDir, int runs, size_t limit) {
  const testzip::TempDir workDir;
  const std::string work = workDir.Native();
  std::printf("%-10s %-13s %7s %9s %9s %9s %7s %7s\n", "corpus", "method", "MB out", "engine",
              "unar", "7z", "unar/e", "7z/e");
  for (const char* corpus : {"text", "binaries", "tree", "compressed"}) {
    const std::string source = corpusDir + "/" + corpus + ".zip";
    if (!fs::exists(source)) Fail(source + " is missing: run bench/make_corpus.sh");
    const std::vector<Content> files = Unpack(source, limit);
    if (files.empty()) Fail("no files in " + source);
    double mb = 0;
    for (const Content& c : files) mb += static_cast<double>(c.data.size()) / 1e6;
    for (const Variant& v : Variants()) {
      // unar reads one byte past an imploded stream, and 7z refuses a byte left over: unar's
      // copy of an imploded archive carries one byte of slack behind every stream.
      testzip::Archive archive, slack;
      for (const Content& c : files) {
        testzip::Entry e = testzip::Entry::Compressed(c.name, v.method, v.encode(c.data), c.data);
        e.flags = v.flags;
        archive.entries.push_back(e);
        if (v.method == 6) e.data.push_back(0);
        slack.entries.push_back(std::move(e));
      }
      const std::string zip = work + "/" + corpus + "-" + std::to_string(v.method) + "-" +
                              std::to_string(v.flags) + ".zip";
      const std::string unarZip = work + "/unar.zip";
      if (!testzip::WriteFile(zip, archive.Build())) Fail("cannot write " + zip);
      if (!testzip::WriteFile(unarZip, slack.Build())) Fail("cannot write " + unarZip);
      const std::string out = work + "/out";
      const double engine =
          Best(Quote(self) + " --extract " + Quote(zip) + " " + Quote(out), out, runs);
      if (engine < 0) Fail(std::string("the engine fails on ") + zip);
      const double unar = Best("unar -q -f -D -o " + Quote(out) + " " + Quote(unarZip), out, runs);
      const double sevenZip = Best("7z x -y -o" + Quote(out) + " " + Quote(zip), out, runs);
      std::printf("%-10s %-13s %7.1f", corpus, v.name, mb);
      PrintRate(mb, engine);
      PrintRate(mb, unar);
      PrintRate(mb, sevenZip);
      PrintRatio(unar, engine);
      PrintRatio(sevenZip, engine);
      std::printf("\n");
      std::fflush(stdout);
      fs::remove(zip);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) return ExtractAll(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--runs N] [--limit BYTES]\n", argv[0]);
    return 2;
  }
  int runs = 3;
  size_t limit = 8u << 20;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) limit = std::strtoull(argv[++i], nullptr, 10);
  }
  return Timed(fs::canonical("/proc/self/exe").string(), fs::absolute(argv[1]).string(), runs, limit);
}
