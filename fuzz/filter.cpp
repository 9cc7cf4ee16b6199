// Fuzz target for the streaming filter core and the citation parser.
//
// The first byte picks one of several option sets and a seed for cutting the rest into pieces; the
// rest is fed as it is (invalid UTF-8 and NUL bytes included) to two filters: one as usual and one
// that forgets its scan memos before every write, as the simple algorithm re-scans all held text.
// Checks: no crash, the same outputs from both on every write and at the flush, answer and
// reasoning text always valid UTF-8, citation offsets ordered, and process_full_text on the same
// bytes not crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.h"
#include "parsing/options.h"

namespace {

using lumira::parsing::FilterImpl;
using lumira::parsing::FilterMode;
using lumira::parsing::FilterOptions;
using lumira::parsing::FilterOutput;
using lumira::parsing::new_filter;
using lumira::parsing::valid_utf8_prefix;

FilterOptions options_for(unsigned choice) {
  switch (choice % 8) {
    case 0: return FilterOptions{}.vsp3().no_tools();
    case 1: return FilterOptions{}.vsp4().no_tools().with_exclusive_stops({"STOP", "\n\n"});
    case 2: return FilterOptions{}.vsp4().no_tools().with_stream_non_grounded_answer().with_inclusive_stops({"STOP"});
    case 3: return FilterOptions{}.vsp4().no_tools().start_in_answer().with_chunk_size(3);
    case 4: {
      FilterOptions o = FilterOptions{}.handle_rag();
      o.document_ids = {{"a", "b"}, {"c"}};
      return o;
    }
    case 5: return FilterOptions{}.handle_multi_hop().no_tools().with_stream_non_grounded_answer();
    case 6: return FilterOptions{}.handle_search_query();
    default: return FilterOptions{}.with_left_trimmed().with_right_trimmed().with_inclusive_stops({"<qv>"});
  }
}

void check_outputs(const std::vector<FilterOutput>& outputs) {
  for (const FilterOutput& output : outputs) {
    if (valid_utf8_prefix(output.text) != output.text.size()) std::abort();
    if (output.search_query && valid_utf8_prefix(output.search_query->text) != output.search_query->text.size()) {
      std::abort();
    }
    for (const auto& citation : output.citations) {
      if (citation.start_index > citation.end_index) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const FilterOptions options = options_for(choice);

  FilterImpl fast = new_filter(options);
  FilterImpl simple = new_filter(options);
  unsigned seed = choice * 2654435761u;
  for (std::size_t i = 0; i < text.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(text.size() - i, (seed >> 16) % 9);
    const std::string_view piece = text.substr(i, n);
    i += n;
    simple.forget_scan_memos();
    const auto a = fast.write_text(piece);
    const auto b = simple.write_text(piece);
    if (a != b) std::abort();
    check_outputs(a);
  }
  std::vector<FilterOutput> a, b;
  fast.flush_partials_into(a);
  simple.flush_partials_into(b);
  if (a != b) std::abort();
  check_outputs(a);

  FilterImpl whole = new_filter(options);
  const auto result = whole.process_full_text(text);
  if (result.content && valid_utf8_prefix(*result.content) != result.content->size()) std::abort();
  return 0;
}
