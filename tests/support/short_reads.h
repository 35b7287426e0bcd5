// Archives delivered in short reads: while a ShortReads lives, each read of an entry's data
// (2048 bytes or more; other reads, such as the local header, are whole) gets at most `limit`
// bytes, so that refills of the engine's 2048-byte input buffer fall at every point of a
// stream. POSIX builds only: it sets the ReadCap hook of the platform layer.
#pragma once

#ifndef _WIN32

#include "platform/posix/hooks.h"

#include <cstdint>

namespace testzip {

class ShortReads {
 public:
  explicit ShortReads(uint32_t limit) {
    Limit() = limit;
    Hooks.ReadCap = Capped;
  }
  ~ShortReads() { Hooks.ReadCap = nullptr; }
  ShortReads(const ShortReads&) = delete;
  ShortReads& operator=(const ShortReads&) = delete;

 private:
  static uint32_t& Limit() {
    static uint32_t limit = 0;
    return limit;
  }
  static DWORD Capped(DWORD requested) {
    return requested >= 2048 && Limit() < requested ? Limit() : requested;
  }
};

}  // namespace testzip

#endif
