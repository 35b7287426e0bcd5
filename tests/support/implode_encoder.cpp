// The test imploder: greedy matches through hash chains, Huffman bit lengths (limited to 16
// bits) for the trees, and APPNOTE's Shannon-Fano code assignment for those lengths.
#include "tests/support/implode_encoder.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <queue>

namespace testzip {

namespace {

// The longest length a tree description can state, as it stores the length less one in four bits.
constexpr int MaxBits = 16;
// Size of the length and distance trees: symbols 0 to 63.
constexpr int TreeSymbols = 64;

// Bit lengths of a complete prefix code for these counts (each taken as at least 1), none
// longer than 16 bits: counts are halved until the longest code fits.
std::vector<int> CodeLengths(std::vector<uint64_t> counts) {
  const int n = static_cast<int>(counts.size());
  // A count of zero is raised to 1 so that unused symbols get a code too, and the tree stays
  // complete over its whole alphabet.
  for (auto& c : counts) c = std::max<uint64_t>(c, 1);
  for (;;) {
    // Leaves are nodes 0 to n - 1 and merged nodes follow from n. Only the root keeps parent -1,
    // so the number of steps up to it is a leaf's bit length.
    std::vector<int> parent(2 * n, -1);
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    for (int i = 0; i < n; ++i) queue.push({counts[i], i});
    int next = n;
    while (queue.size() > 1) {
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      parent[a.second] = parent[b.second] = next;
      queue.push({a.first + b.first, next++});
    }
    std::vector<int> lengths(n);
    int longest = 0;
    for (int i = 0; i < n; ++i) {
      int depth = 0;
      for (int p = parent[i]; p != -1; p = parent[p]) ++depth;
      lengths[i] = depth;
      longest = std::max(longest, depth);
    }
    if (longest <= MaxBits) return lengths;
    // Halving flattens the counts. At worst all reach 1, where 64 symbols need 6 bits and 256 need
    // 8, so the loop ends.
    for (auto& c : counts) c = std::max<uint64_t>(c / 2, 1);
  }
}

struct Token {
  bool literal;
  uint8_t byte;
  int length;    // matches: bytes copied
  int distance;  // matches: 1 to the dictionary size
};

// Greedy: at each position the longest match found is taken at once, without trying whether a
// later start would do better. chain[i] holds the previous position with the same hash as i, and
// head the latest one for each hash.
std::vector<Token> FindMatches(const Bytes& data, int minMatch, int maxMatch, int dictionary) {
  constexpr int HashSize = 1 << 15;
  constexpr int ChainDepth = 32;
  std::vector<int> head(HashSize, -1);
  std::vector<int> chain(data.size(), -1);
  auto hash = [&](size_t i) {
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (HashSize - 1);
  };
  auto insert = [&](size_t i) {
    // The hash reads three bytes, so the last two positions are never entered.
    if (i + 2 >= data.size()) return;
    const int h = hash(i);
    chain[i] = head[h];
    head[h] = static_cast<int>(i);
  };
  std::vector<Token> tokens;
  size_t pos = 0;
  while (pos < data.size()) {
    int bestLength = 0, bestDistance = 0;
    if (pos + 2 < data.size()) {
      const size_t limit = std::min<size_t>(maxMatch, data.size() - pos);
      int candidate = head[hash(pos)];
      for (int depth = 0; candidate >= 0 && depth < ChainDepth; ++depth) {
        const int distance = static_cast<int>(pos) - candidate;
        // The chain leads to ever older positions, so the remaining candidates would be too far
        // away as well.
        if (distance > dictionary) break;
        size_t n = 0;
        while (n < limit && data[candidate + n] == data[pos + n]) ++n;
        // Strictly longer, so among equal lengths the nearest match wins. A match may run past pos
        // into its own output: "aaaaa" becomes the literal a and a match of length 4 at distance
        // 1.
        if (static_cast<int>(n) > bestLength) {
          bestLength = static_cast<int>(n);
          bestDistance = distance;
        }
        candidate = chain[candidate];
      }
    }
    if (bestLength >= minMatch) {
      tokens.push_back({false, 0, bestLength, bestDistance});
      // Every position covered by the match is entered, so later matches can start inside it.
      for (int i = 0; i < bestLength; ++i) insert(pos++);
    } else {
      tokens.push_back({true, data[pos], 0, 0});
      insert(pos++);
    }
  }
  return tokens;
}

struct Tree {
  std::vector<int> lengths;
  std::vector<uint32_t> codes;
  void Put(BitWriter& out, int symbol) const { out.PutCode(codes[symbol], lengths[symbol]); }
};

Tree MakeTree(const std::vector<uint64_t>& counts) {
  Tree t;
  t.lengths = CodeLengths(counts);
  t.codes = ShannonFanoCodes(t.lengths);
  return t;
}

}  // namespace

std::vector<int> FlatLengths(int symbols, int bits) { return std::vector<int>(symbols, bits); }

Bytes TreeDescription(const std::vector<int>& lengths) {
  Bytes out(1);  // the count byte, filled in below
  for (size_t i = 0; i < lengths.size();) {
    size_t run = 1;
    while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
    out.push_back(static_cast<uint8_t>((run - 1) << 4 | (lengths[i] - 1)));
    i += run;
  }
  // The count byte holds the number of runs less one, and out also contains that byte, hence 2.
  // Sixty-four lengths of 6 give four bytes 0xF5 and a count of 3.
  out[0] = static_cast<uint8_t>(out.size() - 2);
  return out;
}

std::vector<uint32_t> ShannonFanoCodes(const std::vector<int>& lengths) {
  // Sorted by bit length, then by symbol; codes are handed out from the longest end upward.
  std::vector<int> order(lengths.size());
  std::iota(order.begin(), order.end(), 0);
  // The sort must be stable: equal lengths have to stay in symbol order, since the codes depend on
  // it.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return lengths[a] < lengths[b]; });
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0, increment = 0;
  int lastLength = 0;
  for (int i = static_cast<int>(order.size()) - 1; i >= 0; --i) {
    const int symbol = order[i];
    // Codes are kept left-aligned in 16 bits, and the step added is that of the previous symbol's
    // length. Lengths 1, 2, 2 run from the last symbol as 0x0000, 0x4000, 0x8000, which gives the
    // codes 00 and 01 for the two long ones and 1 for the short one.
    code += increment;
    if (lengths[symbol] != lastLength) {
      lastLength = lengths[symbol];
      increment = 1u << (MaxBits - lastLength);
    }
    codes[symbol] = (code & 0xFFFF) >> (MaxBits - lengths[symbol]);
  }
  return codes;
}

// Works in two passes, because the trees stand before the data: the tokens are found and counted
// first, then written with the codes made from those counts. Empty input still yields the trees.
Bytes Implode(const Bytes& data, const ImplodeOptions& options) {
  const int minMatch = options.literalTree ? 3 : 2;
  const int lowBits = options.dictionary8K ? 7 : 6;
  // The longest length that can be written: symbol 63 plus an extra byte of 255.
  const int maxMatch = minMatch + 63 + 255;
  const std::vector<Token> tokens =
      FindMatches(data, minMatch, maxMatch, options.dictionary8K ? 8192 : 4096);

  std::vector<uint64_t> literalCounts(256), lengthCounts(TreeSymbols), distanceCounts(TreeSymbols);
  for (const Token& t : tokens) {
    if (t.literal) {
      ++literalCounts[t.byte];
    } else {
      ++lengthCounts[std::min(t.length - minMatch, 63)];
      // Must split the distance exactly as the writing loop does. With 7 low bits, distance 1000
      // is stored as 999: upper part 7, low part 103.
      ++distanceCounts[(t.distance - 1) >> lowBits];
    }
  }
  const Tree literals = MakeTree(literalCounts);
  const Tree lengths = MakeTree(lengthCounts);
  const Tree distances = MakeTree(distanceCounts);

  BitWriter out;
  if (options.literalTree) out.Bytes(TreeDescription(literals.lengths));
  out.Bytes(TreeDescription(lengths.lengths));
  out.Bytes(TreeDescription(distances.lengths));
  for (const Token& t : tokens) {
    if (t.literal) {
      out.Put(1, 1);
      if (options.literalTree) {
        literals.Put(out, t.byte);
      } else {
        out.Put(t.byte, 8);
      }
      continue;
    }
    out.Put(0, 1);
    out.Put(static_cast<uint32_t>((t.distance - 1) & ((1 << lowBits) - 1)), lowBits);
    distances.Put(out, (t.distance - 1) >> lowBits);
    const int extra = t.length - minMatch;
    lengths.Put(out, std::min(extra, 63));
    // Symbol 63 always brings the extra byte, even when it is zero. With a minimum match of 3,
    // length 100 gives extra 97, sent as symbol 63 and the byte 34.
    if (extra >= 63) out.Put(static_cast<uint32_t>(extra - 63), 8);
  }
  return out.Data();
}

}  // namespace testzip
