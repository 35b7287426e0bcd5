// Fuzz target for Unreduce (methods 2 to 5): the selector's low two bits choose the factor.
// Nothing in a reduced stream is checked, so the only results are Ok (then CrcError for
// output that is not empty) and WriteError. Seeds: fuzz/corpus/unreduce_fuzz/.
#include "fuzz/legacy_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  legacyfuzz::Input in;
  if (!legacyfuzz::Split(data, size, in)) return 0;
  const uint16_t method = static_cast<uint16_t>(2 + (in.selector & 3));
  legacyfuzz::Expect(legacyfuzz::Extract(legacyfuzz::OneEntryArchive(in, method, 0)),
                     {Ok, CrcError, WriteError});
  return 0;
}
