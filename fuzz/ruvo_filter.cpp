// Fuzz target for the ruvo tool-call parsers, flat and nested.
//
// The first byte picks the variant (nested or flat, entity decoding, processed parameters) and a
// seed for cutting the rest into pieces. The rest, made valid UTF-8 as the filter guarantees, is
// parsed twice, whole and in pieces, the way the streaming loop feeds tool-call text, and once
// through the whole filter after "<ruvo:tool_calls>". Checks: no crash, no text output, the same
// aggregated tool calls however the text was cut, and (when the text holds no special token that
// could end the block) no answer or reasoning text out of the filter.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter.h"
#include "parsing/options.h"

namespace {

using lumira::parsing::aggregate;
using lumira::parsing::FilterAggregatedResult;
using lumira::parsing::FilterOptions;
using lumira::parsing::FilterOutput;
using lumira::parsing::new_filter;

// Replaces every byte that does not start a valid UTF-8 sequence by '?'.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const auto lead = static_cast<unsigned char>(in[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                          : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    bool ok = length != 0 && i + length <= in.size();
    for (std::size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && length == 3) {
      const auto second = static_cast<unsigned char>(in[i + 1]);
      ok = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    if (ok && length == 4) {
      const auto second = static_cast<unsigned char>(in[i + 1]);
      ok = !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    out.append(in.substr(i, length));
    i += length;
  }
  return out;
}

FilterAggregatedResult run(const FilterOptions& options, std::string_view text, std::uint32_t seed) {
  auto filter = new_filter(options);
  std::string pending;
  std::vector<FilterOutput> outputs;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = seed == 0 ? text.size() : 1 + (seed >> 3) % 7;
    seed = seed * 1103515245u + 12345u;
    std::size_t j = std::min(text.size(), i + length);
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    pending.append(text.substr(i, j - i));
    i = j;
    pending.erase(0, filter.parse_ruvo_actions(pending, outputs));
  }
  return aggregate(std::move(outputs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  FilterOptions options = FilterOptions{}.vsp5();
  options.with_ruvo_nested_xml((control & 1) == 0).with_ruvo_decode_xml_text((control & 2) != 0);
  if ((control & 4) != 0) options.with_stream_processed_params();
  const std::string text = valid_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  const FilterAggregatedResult whole = run(options, text, 0);
  const FilterAggregatedResult pieces = run(options, text, 1u + control);
  if (whole.content || whole.reasoning || pieces.content || pieces.reasoning) std::abort();
  if (!(whole == pieces)) std::abort();

  if (text.find("<|") == std::string::npos && text.find("</ruvo:tool_calls>") == std::string::npos) {
    auto filter = new_filter(options);
    std::vector<FilterOutput> outputs = filter.write_text("<ruvo:tool_calls>");
    for (std::size_t i = 0; i < text.size();) {
      std::size_t j = std::min(text.size(), i + 5);
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
      for (auto& output : filter.write_text(std::string_view(text).substr(i, j - i))) outputs.push_back(std::move(output));
      i = j;
    }
    filter.flush_partials_into(outputs);
    const FilterAggregatedResult streamed = aggregate(std::move(outputs));
    if (streamed.content || streamed.reasoning) std::abort();
  }
  return 0;
}
