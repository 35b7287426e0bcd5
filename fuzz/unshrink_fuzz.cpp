// Fuzz target for Unshrink (method 1); the selector is not used. Unshrink never looks at the
// end of the input (never ReadError), and a cycle in the string tree ends with StructureError
// instead of a walk without end. Seeds: fuzz/corpus/unshrink_fuzz/.
#include "fuzz/legacy_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  legacyfuzz::Input in;
  if (!legacyfuzz::Split(data, size, in)) return 0;
  legacyfuzz::Expect(legacyfuzz::Extract(legacyfuzz::OneEntryArchive(in, 1, 0)),
                     {Ok, CrcError, WriteError, StructureError});
  return 0;
}
