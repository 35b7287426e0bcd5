// The real archives of the shared corpus, made by other tools: every one walks to a result
// without a fault, and the walk lists the central entries the manifest gives, in their order
// and with their method, CRC and sizes. Driven by ARCHIVES.tsv and MANIFEST.tsv.
#include "archive/zip_read.h"

#include "tests/support/corpus_expect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CorpusArchive {
  std::string file;
  int64_t prefixBytes = 0;  // bytes in front of the archive that its offsets do not count
};

std::vector<CorpusArchive> LoadArchives() {
  std::vector<CorpusArchive> archives;
  std::ifstream in(std::filesystem::path(testzip::CorpusDir()) / "ARCHIVES.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    std::string field;
    while (std::getline(row, field, '\t')) fields.push_back(field);
    if (fields.size() < 6) continue;
    CorpusArchive a;
    a.file = fields[0];
    a.prefixBytes = fields[5].empty() ? 0 : std::stoll(fields[5]);
    archives.push_back(a);
  }
  return archives;
}

// Archives where this reader's list differs from the other tools' on purpose.
const std::map<std::string, std::vector<std::string>> KnownDifferences = {
    // The only header runs 12 bytes into the end record, so it does not fit the directory.
    {"dotnet-runtime-assets/badzipfiles/HuffmanTreeException.zip", {}},
    // The end record counts 2 entries; the walk reports all 3 headers.
    {"libzip/incons-file-count-low.zip", {"file1", "file2", "file3"}},
};

struct Listing {
  int32_t first = 99;
  std::vector<ZipSearchRec> entries;
};

Listing List(const std::string& archive) {
  std::string path =
      (std::filesystem::path(testzip::CorpusDir()) / archive).make_preferred().string();
  Listing listing;
  ZipSearchRec rec;
  uint16_t count = 0;
  listing.first = ZipFindFirst(path.c_str(), rec, count);
  for (int32_t r = listing.first; r == EntryReported; r = ZipFindNext(rec)) listing.entries.push_back(rec);
  ZipFindClose(rec);
  return listing;
}

class ReaderCorpus : public testzip::CorpusTest {};

TEST_F(ReaderCorpus, EveryArchiveListsTheEntriesOfTheManifest) {
  std::map<std::string, std::vector<testzip::CorpusEntry>> manifest;
  for (const testzip::CorpusEntry& e : testzip::LoadManifest()) manifest[e.archive].push_back(e);
  std::vector<CorpusArchive> archives = LoadArchives();
  ASSERT_GT(archives.size(), 600u);

  size_t entriesCompared = 0;
  for (const CorpusArchive& archive : archives) {
    Listing listing = List(archive.file);
    EXPECT_TRUE(listing.first >= -2 && listing.first <= 1) << archive.file;
    std::vector<std::string> names;
    for (const ZipSearchRec& rec : listing.entries) names.push_back(rec.Name);

    auto known = KnownDifferences.find(archive.file);
    if (known != KnownDifferences.end()) {
      EXPECT_EQ(names, known->second) << archive.file;
      continue;
    }
    if (archive.prefixBytes > 0) {
      // The offsets miss the prefix, so the directory is looked for too early in the file.
      EXPECT_EQ(listing.first, 1) << archive.file;
      continue;
    }
    const std::vector<testzip::CorpusEntry>& wanted = manifest[archive.file];
    ASSERT_EQ(names.size(), wanted.size()) << archive.file;
    for (size_t i = 0; i < wanted.size(); ++i) {
      const testzip::CorpusEntry& w = wanted[i];
      const ZipSearchRec& got = listing.entries[i];
      EXPECT_EQ(names[i], w.name) << archive.file << " entry " << i;
      EXPECT_EQ(got.Method, w.method) << archive.file << " " << w.name;
      EXPECT_EQ(got.Crc, w.crc) << archive.file << " " << w.name;
      if (w.uncompressedSize < 0xFFFFFFFF && w.compressedSize < 0xFFFFFFFF) {
        EXPECT_EQ(static_cast<uint32_t>(got.Size), w.uncompressedSize)
            << archive.file << " " << w.name;
        EXPECT_EQ(static_cast<uint32_t>(got.CompSize), w.compressedSize)
            << archive.file << " " << w.name;
      }
      ++entriesCompared;
    }
  }
  EXPECT_GT(entriesCompared, 2500u);
}

}  // namespace
