#include "engine/decoders.h"

namespace unzip {

// Answers Unsupported until the decoder lands; the dispatch already calls it in its place.
UnzipResult Unreduce(uint16_t) { return Unsupported; }

}  // namespace unzip
