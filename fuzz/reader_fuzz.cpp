// Fuzz target: the central-directory walk over arbitrary bytes taken as an archive file.
// Properties: the walk ends with a result of its interface, every reported name is terminated
// within its 259 characters and holds no slash, the walk releases its buffer and handle by
// itself, and a second walk with every read cut to a few bytes reports the same entries.
// Seeds and minimised crashers: fuzz/corpus/reader_fuzz/ (made by fuzz/make_seeds.py).
#include "archive/zip_read.h"
#include "fuzz/fuzz_folder.h"
#include "platform/posix/hooks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


namespace {

struct Seen {
  std::string name;
  uint16_t method, attr, flags;
  uint32_t time, crc;
  int32_t size, compSize, offset;
  bool operator==(const Seen& o) const {
    return name == o.name && method == o.method && attr == o.attr && flags == o.flags &&
           time == o.time && crc == o.crc && size == o.size && compSize == o.compSize &&
           offset == o.offset;
  }
};

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "reader_fuzz: %s\n", what);
  std::abort();
}

std::vector<Seen> Walk(const std::string& path, int32_t& first) {
  std::vector<Seen> seen;
  ZipSearchRec rec;
  uint16_t count = 0;
  first = ZipFindFirst(path.c_str(), rec, count);
  Check(first >= WalkRefused && first <= WalkEnded, "ZipFindFirst answered outside its results");
  int32_t r = first;
  while (r == EntryReported) {
    Check(std::memchr(rec.Name, 0, 260) != nullptr, "a name without its terminator");
    Check(std::strlen(rec.Name) <= 259, "a name longer than 259 characters");
    Check(std::strchr(rec.Name, '/') == nullptr, "a slash left in a name");
    Check(rec.Attr <= 0xFF, "an attribute above the low byte");
    seen.push_back({rec.Name, rec.Method, rec.Attr, rec.Flags, rec.Time, rec.Crc, rec.Size,
                    rec.CompSize, rec.LocalHeaderOffset});
    r = ZipFindNext(rec);
    Check(r == EntryReported || r == WalkEnded, "ZipFindNext refused an open walk");
  }
  Check(rec.DirBuf == nullptr && rec.File == INVALID_HANDLE_VALUE, "the walk was not released");
  Check(ZipFindNext(rec) == WalkRefused, "ZipFindNext after the end did not refuse");
  ZipFindClose(rec);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzzfolder::Folder("reader_fuzz") / "a.zip").string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    std::abort();

  int32_t first = 0, firstShort = 0;
  std::vector<Seen> whole = Walk(path, first);
  Hooks.ReadCap = [](DWORD requested) { return requested < 5 ? requested : DWORD{5}; };
  std::vector<Seen> shortReads = Walk(path, firstShort);
  ResetPlatformHooks();
  Check(first == firstShort && whole == shortReads, "short reads changed the walk");
  return 0;
}
