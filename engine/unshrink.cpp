#include "engine/decoders.h"

namespace unzip {

// Answers Unsupported until the decoder lands; the dispatch already calls it in its place.
UnzipResult Unshrink() { return Unsupported; }

}  // namespace unzip
