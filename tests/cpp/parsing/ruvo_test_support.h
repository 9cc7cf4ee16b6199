// Test support for the ruvo parsers: every cut of a text (whole, per character, at every offset,
// at random) and a driver that hands each piece to a parser the way the streaming loop does in
// tool-call mode.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.h"
#include "parsing/options.h"
#include "stream_harness.h"

namespace lumira::parsing::testing {

// Every way to cut `text` once (at character boundaries), plus whole, per character and random.
inline std::vector<std::vector<std::string>> all_splits(std::string_view text) {
  std::vector<std::vector<std::string>> splits{split_whole(text), split_chars(text)};
  for (std::uint32_t seed = 1; seed <= 4; ++seed) splits.push_back(split_random(text, seed));
  const auto bounds = char_boundaries(text);
  for (std::size_t i = 1; i + 1 < bounds.size(); ++i) splits.push_back(split_at(text, bounds[i]));
  return splits;
}

// Drives parse_ruvo_actions as the streaming loop does for tool-call text, without token search.
struct RuvoDriver {
  explicit RuvoDriver(FilterOptions options) : filter(new_filter(std::move(options))) {}

  // Returns what this piece released.
  std::vector<FilterOutput> write(std::string_view piece) {
    std::vector<FilterOutput> released;
    filter.parse_ruvo_actions(piece, released);
    return released;
  }
  // The text the parser holds.
  std::string_view held() const { return filter.held_text(); }

  FilterAggregatedResult feed(const std::vector<std::string>& pieces) {
    std::vector<FilterOutput> all;
    for (const auto& piece : pieces) {
      for (auto& output : write(piece)) all.push_back(std::move(output));
    }
    return aggregate(std::move(all));
  }

  FilterImpl filter;
};

inline FilterOptions flat_options() { return FilterOptions{}.vsp5().with_ruvo_nested_xml(false); }
inline FilterOptions nested_options() { return FilterOptions{}.vsp5(); }

// A table row: calls written with id "c1" and name "f", and what comes out of them, per call.
struct CallCase {
  std::string name;
  std::string markup;
  std::vector<std::string> arguments;                     // stream_processed_params off
  std::vector<std::vector<FilterToolParameter>> params;  // stream_processed_params on
  bool decode = false;                                    // ruvo_decode_xml_text
};

inline void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

// Feeds the row in every split, with processed parameters off and on, and checks every call.
inline void expect_calls_in_every_split(const FilterOptions& base, const CallCase& c) {
  for (const bool processed : {false, true}) {
    FilterOptions options = base;
    options.with_ruvo_decode_xml_text(c.decode);
    if (processed) options.with_stream_processed_params();
    for (const auto& pieces : all_splits(c.markup)) {
      RuvoDriver driver(options);
      const FilterAggregatedResult result = driver.feed(pieces);
      const std::string how = std::to_string(pieces.size()) + (processed ? " pieces, processed" : " pieces");
      ASSERT_EQ(result.tool_calls.size(), c.arguments.size()) << how;
      for (std::size_t i = 0; i < c.arguments.size(); ++i) {
        const AccumulatedToolCall& call = result.tool_calls[i];
        EXPECT_EQ(call.index, i) << how;
        EXPECT_EQ(call.id, "c1") << how;
        EXPECT_EQ(call.name, "f") << how;
        if (processed) {
          EXPECT_EQ(call.arguments, "") << how;
          EXPECT_EQ(call.processed_params, c.params[i]) << how;
        } else {
          EXPECT_EQ(call.arguments, c.arguments[i]) << how;
          EXPECT_TRUE(call.processed_params.empty()) << how;
        }
      }
      EXPECT_FALSE(result.content || result.reasoning) << how;
    }
  }
}

// The arguments pieces of a list of outputs, in order.
inline std::vector<std::string> argument_pieces(const std::vector<FilterOutput>& outputs) {
  std::vector<std::string> pieces;
  for (const auto& output : outputs) {
    if (output.tool_call && !output.tool_call->arguments.empty()) pieces.push_back(output.tool_call->arguments);
  }
  return pieces;
}

}  // namespace lumira::parsing::testing
