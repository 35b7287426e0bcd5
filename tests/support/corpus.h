// The real archives of the shared corpus, made by other tools, with their manifest: which
// entries each holds, and which independent tools extracted each one with the right CRC. The
// corpus lies outside the repository: its folder is the setting BRODAL_CORPUS_DIR (default
// ../shared/corpus beside the repository).
#pragma once

#include "engine/packdefs.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testzip {

struct CorpusEntry {
  std::string archive;  // relative to the corpus folder
  std::string name;     // as the reader reports it: raw bytes, slashes turned into backslashes
  uint32_t method = 0;
  uint32_t flags = 0;
  int64_t compressedSize = 0;
  int64_t uncompressedSize = 0;
  uint32_t crc = 0;
  std::string verifiedBy;
  std::string notes;
  // Another tool extracted it with the right size and CRC (directly or through a twin).
  bool Verified() const;
  // Its archive is broken on purpose by its own project, is ZIP64, or its local header
  // disagrees with the central one: such an entry must end with a result, any result.
  bool OnlyAResult() const;
};

// The corpus folder in the form the platform's file calls take.
std::string CorpusDir();
// Empty when the corpus is there; otherwise what is missing.
std::string CorpusMissing();
// True under CI (CI=true), where a missing corpus is a failure.
bool UnderCi();
std::vector<CorpusEntry> LoadManifest();

struct CorpusResult {
  CorpusEntry entry;
  bool found = false;  // the reader reported the entry
  UnzipResult result = Ok;
  bool outputExists = false;
  uint32_t outputCrc = 0;
};

// Extracts every manifest entry of the given methods (but none larger than 256 MiB), each into
// a fresh folder with ExtractEntry as the extraction run calls it, and reports each outcome.
std::vector<CorpusResult> ExtractCorpus(const std::set<uint32_t>& methods);

}  // namespace testzip
