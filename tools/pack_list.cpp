// brodal-pack list ARCHIVE: one line per central-directory entry, in the order and with the
// fields the stub's walk reports. Tests: tests/unit/pack_list_extract_test.cpp.
#include "tools/pack_list.h"

#include "archive/zip_read.h"
#include "tools/messages.h"
#include "tools/package.h"

#include <cstdio>

int PackList(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: brodal-pack list ARCHIVE\n");
    return 2;
  }
  ArchiveSource source;
  std::string error;
  if (!source.Open(args[0], error)) {
    std::fprintf(stderr, "brodal-pack list: %s\n", error.c_str());
    return 1;
  }
  ZipSearchRec rec;
  uint16_t entryCount = 0;
  int32_t first = ZipFindFirst(source.Path().c_str(), rec, entryCount);
  for (int32_t code = first; code == 0; code = ZipFindNext(rec)) {
    // Sizes and offsets as the header holds them: 32-bit, without sign.
    std::printf("method=%u size=%u packed=%u attr=0x%02X offset=%u name=%s\n",
                static_cast<unsigned>(rec.Method), static_cast<uint32_t>(rec.Size),
                static_cast<uint32_t>(rec.CompSize), static_cast<unsigned>(rec.Attr),
                static_cast<uint32_t>(rec.LocalHeaderOffset), rec.Name);
  }
  ZipFindClose(rec);
  if (first < 0) {
    std::fprintf(stderr, "brodal-pack list: %s: %s\n", args[0].c_str(), WalkFailure(first));
    return 1;
  }
  return 0;
}
