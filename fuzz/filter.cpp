// Fuzz target for the streaming filter: the whole text against a random cut.
//
// The first two bytes pick one of the option combinations the presets offer (every preset, alone
// and with each pair of its options) and a seed for cutting the rest into pieces of bytes, empty
// ones and pieces that cut a character included. The rest is fed as it is (invalid UTF-8 and NUL
// bytes included) to one filter whole and to another in pieces, each then flushed. Checks: no
// crash, the same aggregated result both ways (search-query pieces joined per query), the same
// from process_full_text, answer, reasoning and query text always valid UTF-8, citation offsets
// ordered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.h"
#include "parsing/options.h"
#include "parsing/stream_generator.h"
#include "parsing/stream_harness.h"

namespace {

using lumira::parsing::FilterAggregatedResult;
using lumira::parsing::FilterImpl;
using lumira::parsing::new_filter;
using lumira::parsing::valid_utf8_prefix;
using lumira::parsing::testing::normalized;
using lumira::parsing::testing::stream_pieces;

bool valid(const std::optional<std::string>& text) { return !text || valid_utf8_prefix(*text) == text->size(); }

void check(const FilterAggregatedResult& result) {
  if (!valid(result.content) || !valid(result.reasoning)) std::abort();
  for (const auto& query : result.search_queries) {
    if (valid_utf8_prefix(query.text) != query.text.size()) std::abort();
  }
  for (const auto& citation : result.citations) {
    if (citation.start_index > citation.end_index) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const auto combinations = lumira::parsing::testing::option_combinations();
  const auto& options = combinations[(data[0] * 256u + data[1]) % combinations.size()].options;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  const FilterAggregatedResult whole = normalized(stream_pieces(options, {std::string(text)}));
  check(whole);
  const auto pieces = lumira::parsing::testing::split_random_bytes(text, data[0] * 2654435761u + data[1]);
  if (normalized(stream_pieces(options, pieces)) != whole) std::abort();
  FilterImpl full = new_filter(options);
  if (normalized(full.process_full_text(text)) != whole) std::abort();
  return 0;
}
