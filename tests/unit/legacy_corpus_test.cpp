// Real archives made by the early archivers: every shrunk, reduced and imploded entry of the
// shared corpus extracts with the CRC its archive gives. The reduced ones (the Canterbury
// files packed by a DOS archiver with each factor) have no independent decoder here; their twins
// in the other Canterbury archives carry the same CRCs.
#include "tests/support/corpus_expect.h"

#include <gtest/gtest.h>

namespace {

class LegacyCorpus : public testzip::CorpusTest {};

TEST_F(LegacyCorpus, EveryEntryOfMethodsOneToSixExtractsWithItsCrc) {
  const std::vector<testzip::CorpusResult> rows = testzip::ExtractCorpus({1, 2, 3, 4, 5, 6});
  ASSERT_GE(rows.size(), 200u);
  for (const testzip::CorpusResult& row : rows) {
    const std::string where = row.entry.archive + " ! " + row.entry.name;
    ASSERT_TRUE(row.found) << where;
    EXPECT_EQ(row.result, Ok) << where;
    EXPECT_TRUE(row.outputExists) << where;
    EXPECT_EQ(row.outputCrc, row.entry.crc) << where;
  }
}

}  // namespace
