// A shrinker for tests (method 1), written from APPNOTE's description of shrinking: LZW with
// codes of 9 to 13 bits, the control code 256 followed by 1 to make codes one bit longer, and
// 256 followed by 2 for a partial clear of the leaves when the table is full.
#pragma once

#include "tests/support/zip_builder.h"

namespace testzip {

// The shrunk form of `data`. An empty input gives an empty stream (which no decoder can
// turn back into nothing: a shrunk stream always starts with one code).
Bytes Shrink(const Bytes& data);

}  // namespace testzip
