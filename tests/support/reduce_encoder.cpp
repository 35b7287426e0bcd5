// The test reducer: greedy matches found through hash chains, then follower sets chosen per
// byte value by the cost of coding its followers with and without a set.
#include "tests/support/reduce_encoder.h"

#include "tests/support/bit_writer.h"

#include <algorithm>
#include <array>
#include <vector>

namespace testzip {

namespace {

constexpr uint8_t Escape = 144;
constexpr int MinCopy = 3;
constexpr int MaxSet = 32;  // APPNOTE's largest follower set

int LengthMask(int factor) { return 0xFF >> factor; }
int LongestCopy(int factor) { return LengthMask(factor) + 255 + MinCopy; }
int FarthestDistance(int factor) { return (1 << factor) * 256; }

// The index bits of a set of n followers: the bits of n - 1, at least 1.
int IndexBits(int n) {
  int bits = 1;
  while ((1 << bits) < n) ++bits;
  return bits;
}

// The LZ stage: literals, 144 0 for a literal 144, and 144 lead [length] distance for copies.
Bytes Expand(const Bytes& data, int factor) {
  constexpr int HashSize = 1 << 14;
  constexpr int ChainDepth = 24;
  std::vector<int> head(HashSize, -1);
  std::vector<int> chain(data.size(), -1);
  auto hash = [&](size_t i) {
    return ((data[i] << 8) ^ (data[i + 1] << 4) ^ data[i + 2] ^ (data[i] >> 3)) & (HashSize - 1);
  };
  auto insert = [&](size_t i) {
    if (i + 2 >= data.size()) return;
    const int h = hash(i);
    chain[i] = head[h];
    head[h] = static_cast<int>(i);
  };

  Bytes out;
  size_t pos = 0;
  while (pos < data.size()) {
    int bestLength = 0, bestDistance = 0;
    if (pos + 2 < data.size()) {
      const size_t limit = std::min<size_t>(LongestCopy(factor), data.size() - pos);
      int candidate = head[hash(pos)];
      for (int depth = 0; candidate >= 0 && depth < ChainDepth; ++depth) {
        const int distance = static_cast<int>(pos) - candidate;
        if (distance > FarthestDistance(factor)) break;
        size_t n = 0;
        while (n < limit && data[candidate + n] == data[pos + n]) ++n;
        // A copy of 3 from within 256 bytes would need the lead byte 0, which means 144.
        const bool codable = n > 3 || (n == 3 && distance > 256);
        if (codable && static_cast<int>(n) > bestLength) {
          bestLength = static_cast<int>(n);
          bestDistance = distance;
        }
        candidate = chain[candidate];
      }
    }
    if (bestLength >= MinCopy) {
      const int length = bestLength - MinCopy;
      const int high = (bestDistance - 1) >> 8;
      const int mask = LengthMask(factor);
      out.push_back(Escape);
      out.push_back(static_cast<uint8_t>(high << (8 - factor) | std::min(length, mask)));
      if (length >= mask) out.push_back(static_cast<uint8_t>(length - mask));
      out.push_back(static_cast<uint8_t>((bestDistance - 1) & 0xFF));
      for (int i = 0; i < bestLength; ++i) insert(pos++);
    } else {
      out.push_back(data[pos]);
      if (data[pos] == Escape) out.push_back(0);
      insert(pos++);
    }
  }
  return out;
}

using FollowerSets = std::array<std::vector<uint8_t>, 256>;

// For each byte value, its most frequent followers, as many as make coding cheapest.
FollowerSets ChooseSets(const Bytes& expanded) {
  std::vector<std::array<uint64_t, 256>> counts(256);
  for (auto& row : counts) row.fill(0);
  uint8_t previous = 0;
  for (uint8_t c : expanded) {
    ++counts[previous][c];
    previous = c;
  }
  FollowerSets sets;
  for (int x = 0; x < 256; ++x) {
    std::vector<int> order(256);
    for (int i = 0; i < 256; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return counts[x][a] > counts[x][b]; });
    uint64_t total = 0;
    for (uint64_t n : counts[x]) total += n;
    uint64_t bestCost = total * 8;  // no set: 8 plain bits each
    int best = 0;
    uint64_t inSet = 0;
    for (int n = 1; n <= MaxSet && counts[x][order[n - 1]] > 0; ++n) {
      inSet += counts[x][order[n - 1]];
      const uint64_t cost = inSet * (1 + IndexBits(n)) + (total - inSet) * 9 + n * 8;
      if (cost < bestCost) {
        bestCost = cost;
        best = n;
      }
    }
    for (int i = 0; i < best; ++i) sets[x].push_back(static_cast<uint8_t>(order[i]));
  }
  return sets;
}

}  // namespace

Bytes Reduce(const Bytes& data, int factor) {
  const Bytes expanded = Expand(data, factor);
  const FollowerSets sets = ChooseSets(expanded);
  BitWriter out;
  for (int x = 255; x >= 0; --x) {
    out.Put(static_cast<uint32_t>(sets[x].size()), 6);
    for (uint8_t f : sets[x]) out.Put(f, 8);
  }
  uint8_t previous = 0;
  for (uint8_t c : expanded) {
    const std::vector<uint8_t>& set = sets[previous];
    if (set.empty()) {
      out.Put(c, 8);
    } else {
      auto it = std::find(set.begin(), set.end(), c);
      if (it == set.end()) {
        out.Put(1, 1).Put(c, 8);
      } else {
        out.Put(0, 1).Put(static_cast<uint32_t>(it - set.begin()),
                          IndexBits(static_cast<int>(set.size())));
      }
    }
    previous = c;
  }
  return out.Data();
}

}  // namespace testzip
