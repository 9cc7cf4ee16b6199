// Test helper: feeds one generation to fresh filters in different cuts and returns the aggregated
// results, so a test can check that the cut does not change what comes out.
//
//   auto runs = stream_all_ways(FilterOptions{}.vsp4(), generation);
//   for (const auto& run : runs) EXPECT_EQ(normalized(run.result), normalized(runs[0].result)) << run.name;
//
// Cuts always fall on character (UTF-8 code point) boundaries. Every run writes its pieces with
// write_text and then flushes; the outputs of all writes and of the flush are aggregated once, so
// tool calls come out whole. Search-query pieces are not merged by aggregate; normalized() joins
// consecutive pieces of one query so results of different cuts compare equal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.h"

namespace lumira::parsing {

// Readable failure messages for results (found by GoogleTest through argument-dependent lookup).
inline void PrintTo(const FilterAggregatedResult& r, std::ostream* os) {
  *os << "{content=" << (r.content ? "\"" + *r.content + "\"" : "none")
      << " reasoning=" << (r.reasoning ? "\"" + *r.reasoning + "\"" : "none") << " citations=[";
  for (const auto& c : r.citations) {
    *os << "{" << c.start_index << "," << c.end_index << ",\"" << c.text << "\"," << (c.is_thinking ? "thinking" : "answer");
    for (const auto& s : c.sources) {
      *os << " (" << s.tool_call_index << ":";
      for (auto i : s.tool_result_indices) *os << i << ";";
      for (const auto& d : s.document_ids) *os << "'" << d << "';";
      *os << ")";
    }
    *os << "}";
  }
  *os << "] queries=[";
  for (const auto& q : r.search_queries) *os << "(" << q.index << ",\"" << q.text << "\")";
  *os << "] tool_calls=[";
  for (const auto& t : r.tool_calls) *os << "(" << t.index << "," << t.id << "," << t.name << "," << t.arguments << ")";
  *os << "]}";
}

}  // namespace lumira::parsing

namespace lumira::parsing::testing {

// Byte length of the UTF-8 character that starts with `lead` (1 for a stray byte).
inline std::size_t char_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Offsets of every character boundary of `text`, from 0 to text.size().
inline std::vector<std::size_t> char_boundaries(std::string_view text) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 0; i < text.size();) {
    i = std::min(text.size(), i + char_length(static_cast<unsigned char>(text[i])));
    bounds.push_back(i);
  }
  return bounds;
}

inline std::vector<std::string> split_whole(std::string_view text) { return {std::string(text)}; }

// One piece per character.
inline std::vector<std::string> split_chars(std::string_view text) {
  std::vector<std::string> pieces;
  const auto bounds = char_boundaries(text);
  for (std::size_t i = 1; i < bounds.size(); ++i) pieces.emplace_back(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
  return pieces;
}

// Two pieces cut at byte `offset`.
inline std::vector<std::string> split_at(std::string_view text, std::size_t offset) {
  return {std::string(text.substr(0, offset)), std::string(text.substr(offset))};
}

// Pieces of 1 to `max_chars` characters, the sizes drawn from a generator seeded with `seed`.
inline std::vector<std::string> split_random(std::string_view text, std::uint32_t seed, std::size_t max_chars = 12) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> size(1, max_chars);
  const auto bounds = char_boundaries(text);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i + 1 < bounds.size();) {
    const std::size_t j = std::min(bounds.size() - 1, i + size(rng));
    pieces.emplace_back(text.substr(bounds[i], bounds[j] - bounds[i]));
    i = j;
  }
  return pieces;
}

// One piece per byte: a character of several bytes arrives cut, as byte-level tokens cut it.
inline std::vector<std::string> split_bytes(std::string_view text) {
  std::vector<std::string> pieces;
  for (char c : text) pieces.emplace_back(1, c);
  return pieces;
}

// Pieces of 0 to `max_bytes` bytes (empty writes included), cut anywhere, even inside a character.
inline std::vector<std::string> split_random_bytes(std::string_view text, std::uint32_t seed, std::size_t max_bytes = 9) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> size(0, max_bytes);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = std::min(text.size() - i, size(rng));
    pieces.emplace_back(text.substr(i, n));
    i += n;
  }
  return pieces;
}

// Writes every piece to a fresh filter built from `options`, flushes, and aggregates everything.
inline FilterAggregatedResult stream_pieces(const FilterOptions& options, const std::vector<std::string>& pieces) {
  FilterImpl filter = new_filter(options);
  std::vector<FilterOutput> all;
  for (const std::string& piece : pieces) {
    std::vector<FilterOutput> out = filter.write_text(piece);
    all.insert(all.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
  }
  filter.flush_partials_into(all);
  return aggregate(std::move(all));
}

// Joins consecutive search-query pieces of the same index.
inline FilterAggregatedResult normalized(FilterAggregatedResult result) {
  std::vector<SearchQueryDelta> joined;
  for (SearchQueryDelta& piece : result.search_queries) {
    if (!joined.empty() && joined.back().index == piece.index) {
      joined.back().text += piece.text;
    } else {
      joined.push_back(std::move(piece));
    }
  }
  result.search_queries = std::move(joined);
  return result;
}

struct StreamRun {
  std::string name;  // how the text was cut, for failure messages
  FilterAggregatedResult result;
};

// The text fed whole, one character at a time, and in random pieces for `seeds` seeds.
inline std::vector<StreamRun> stream_all_ways(const FilterOptions& options, std::string_view text, std::uint32_t seeds = 8) {
  std::vector<StreamRun> runs;
  runs.push_back({"whole", stream_pieces(options, split_whole(text))});
  runs.push_back({"per character", stream_pieces(options, split_chars(text))});
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    runs.push_back({"random pieces, seed " + std::to_string(seed), stream_pieces(options, split_random(text, seed))});
  }
  return runs;
}

}  // namespace lumira::parsing::testing
