// Fuzz target for JSON-action tool calls. Two checks on every input:
//   1. The complete-value scanner against the obvious definition (a strict grammar tried on every
//      prefix): a short input is split into what was fed before and the chunk scanned.
//   2. The filter in tool-call mode, with flags and a cutting seed taken from the first bytes, fed
//      the rest whole and in random pieces of bytes (the special token "<|END_ACTION|>" may end a
//      block and "<|START_ACTION|>" begin the next): it must never crash, never release text,
//      number calls in order, and give the same tool calls however the text was cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/grammar_oracle.h"
#include "json/scanner.h"
#include "parsing/filter.h"
#include "parsing/options.h"
#include "parsing/stream_harness.h"

namespace {

void check_scanner(std::string_view text, std::size_t split) {
  const std::string_view buffer = text.substr(0, split);
  const std::string_view chunk = text.substr(split);
  std::size_t expected = 0;
  for (std::size_t k = 1; k <= chunk.size() && expected == 0; ++k) {
    const std::string doc = std::string(buffer) + std::string(chunk.substr(0, k));
    if (lumira::json::testing::is_json_grammar(doc)) expected = k;
  }
  lumira::json::ValueScanner scanner;
  scanner.append(buffer);
  const auto found = scanner.scan(chunk);
  if (found.value_or(0) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // A complete value of at most 128 bytes nests at most 64 levels: the depth limit never applies.
  if (text.size() <= 128) check_scanner(text, data[0] % (text.size() + 1));

  lumira::parsing::FilterOptions options;
  options.special_tokens = {{"<|START_ACTION|>", lumira::parsing::FilterMode::ToolAction},
                            {"<|END_ACTION|>", lumira::parsing::FilterMode::Ignore}};
  options.initial_mode = lumira::parsing::FilterMode::ToolAction;
  options.stream_tool_actions = (data[0] & 1) == 0;
  options.stream_processed_params = (data[0] & 2) != 0;
  options.tool_call_id_first = (data[0] & 4) == 0;

  const auto run = [&](const std::vector<std::string>& pieces) {
    lumira::parsing::FilterImpl filter = lumira::parsing::new_filter(options);
    std::vector<lumira::parsing::FilterOutput> out;
    for (const std::string& piece : pieces) filter.write_text_into(piece, out);
    filter.flush_partials_into(out);
    std::size_t last_index = 0;
    for (const auto& output : out) {
      if (!output.text.empty() || !output.tool_call || output.tool_call->index < last_index) std::abort();
      last_index = output.tool_call->index;
    }
    return lumira::parsing::aggregate(std::move(out));
  };
  const auto whole = run({std::string(text)});
  if (!(run(lumira::parsing::testing::split_random_bytes(text, data[1] * 2654435761u + 1)) == whole)) std::abort();
  return 0;
}
