// The deflated entries of real archives made by other tools extract with the CRC that the
// independent tools agree on; the few that cannot give it end with the result listed here, and
// the ones their projects break on purpose end with a result.
#include "tests/support/corpus_expect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Expected {
  const char* archive;
  const char* name;  // null: every entry of the archive that meets the note
  const char* note;  // a text the entry's notes contain, or null
  UnzipResult result;
};

// Verified content that these archives still cannot give, with the result each must give.
const Expected Exceptions[] = {
    // Pieces of a split archive: the local headers lie on another disk.
    {"abbrevia/Canterbury/Split/Split.zip", nullptr, "local header missing", StructureError},
    // The content is verified elsewhere; this copy is damaged.
    {"abbrevia/CorruptMPL.zip", "MPL-1_1.txt", nullptr, CrcError},
    // Its last repeat 16 runs one length past the literal and distance counts (zlib refuses
    // it too).
    {"libzip/broken.zip", "deflatezliberror", nullptr, StructureError},
    // Flag bit 3 in the local header without a descriptor: the 8 bytes read as one are the
    // next header's.
    {"zip4j/missing_exended_local_file_header.zip", nullptr, "local flags differ (0x0808)",
     CrcError},
};

const Expected* ExceptionFor(const testzip::CorpusEntry& e) {
  for (const Expected& x : Exceptions) {
    if (e.archive != x.archive || (x.name != nullptr && e.name != x.name)) continue;
    if (x.note != nullptr && e.notes.find(x.note) == std::string::npos) continue;
    return &x;
  }
  return nullptr;
}

UnzipResult ExpectedOfDeflated(const testzip::CorpusEntry& e) {
  const Expected* x = ExceptionFor(e);
  return x != nullptr ? x->result : Ok;
}

class InflateCorpus : public testzip::CorpusTest {};

TEST_F(InflateCorpus, DeflatedEntriesExtractWithTheirCrc) {
  const std::vector<testzip::CorpusResult> rows = testzip::ExtractCorpus({8});
  ASSERT_GT(rows.size(), 400u);
  EXPECT_GT(testzip::ExpectCorpusResults(rows, ExpectedOfDeflated), 350);
}

}  // namespace
