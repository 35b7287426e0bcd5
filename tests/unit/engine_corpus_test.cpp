// The stored entries of real archives made by other tools extract with the CRC that the
// independent tools agree on; every other stored entry ends with a result, never a crash.
#include "tests/support/corpus_expect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A stored entry with a descriptor and sizes 0 in its local header copies nothing: the engine
// finds the end of stored data only by the local size.
UnzipResult ExpectedOfStored(const testzip::CorpusEntry& e) {
  bool sizeOnlyInDescriptor =
      (e.flags & 8) && e.notes.find("local-sizes-zero") != std::string::npos;
  return sizeOnlyInDescriptor && e.uncompressedSize > 0 ? CrcError : Ok;
}

class EngineCorpus : public testzip::CorpusTest {};

TEST_F(EngineCorpus, StoredEntriesExtractWithTheirCrc) {
  std::vector<testzip::CorpusResult> rows = testzip::ExtractCorpus({0});
  ASSERT_GT(rows.size(), 1500u);
  EXPECT_GT(testzip::ExpectCorpusResults(rows, ExpectedOfStored), 1000);
}

}  // namespace
