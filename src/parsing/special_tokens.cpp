// The automaton of the special tokens and stops, and the resumable leftmost-longest search.
//
// The trie is built with one growing table of children per node, then flattened: each node's
// children are a sorted run of edges, and the root has a full table so that the common byte (one
// that starts no key) costs one lookup. The links are set breadth first: a node's fail link is the
// node of the longest proper suffix of its text, its key the longest key among its suffixes, and
// its live length that of the longest suffix that still has children.
#include "parsing/special_tokens.h"

#include <algorithm>
#include <deque>
#include <map>

namespace lumira::parsing {

TokenAutomaton::TokenAutomaton(const std::unordered_map<std::string, FilterMode>& keys) {
  std::vector<std::map<unsigned char, std::uint32_t>> children(1);
  nodes_.resize(1);
  keys_.resize(1);
  for (const auto& [key, mode] : keys) {
    if (key.empty()) continue;
    longest_ = std::max(longest_, key.size());
    std::uint32_t node = kRoot;
    for (const char c : key) {
      const auto byte = static_cast<unsigned char>(c);
      auto [it, inserted] = children[node].try_emplace(byte, static_cast<std::uint32_t>(nodes_.size()));
      if (inserted) {
        nodes_.push_back(Node{});
        nodes_.back().depth = nodes_[node].depth + 1;
        children.emplace_back();
      }
      node = it->second;
    }
    nodes_[node].output = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(Key{static_cast<std::uint32_t>(key.size()), mode});
  }

  for (std::uint32_t node = 0; node < nodes_.size(); ++node) {
    nodes_[node].first_edge = static_cast<std::uint32_t>(edges_.size());
    nodes_[node].edge_count = static_cast<std::uint32_t>(children[node].size());
    for (const auto& [byte, target] : children[node]) edges_.push_back(Edge{byte, target});
  }
  for (const auto& [byte, target] : children[kRoot]) root_next_[byte] = target;

  // Breadth first, so a node's suffixes are done before it.
  std::deque<std::uint32_t> queue;
  for (const auto& [byte, target] : children[kRoot]) queue.push_back(target);
  while (!queue.empty()) {
    const std::uint32_t node = queue.front();
    queue.pop_front();
    Node& n = nodes_[node];
    if (n.output == 0) n.output = nodes_[n.fail].output;
    n.live = n.edge_count > 0 ? n.depth : nodes_[n.fail].live;
    for (const auto& [byte, target] : children[node]) {
      std::uint32_t fail = n.fail;
      while (fail != kRoot && child(fail, byte) == kRoot) fail = nodes_[fail].fail;
      nodes_[target].fail = fail == kRoot ? root_next_[byte] : child(fail, byte);
      queue.push_back(target);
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
