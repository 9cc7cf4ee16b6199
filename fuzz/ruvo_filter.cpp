// Fuzz target for the ruvo tool-call parsers, flat and nested.
//
// The first byte picks the variant (nested or flat, entity decoding, processed parameters) and a
// seed for cutting the rest into pieces. The rest is fed through the whole filter after
// "<ruvo:tool_calls>", as it is (any bytes), whole and in random pieces of bytes. Checks: no crash,
// the same aggregated result however the text was cut, and (when the text holds no special token
// that could end the block) no answer or reasoning text.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.h"
#include "parsing/options.h"
#include "parsing/stream_harness.h"

namespace {

using lumira::parsing::aggregate;
using lumira::parsing::FilterAggregatedResult;
using lumira::parsing::FilterOptions;
using lumira::parsing::FilterOutput;
using lumira::parsing::new_filter;

FilterAggregatedResult run(const FilterOptions& options, const std::vector<std::string>& pieces) {
  auto filter = new_filter(options);
  std::vector<FilterOutput> outputs = filter.write_text("<ruvo:tool_calls>");
  for (const std::string& piece : pieces) filter.write_text_into(piece, outputs);
  filter.flush_partials_into(outputs);
  return aggregate(std::move(outputs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  FilterOptions options = FilterOptions{}.vsp5();
  options.with_ruvo_nested_xml((control & 1) == 0).with_ruvo_decode_xml_text((control & 2) != 0);
  if ((control & 4) != 0) options.with_stream_processed_params();
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const FilterAggregatedResult whole = run(options, {std::string(text)});
  const FilterAggregatedResult pieces = run(options, lumira::parsing::testing::split_random_bytes(text, 1u + control));
  if (!(whole == pieces)) std::abort();
  if (text.find("<|") == std::string_view::npos && text.find("</ruvo:tool_calls>") == std::string_view::npos &&
      (whole.content || whole.reasoning)) {
    std::abort();
  }
  return 0;
}
