// The test shrinker. It keeps a model of the decoder's string table (the same free list, the
// same partial clear) so that every code it sends means the same string on both sides.
#include "tests/support/shrink_encoder.h"

#include "tests/support/bit_writer.h"

#include <vector>

namespace testzip {

namespace {

constexpr int FirstCode = 257;
constexpr int LastCode = 8192;     // an entry exists, but no 13-bit code can name it
constexpr int TableFull = 8193;
constexpr int NoneFree = -1;

class StringTable {
 public:
  StringTable()
      : prefix_(TableFull + 1), suffix_(TableFull + 1), usable_(TableFull + 1, false),
        child_(static_cast<size_t>(TableFull + 1) * 256, 0) {
    for (int c = FirstCode; c <= LastCode; ++c) prefix_[c] = -(c + 1);
  }

  // The decoder could still fill entry 8192, but decoders disagree on whether it exists, so
  // the table counts as full before it.
  bool Full() const { return free_ >= LastCode || free_ == NoneFree; }

  // The code of string `code` + `byte`, or 0.
  int Child(int code, uint8_t byte) const { return child_[Key(code, byte)]; }

  // The decoder adds previous + first byte of the current string to the next free code.
  // An entry whose prefix is no longer a live string is kept (the decoder has it) but never
  // used for matching.
  int Add(int previous, uint8_t byte) {
    if (free_ < FirstCode || free_ > LastCode) return 0;
    const int code = free_;
    free_ = -prefix_[code];
    prefix_[code] = previous;
    suffix_[code] = byte;
    const bool live = previous < 256 || (prefix_[previous] >= 0 && usable_[previous]);
    usable_[code] = live && code != LastCode && previous != code;
    if (usable_[code] && Child(previous, byte) == 0) child_[Key(previous, byte)] = code;
    return code;
  }

  // The decoder's partial clear: codes below the next free code that are no such code's
  // parent are freed and put, lowest first, in front of the free list.
  void PartialClear() {
    const int end = free_ == NoneFree ? FirstCode : free_;
    std::vector<bool> parent(TableFull + 1, false);
    for (int c = FirstCode; c < end; ++c) {
      const int p = prefix_[c] < 0 ? NoneFree : prefix_[c];
      if (p >= FirstCode && p < end) parent[p] = true;
    }
    int first = NoneFree, last = NoneFree;
    for (int c = FirstCode; c < end; ++c) {
      if (parent[c] && prefix_[c] >= 0) continue;
      if (prefix_[c] >= 0) Forget(c);
      if (last == NoneFree) {
        first = c;
      } else {
        prefix_[last] = -c;
      }
      last = c;
    }
    if (last != NoneFree) prefix_[last] = -free_;
    free_ = first;
  }

 private:
  static size_t Key(int code, uint8_t byte) { return static_cast<size_t>(code) * 256 + byte; }

  void Forget(int c) {
    if (usable_[c] && Child(prefix_[c], suffix_[c]) == c) child_[Key(prefix_[c], suffix_[c])] = 0;
    usable_[c] = false;
  }

  std::vector<int> prefix_;  // as the decoder keeps it: negative = -(next free code)
  std::vector<uint8_t> suffix_;
  std::vector<bool> usable_;
  std::vector<uint16_t> child_;
  int free_ = FirstCode;
};

class Shrinker {
 public:
  Bytes Run(const Bytes& data) {
    size_t pos = 0;
    int previous = -1;
    while (pos < data.size()) {
      if (previous >= 0) {
        if (table_.Full()) {
          Control(2);
          table_.PartialClear();
        }
        table_.Add(previous, data[pos]);
      }
      int code = data[pos++];
      while (pos < data.size()) {
        const int next = table_.Child(code, data[pos]);
        if (next == 0) break;
        code = next;
        ++pos;
      }
      Send(code);
      previous = code;
    }
    return out_.Data();
  }

 private:
  void Control(int sub) {
    out_.Put(256, size_);
    out_.Put(sub, size_);
  }
  void Send(int code) {
    while (code >= (1 << size_)) {
      Control(1);
      ++size_;
    }
    out_.Put(code, size_);
  }

  StringTable table_;
  BitWriter out_;
  int size_ = 9;
};

}  // namespace

Bytes Shrink(const Bytes& data) { return Shrinker().Run(data); }

}  // namespace testzip
