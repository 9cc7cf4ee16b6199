// The special tokens and stop sequences of one filter, matched by one automaton (Aho-Corasick) over
// text that arrives in pieces.
//
// The search is leftmost-longest: of the keys that occur, the one that starts first wins, and of
// those that start there, the longest. A key found in the text received so far is reported only
// once no other key can still win over it (one that starts earlier, or a longer one at the same
// place, that the next bytes might complete), so the keys found are a function of the text alone,
// never of how it was cut. Each byte is examined once, whatever the number and length of the keys,
// and the search resumes where the last one stopped; text that can no longer take part in a key
// is reported as such at once, so only a possible key prefix (at most the longest key) waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parsing/types.h"

namespace lumira::parsing {

// The keys of a filter as an automaton: a trie of the keys with, for every node, where to go on
// when the next byte leaves the trie (the longest proper suffix of its text that is a node), the
// longest key that ends there and how much of its text can still grow into a key. Built once per
// filter; immutable afterwards.
class TokenAutomaton {
 public:
  TokenAutomaton() = default;
  // Empty keys are left out: they would match everywhere without consuming anything.
  explicit TokenAutomaton(const std::unordered_map<std::string, FilterMode>& keys);

  // Returns true iff there are no keys.
  bool empty() const { return nodes_.size() <= 1; }
  // Length of the longest key.
  std::size_t longest() const { return longest_; }

  // A key that ends at the node reached, and the mode it switches to.
  struct Key {
    std::uint32_t length = 0;  // 0: none
    FilterMode mode = FilterMode::Text;
  };

  static constexpr std::uint32_t kRoot = 0;
  // The node reached from `node` by `byte`.
  std::uint32_t step(std::uint32_t node, unsigned char byte) const;
  // Returns true iff `byte` starts some key: bytes that do not leave the root where it is.
  bool starts_key(unsigned char byte) const { return root_next_[byte] != kRoot; }
  // The longest key that is a suffix of the text of `node`.
  Key key_at(std::uint32_t node) const { return keys_[nodes_[node].output]; }
  // Length of the longest suffix of the text of `node` that is a proper prefix of some key: the
  // part of the text read so far that later bytes may still turn into a key.
  std::uint32_t live(std::uint32_t node) const { return nodes_[node].live; }

 private:
  struct Node {
    std::uint32_t fail = kRoot;
    std::uint32_t output = 0;  // index into keys_ (0: no key)
    std::uint32_t live = 0;
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
  };
  struct Edge {
    unsigned char byte;
    std::uint32_t target;
  };
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;  // the children of each node, sorted by byte, contiguous
  std::vector<Key> keys_;    // keys_[0] is "no key"
  std::uint32_t root_next_[256] = {};
  std::size_t longest_ = 0;
};

// Where a search over pending text stands between writes, and what it found.
class TokenSearch {
 public:
  // What the search has to say about pending[from, end).
  struct Result {
    bool found = false;
    // found: the key at [position, position + length) and its mode; text before it holds none.
    std::size_t position = 0;
    std::size_t length = 0;
    FilterMode mode = FilterMode::Text;
    // Not found: pending[from, settled) holds no key and never will; what follows may begin one.
    std::size_t settled = 0;
  };

  // Starts over at `position` of pending (after a key, or at the start).
  void restart(std::size_t position);
  // Searches `pending` from where the last search stopped. With `at_end` no more text will come,
  // so a key found is final. Positions are offsets in `pending`.
  Result next(const TokenAutomaton& automaton, std::string_view pending, bool at_end);
  // The caller cut `bytes` from the front of pending (all before the restart position).
  void shift(std::size_t bytes);

 private:
  std::uint32_t node_ = TokenAutomaton::kRoot;
  std::size_t scanned_ = 0;  // next byte to read
  // The best key found that may still be beaten.
  bool has_candidate_ = false;
  std::size_t candidate_position_ = 0;
  TokenAutomaton::Key candidate_;
};

}  // namespace lumira::parsing
