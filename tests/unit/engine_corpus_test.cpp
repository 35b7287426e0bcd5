// The stored entries of real archives made by other tools extract with the CRC that the
// independent tools agree on; every other stored entry ends with a result, never a crash.
#include "tests/support/corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool HasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Archives that their own projects break on purpose, and ZIP64 ones: only a result is asked.
bool OnlyAResult(const testzip::CorpusEntry& e) {
  return HasPrefix(e.archive, "dotnet-runtime-assets/badzipfiles/") ||
         HasPrefix(e.archive, "libzip/incons-") || HasPrefix(e.archive, "yauzl/failure/") ||
         HasPrefix(e.archive, "jszip/invalid/") || e.archive.find("zip64") != std::string::npos ||
         e.notes.find("local crc/sizes differ") != std::string::npos ||
         e.notes.find("local method differs") != std::string::npos;
}

TEST(EngineCorpus, StoredEntriesExtractWithTheirCrc) {
  std::vector<testzip::CorpusResult> rows = testzip::ExtractCorpus({0});
  ASSERT_GT(rows.size(), 1500u);
  int checked = 0;
  for (const testzip::CorpusResult& row : rows) {
    const testzip::CorpusEntry& e = row.entry;
    std::string where = e.archive + " ! " + e.name;
    if (!row.found || OnlyAResult(e)) continue;
    if (e.flags & 1) {
      EXPECT_EQ(row.result, Encrypted) << where;
      continue;
    }
    if (!e.Verified()) continue;
    ++checked;
    // A stored entry with a descriptor and sizes 0 in its local header copies nothing: the
    // engine finds the end of stored data only by the local size.
    if ((e.flags & 8) && e.notes.find("local-sizes-zero") != std::string::npos &&
        e.uncompressedSize > 0) {
      EXPECT_EQ(row.result, CrcError) << where;
      continue;
    }
    EXPECT_EQ(row.result, Ok) << where;
    if (row.outputExists) {
      EXPECT_EQ(row.outputCrc, e.crc) << where;
    }
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
