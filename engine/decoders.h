// The decoders that ExtractEntry dispatches to. Each reads only through the primitives of
// state.h, writes only through OutWindow and FlushOutput, and returns an UnzipResult.
#pragma once

#include "engine/packdefs.h"

#include <cstdint>

namespace unzip {

[[nodiscard]] UnzipResult Inflate();                  // method 8
[[nodiscard]] UnzipResult Explode();                  // method 6
[[nodiscard]] UnzipResult Unshrink();                 // method 1
[[nodiscard]] UnzipResult Unreduce(uint16_t method);  // methods 2 to 5

}  // namespace unzip
