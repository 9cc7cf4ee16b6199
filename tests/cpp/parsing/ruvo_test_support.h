// Test support for the ruvo parsers: cutting a text into pieces (whole, per character, at every
// offset, at random) and driving a parser the way the streaming loop does in tool-call mode:
// append the piece to the pending text, hand it over, drop what was consumed.
#pragma once

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.h"
#include "parsing/options.h"

namespace lumira::parsing::testing {

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One piece per UTF-8 character.
inline std::vector<std::string> per_character(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i + 1;
    while (j < text.size() && is_continuation(text[j])) ++j;
    pieces.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return pieces;
}

// Pieces of 1 to `max_len` bytes, cut only at character boundaries.
inline std::vector<std::string> random_pieces(std::string_view text, unsigned seed, std::size_t max_len = 12) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> length(1, max_len);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = std::min(text.size(), i + length(rng));
    while (j < text.size() && is_continuation(text[j])) ++j;
    pieces.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return pieces;
}

// Every way to cut `text` once (at character boundaries), plus whole, per character and random.
inline std::vector<std::vector<std::string>> all_splits(std::string_view text) {
  std::vector<std::vector<std::string>> splits;
  splits.push_back({std::string(text)});
  splits.push_back(per_character(text));
  for (unsigned seed = 1; seed <= 4; ++seed) splits.push_back(random_pieces(text, seed));
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    if (is_continuation(text[cut])) continue;
    splits.push_back({std::string(text.substr(0, cut)), std::string(text.substr(cut))});
  }
  return splits;
}

// Drives parse_ruvo_actions as the streaming loop does for tool-call text, without token search.
struct RuvoDriver {
  explicit RuvoDriver(FilterOptions options) : filter(new_filter(std::move(options))) {}

  // Returns what this piece released.
  std::vector<FilterOutput> write(std::string_view piece) {
    pending += piece;
    std::vector<FilterOutput> released;
    const std::size_t consumed = filter.parse_ruvo_actions(pending, released);
    pending.erase(0, consumed);
    return released;
  }

  FilterAggregatedResult feed(const std::vector<std::string>& pieces) {
    std::vector<FilterOutput> all;
    for (const auto& piece : pieces) {
      for (auto& output : write(piece)) all.push_back(std::move(output));
    }
    return aggregate(std::move(all));
  }

  FilterImpl filter;
  std::string pending;
};

inline FilterOptions flat_options() { return FilterOptions{}.vsp5().with_ruvo_nested_xml(false); }
inline FilterOptions nested_options() { return FilterOptions{}.vsp5(); }

// The arguments pieces of a list of outputs, in order.
inline std::vector<std::string> argument_pieces(const std::vector<FilterOutput>& outputs) {
  std::vector<std::string> pieces;
  for (const auto& output : outputs) {
    if (output.tool_call && !output.tool_call->arguments.empty()) pieces.push_back(output.tool_call->arguments);
  }
  return pieces;
}

}  // namespace lumira::parsing::testing
