// A reducer for tests (methods 2 to 5), written from APPNOTE's description of reducing: an LZ
// stage that writes copies behind the escape byte 144 (and a literal 144 as 144, 0), then the
// follower sets and every byte coded against the set of the byte coded before it.
#pragma once

#include "tests/support/zip_builder.h"

namespace testzip {

// The reduced form of `data` with compression factor 1 to 4 (method 2 to 5).
Bytes Reduce(const Bytes& data, int factor);

}  // namespace testzip
