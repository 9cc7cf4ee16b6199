// The automaton of the special tokens and stops, and the resumable leftmost-longest search.
//
// The trie is built breadth first from the keys sorted: the keys below a node are a run of the
// sorted list, and its children are the runs that share the next byte, so every node's edges are
// written at once, contiguous and sorted, without a table per node. The root also has a full table,
// so that the common byte (one that starts no key) costs one lookup. A second pass in the same
// order sets the links: a node's fail link is the node of the longest proper suffix of its text, its
// key the longest key among its suffixes, and its live length that of the longest suffix that still
// has children.
#include "parsing/special_tokens.h"

#include <algorithm>
#include <utility>

namespace lumira::parsing {

TokenAutomaton::TokenAutomaton(const std::unordered_map<std::string, FilterMode>& keys) {
  std::vector<std::pair<std::string_view, FilterMode>> sorted;
  sorted.reserve(keys.size());
  for (const auto& [key, mode] : keys) {
    if (!key.empty()) sorted.emplace_back(key, mode);
  }
  std::sort(sorted.begin(), sorted.end());

  // First pass: the trie. Node n covers sorted[lo[n], hi[n]), the keys whose first depth[n] bytes
  // are its text.
  std::vector<std::uint32_t> lo{0}, hi{static_cast<std::uint32_t>(sorted.size())}, depth{0};
  nodes_.emplace_back();
  keys_.emplace_back();
  for (std::uint32_t node = 0; node < nodes_.size(); ++node) {
    const std::uint32_t d = depth[node];
    std::uint32_t i = lo[node];
    if (i < hi[node] && sorted[i].first.size() == d) {
      // The shortest key of the run ends here (the sort puts it first).
      nodes_[node].output = static_cast<std::uint32_t>(keys_.size());
      keys_.push_back(Key{d, sorted[i].second});
      longest_ = std::max<std::size_t>(longest_, d);
      ++i;
    }
    nodes_[node].first_edge = static_cast<std::uint32_t>(edges_.size());
    while (i < hi[node]) {
      const char byte = sorted[i].first[d];
      std::uint32_t j = i + 1;
      while (j < hi[node] && sorted[j].first[d] == byte) ++j;
      edges_.push_back(Edge{static_cast<unsigned char>(byte), static_cast<std::uint32_t>(nodes_.size())});
      nodes_.emplace_back();
      lo.push_back(i);
      hi.push_back(j);
      depth.push_back(d + 1);
      i = j;
    }
    nodes_[node].edge_count = static_cast<std::uint32_t>(edges_.size()) - nodes_[node].first_edge;
  }
  for (std::uint32_t e = 0; e < nodes_[kRoot].edge_count; ++e) root_next_[edges_[e].byte] = edges_[e].target;

  // Second pass, in the same (breadth-first) order: a node's suffixes are done before it.
  for (std::uint32_t node = 1; node < nodes_.size(); ++node) {
    Node& n = nodes_[node];
    if (n.output == 0) n.output = nodes_[n.fail].output;
    n.live = n.edge_count > 0 ? depth[node] : nodes_[n.fail].live;
    for (std::uint32_t e = n.first_edge; e < n.first_edge + n.edge_count; ++e) {
      const auto [byte, target] = edges_[e];
      nodes_[target].fail = step(n.fail, byte);
    }
  }
}

std::uint32_t TokenAutomaton::child(std::uint32_t node, unsigned char byte) const {
  const Node& n = nodes_[node];
  const Edge* begin = edges_.data() + n.first_edge;
  const Edge* end = begin + n.edge_count;
  const Edge* at = std::lower_bound(begin, end, byte, [](const Edge& e, unsigned char b) { return e.byte < b; });
  return at != end && at->byte == byte ? at->target : kRoot;
}

std::uint32_t TokenAutomaton::step(std::uint32_t node, unsigned char byte) const {
  while (node != kRoot) {
    if (const std::uint32_t next = child(node, byte); next != kRoot) return next;
    node = nodes_[node].fail;
  }
  return root_next_[byte];
}

void TokenSearch::restart(std::size_t position) {
  node_ = TokenAutomaton::kRoot;
  scanned_ = position;
  has_candidate_ = false;
}

void TokenSearch::shift(std::size_t bytes) {
  scanned_ -= bytes;
  if (has_candidate_) candidate_position_ -= bytes;
}

TokenSearch::Result TokenSearch::next(const TokenAutomaton& automaton, std::string_view pending, bool at_end) {
  Result result;
  const auto* data = reinterpret_cast<const unsigned char*>(pending.data());
  const std::size_t end = pending.size();
  std::size_t i = scanned_;
  const auto found = [&] {
    result.found = true;
    result.position = candidate_position_;
    result.length = candidate_.length;
    result.mode = candidate_.mode;
    return result;
  };
  while (i < end) {
    if (node_ == TokenAutomaton::kRoot && !has_candidate_) {
      while (i < end && !automaton.starts_key(data[i])) ++i;
      if (i == end) break;
    }
    node_ = automaton.step(node_, data[i++]);
    const TokenAutomaton::Key key = automaton.key_at(node_);
    if (key.length > 0) {
      const std::size_t start = i - key.length;
      if (!has_candidate_ || start < candidate_position_ ||
          (start == candidate_position_ && key.length > candidate_.length)) {
        has_candidate_ = true;
        candidate_position_ = start;
        candidate_ = key;
      }
    }
    // No key that the next bytes may complete starts at or before the candidate: it wins.
    if (has_candidate_ && i - automaton.live(node_) > candidate_position_) {
      scanned_ = i;
      return found();
    }
  }
  scanned_ = i;
  if (has_candidate_ && at_end) return found();
  result.settled = at_end ? end : end - automaton.live(node_);
  if (has_candidate_) result.settled = std::min(result.settled, candidate_position_);
  return result;
}

}  // namespace lumira::parsing
