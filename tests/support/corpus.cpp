/*
 * Turns the corpus manifest into typed entries and runs the extraction engine over them.
 * LoadManifest parses the rows and rebuilds each name in the reader's spelling, because
 * ExtractCorpus pairs manifest rows with reported entries by name. ExtractCorpus groups the rows
 * by archive, walks each archive with the find calls and extracts what it can pair into a
 * temporary folder. The corpus folder is worked out again on each call, so no state is shared
 * between calls.
 */
#include "tests/support/corpus.h"

#include "archive/zip_read.h"
#include "engine/unzip.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace testzip {

namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// An odd last digit is dropped: "4a6" gives the single byte 0x4A.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The name as the reader reports it: the raw bytes (given as hex for non-ASCII names), at most
// 259 of them up to the first zero byte, slashes turned into backslashes. The manifest writes a
// backslash of a name as two; names with other odd bytes come as hex.
std::string ReportedName(const std::string& name, const std::string& notes) {
  std::string raw;
  size_t hex = notes.find("name_hex=");
  if (hex != std::string::npos) {
    size_t end = notes.find_first_of("; ", hex);
    // The 9 is the length of "name_hex=". The digits run to the next semicolon or space, or to the
    // end of the notes.
    raw = FromHex(notes.substr(hex + 9, end == std::string::npos ? std::string::npos : end - hex - 9));
  } else {
    for (size_t i = 0; i < name.size(); ++i) {
      raw.push_back(name[i]);
      if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '\\') ++i;
    }
  }
  // Without a zero byte, find gives npos, the largest size_t, so min keeps the whole name.
  raw.resize(std::min(raw.find('\0'), raw.size()));
  if (raw.size() > 259) raw.resize(259);
  for (char& c : raw)
    if (c == '/') c = '\\';
  return raw;
}

std::string Dir() {
  const char* setting = std::getenv("BRODAL_CORPUS_DIR");
  // A variable set to an empty string counts as unset and gives the built-in default.
  std::string dir = setting != nullptr && setting[0] != '\0' ? setting : BRODAL_CORPUS_DEFAULT;
#ifdef _WIN32
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + WinPath(dir);
#endif
  return dir;
}

}  // namespace

bool CorpusEntry::Verified() const {
  // Either source is enough: a content-crosscheck note counts even when verifiedBy is empty,
  // "none" or starts with "n/a".
  bool byTools = !verifiedBy.empty() && verifiedBy != "none" && verifiedBy.rfind("n/a", 0) != 0;
  return byTools || notes.find("content-crosscheck") != std::string::npos;
}

bool CorpusEntry::OnlyAResult() const {
  // A search with rfind from position 0 can match only at the start, which makes it a prefix test.
  auto startsWith = [this](const char* prefix) { return archive.rfind(prefix, 0) == 0; };
  return startsWith("dotnet-runtime-assets/badzipfiles/") || startsWith("libzip/incons-") ||
         startsWith("yauzl/failure/") || startsWith("jszip/invalid/") ||
         archive.find("zip64") != std::string::npos ||
         notes.find("local crc/sizes differ") != std::string::npos ||
         notes.find("local method differs") != std::string::npos;
}

std::string CorpusDir() { return Dir(); }

std::string CorpusMissing() {
  if (std::filesystem::is_regular_file(std::filesystem::path(Dir()) / "MANIFEST.tsv")) return "";
  return "no corpus at " + Dir() + " (set BRODAL_CORPUS_DIR)";
}

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::vector<CorpusEntry> LoadManifest() {
  std::vector<CorpusEntry> entries;
  std::ifstream in(std::filesystem::path(Dir()) / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f = SplitTabs(line);
    // Field 12 is the highest one read below, so shorter rows are skipped. So are rows without a
    // method, on which std::stoul would throw.
    if (f.size() < 13 || f[6].empty()) continue;
    CorpusEntry e;
    e.archive = f[4];
    // Set before the name, since ReportedName looks for the hex form in the notes.
    e.notes = f[12];
    e.name = ReportedName(f[5], e.notes);
    e.method = static_cast<uint32_t>(std::stoul(f[6]));
    e.flags = static_cast<uint32_t>(std::stoul(f[7], nullptr, 16));
    e.compressedSize = std::stoll(f[8]);
    e.uncompressedSize = std::stoll(f[9]);
    e.crc = static_cast<uint32_t>(std::stoul(f[10], nullptr, 16));
    e.verifiedBy = f[11];
    entries.push_back(e);
  }
  return entries;
}

std::vector<CorpusResult> ExtractCorpus(const std::set<uint32_t>& methods) {
  std::map<std::string, std::vector<CorpusEntry>> byArchive;
  for (const CorpusEntry& e : LoadManifest())
    if (methods.count(e.method) && e.uncompressedSize <= (int64_t{1} << 28))
      byArchive[e.archive].push_back(e);

  std::vector<CorpusResult> results;
  for (auto& [archive, wanted] : byArchive) {
    std::string path = (std::filesystem::path(Dir()) / archive).make_preferred().string();
    std::vector<bool> done(wanted.size(), false);
    // Filled in before the walk, so an entry that the reader never reports still yields a row,
    // with found left false.
    std::vector<CorpusResult> rows(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) rows[i].entry = wanted[i];
    ZipSearchRec rec;
    uint16_t count = 0;
    for (int32_t r = ZipFindFirst(path.c_str(), rec, count); r == EntryReported;
         r = ZipFindNext(rec)) {
      // Takes the first row of that name not yet used, so two entries with the same name are
      // paired with their rows in manifest order, not both with the first.
      size_t i = 0;
      while (i < wanted.size() && (done[i] || wanted[i].name != rec.Name)) ++i;
      if (i == wanted.size()) continue;
      done[i] = true;
      TempDir dir;
      std::string name = rec.Name;
      // Bit 0x10 is the directory attribute. A folder gets a target ending in a backslash and not
      // named entry.bin, so the output check below looks for a file only where one was asked for.
      bool folder = (rec.Attr & 0x10) || (!name.empty() && name.back() == '\\');
      std::string target = dir.Win(folder ? "entry" : "entry.bin") + (folder ? "\\" : "");
      rows[i].found = true;
      rows[i].result =
          ExtractEntry(path.c_str(), target.c_str(), rec.Attr, rec.LocalHeaderOffset, nullptr, 0);
      std::string native = dir.Native("entry.bin");
      rows[i].outputExists = std::filesystem::is_regular_file(native);
      if (rows[i].outputExists) rows[i].outputCrc = Crc32Of(ReadFile(native));
    }
    ZipFindClose(rec);
    results.insert(results.end(), rows.begin(), rows.end());
  }
  return results;
}

}  // namespace testzip
