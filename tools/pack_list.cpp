// brodal-pack list ARCHIVE: one line per central-directory entry, in the order and with the
// fields the stub's walk reports; names are shown with their control bytes escaped, so no name
// can forge a line. Tests: tests/unit/pack_list_extract_test.cpp.
#include "tools/pack_list.h"

#include "archive/zip_read.h"
#include "tools/archive_check.h"
#include "tools/command_line.h"
#include "tools/messages.h"
#include "tools/package.h"
#include "tools/stub_names.h"

#include <cstdio>

namespace {

constexpr char Command[] = "list";
constexpr char Usage[] =
    "usage: brodal-pack list ARCHIVE\n"
    "  one line per central-directory entry, in the stub's order:\n"
    "  method=M size=S packed=P attr=0xAA offset=O name=NAME (control bytes as \\xHH)\n"
    "  NAME is the name the stub creates, in UTF-8: as the archive gives it in UTF-8 (flag bit\n"
    "  11 or a Unicode Path field), else as Windows-1252 (a Western-European Windows) reads it\n"
    "  ARCHIVE is a ZIP archive or a package\n";

}  // namespace

int PackList(const std::vector<std::string>& args) {
  ParsedCommandLine line;
  int answered = ParseCommandLine(Command, Usage, args, {}, line);
  if (answered >= 0) return answered;
  std::string error;
  if (line.operands.size() != 1)
    return UsageError(Command, line.operands.empty() ? "ARCHIVE is missing" : "one ARCHIVE only",
                      Usage);
  const std::string& path = line.operands[0];
  ArchiveSource source;
  if (!source.Open(path, error)) {
    std::fprintf(stderr, "brodal-pack list: %s\n", error.c_str());
    return 1;
  }
  ZipSearchRec rec;
  uint16_t entryCount = 0;
  ZipWalkResult first = ZipFindFirst(source.Path().c_str(), rec, entryCount);
  LocalNames locals(source.Path());
  for (ZipWalkResult code = first; code == EntryReported; code = ZipFindNext(rec)) {
    locals.Take(rec);
    // Sizes and offsets as the header holds them: 32-bit, without sign.
    std::printf("method=%u size=%u packed=%u attr=0x%02X offset=%u name=%s\n",
                static_cast<unsigned>(rec.Method), static_cast<uint32_t>(rec.Size),
                static_cast<uint32_t>(rec.CompSize), static_cast<unsigned>(rec.Attr),
                static_cast<uint32_t>(rec.LocalHeaderOffset), Printable(ShownName(rec)).c_str());
  }
  ZipFindClose(rec);
  if (first == ArchiveUnreadable || first == WalkRefused) {
    std::fprintf(stderr, "brodal-pack list: %s: %s\n", Printable(path).c_str(),
                 WalkFailure(first, DirectoryProblem(source.Path())).c_str());
    return 1;
  }
  return 0;
}
