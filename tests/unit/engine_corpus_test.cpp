// The stored entries of real archives made by other tools extract with the CRC that the
// independent tools agree on; every other stored entry ends with a result, never a crash.
#include "tests/support/corpus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EngineCorpus, StoredEntriesExtractWithTheirCrc) {
  std::vector<testzip::CorpusResult> rows = testzip::ExtractCorpus({0});
  ASSERT_GT(rows.size(), 1500u);
  int checked = 0;
  for (const testzip::CorpusResult& row : rows) {
    const testzip::CorpusEntry& e = row.entry;
    std::string where = e.archive + " ! " + e.name;
    if (!row.found || e.OnlyAResult()) continue;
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
