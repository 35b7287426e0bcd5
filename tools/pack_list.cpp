// brodal-pack list ARCHIVE: one line per central-directory entry, in the order and with the
// fields the stub's walk reports; names are shown with their control bytes escaped, so no name
// can forge a line. Tests: tests/unit/pack_list_extract_test.cpp.
#include "tools/pack_list.h"

#include "archive/zip_read.h"
#include "tools/archive_check.h"
#include "tools/command_line.h"
#include "tools/host.h"
#include "tools/json.h"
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
    "  ARCHIVE is a ZIP archive or a package\n"
    "  --json: one JSON document, {\"archive\": ..., \"entries\": [{\"method\": M, \"size\": S,\n"
    "  \"packed\": P, \"attr\": A, \"offset\": O, \"name\": NAME}, ...]}\n";

// The 0 leaves --json without a one-letter form, and the false marks it as a switch that takes no
// value.
const std::vector<OptionRule> Options = {{"json", 0, false}};

}  // namespace

// Plain lines go out while the walk runs, but the JSON entries are gathered in `document` and
// printed after the failure check, so an archive that cannot be walked leaves standard output
// empty in both forms.
int PackList(const std::vector<std::string>& args) {
  ParsedCommandLine line;
  // A negative answer means carry on; zero or above is already the exit code.
  int answered = ParseCommandLine(Command, Usage, args, Options, line);
  if (answered >= 0) return answered;
  std::string error;
  if (line.operands.size() != 1)
    return UsageError(Command, line.operands.empty() ? "ARCHIVE is missing" : "one ARCHIVE only",
                      Usage);
  const std::string& path = line.operands[0];
  ArchiveSource source;
  if (!source.Open(path, error)) {
    Print(stderr, "brodal-pack list: %s\n", error.c_str());
    return 1;
  }
  ZipSearchRec rec;
  uint16_t entryCount = 0;
  std::string archive = EngineName(source.Path());
  // Kept apart from the loop's own `code`, because the failure check below needs the first result
  // after the loop has moved on.
  ZipWalkResult first = ZipFindFirst(archive.c_str(), rec, entryCount);
  LocalNames locals(archive);
  bool json = line.Has("json");
  std::string document;
  for (ZipWalkResult code = first; code == EntryReported; code = ZipFindNext(rec)) {
    locals.Take(rec);
    // Sizes and offsets as the header holds them: 32-bit, without sign.
    auto method = static_cast<unsigned>(rec.Method), attr = static_cast<unsigned>(rec.Attr);
    // A stored size of -1 is thus shown as 4294967295.
    auto size = static_cast<uint32_t>(rec.Size), packed = static_cast<uint32_t>(rec.CompSize);
    auto offset = static_cast<uint32_t>(rec.LocalHeaderOffset);
    if (!json) {
      // Attributes are hexadecimal with at least two digits here (32 gives 0x20), but decimal in
      // the JSON form.
      Print(stdout, "method=%u size=%u packed=%u attr=0x%02X offset=%u name=%s\n", method, size,
            packed, attr, offset, Printable(ShownName(rec)).c_str());
      continue;
    }
    // The fixed text is 57 characters and five 32-bit numbers take at most 50, so 108 bytes with
    // the terminator fit. The name has no such bound and is therefore appended to the string
    // instead.
    char fields[128];
    std::snprintf(fields, sizeof fields,
                  "{\"method\": %u, \"size\": %u, \"packed\": %u, \"attr\": %u, \"offset\": %u, ",
                  method, size, packed, attr, offset);
    // The comma goes in front of every entry but the first, so none trails the last one.
    document += std::string(document.empty() ? "\n    " : ",\n    ") + fields + "\"name\": " +
                JsonString(ShownName(rec)) + "}";
  }
  ZipFindClose(rec);
  // Any other first code without an entry counts as success: no lines, or an empty JSON array, and
  // exit code 0.
  if (first == ArchiveUnreadable || first == WalkRefused) {
    Print(stderr, "brodal-pack list: %s: %s\n", Printable(path).c_str(),
          WalkFailure(first, DirectoryProblem(source.Path())).c_str());
    return 1;
  }
  // Without entries the closing line break is dropped too, which gives "entries": [] on one line.
  if (json)
    Print(stdout, "{\n  \"archive\": %s,\n  \"entries\": [%s%s]\n}\n", JsonString(path).c_str(),
          document.c_str(), document.empty() ? "" : "\n  ");
  return 0;
}
