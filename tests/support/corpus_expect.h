// The fixture of every corpus test, and the checks that each makes of its rows, with GoogleTest
// assertions: an entry of an archive broken on purpose must only end with a result, an
// encrypted one with Encrypted, and a verified one with the result the test expects of it (Ok,
// with the CRC that the independent tools agree on, unless the test knows why not).
#pragma once

#include "tests/support/corpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testzip {

// The fixture of every corpus test: without the corpus the test is skipped with a message
// that says so, except under CI, where a missing corpus fails it.
class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = CorpusMissing();
    if (missing.empty()) return;
    if (UnderCi()) FAIL() << missing << "; CI needs the corpus";
    GTEST_SKIP() << missing << ": corpus test skipped";
  }
};

// Returns how many verified entries were checked.
inline int ExpectCorpusResults(const std::vector<CorpusResult>& rows,
                               UnzipResult (*expected)(const CorpusEntry&)) {
  int checked = 0;
  for (const CorpusResult& row : rows) {
    const CorpusEntry& e = row.entry;
    const std::string where = e.archive + " ! " + e.name;
    if (!row.found || e.OnlyAResult()) continue;
    if (e.flags & 1) {
      EXPECT_EQ(row.result, Encrypted) << where;
      continue;
    }
    if (!e.Verified()) continue;
    ++checked;
    const UnzipResult want = expected(e);
    EXPECT_EQ(row.result, want) << where;
    if (want == Ok && row.outputExists) {
      EXPECT_EQ(row.outputCrc, e.crc) << where;
    }
  }
  return checked;
}

}  // namespace testzip
