// Fuzz target for Explode (method 6): the selector's bits 1 and 2 are the entry's flags (8K
// dictionary, literal tree). Explode never answers Unsupported. Seeds: fuzz/corpus/explode_fuzz/.
#include "fuzz/legacy_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  legacyfuzz::Input in;
  if (!legacyfuzz::Split(data, size, in)) return 0;
  const uint16_t flags = in.selector & 6;
  legacyfuzz::Expect(legacyfuzz::Extract(legacyfuzz::OneEntryArchive(in, 6, flags)),
                     {Ok, CrcError, WriteError, ReadError, StructureError});
  return 0;
}
