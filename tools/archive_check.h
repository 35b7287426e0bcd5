// The archive check that make and check share: everything in a ZIP archive that the stub could
// not extract, found from the archive's own structures before any entry is written.
// Tests: tests/unit/pack_make_test.cpp.
#pragma once

#include "tools/settings_check.h"

#include <cstdint>
#include <string>
#include <vector>

// Why the stub could not extract the archive file at `path`, one line per problem; empty when
// it can extract every entry.
[[nodiscard]] std::vector<std::string> ArchiveProblems(const std::string& path);

// Why the end record or the central directory cannot be read as the stub reads them (no end
// record, ZIP64, more than 65,535 entries, a directory behind the end record ...); empty when
// they can.
[[nodiscard]] std::string DirectoryProblem(const std::string& path);

// Entries whose data overlap others' or lie outside the archive's entries, one line each;
// empty too when the directory cannot be read (the walk then says why). Holds a few words per
// entry beside the directory's bytes. `totalBytes`, when given, gets the sum of the entries'
// sizes added.
[[nodiscard]] std::vector<std::string> DataProblems(const std::string& path,
                                                    uint64_t* totalBytes = nullptr);

// The entries that the stub's own directory walk reports, in its order.
[[nodiscard]] std::vector<StubEntry> StubEntries(const std::string& path);
