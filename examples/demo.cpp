// The demo: streams a canned Vesper 4 generation (thinking, then an answer with a citation)
// through a filter piece by piece, printing what each write released and the final result.
#include <cstdio>
#include <string>
#include <vector>

#include "parsing/filter.h"

using namespace lumira::parsing;

namespace {

void print_result(const FilterAggregatedResult& result) {
  if (result.reasoning) std::printf("  reasoning: \"%s\"\n", result.reasoning->c_str());
  if (result.content) std::printf("  content:   \"%s\"\n", result.content->c_str());
  for (const auto& citation : result.citations) {
    std::printf("  citation:  [%zu, %zu) \"%s\"%s\n", citation.start_index, citation.end_index,
                citation.text.c_str(), citation.is_thinking ? " (in thinking)" : "");
    for (const auto& source : citation.sources) {
      std::printf("    source: tool call %zu, results", source.tool_call_index);
      for (std::size_t i = 0; i < source.tool_result_indices.size(); ++i) {
        std::printf(" %zu", source.tool_result_indices[i]);
        if (i < source.document_ids.size()) std::printf(" (%s)", source.document_ids[i].c_str());
      }
      std::printf("\n");
    }
  }
  for (const auto& call : result.tool_calls) {
    std::printf("  tool call: #%zu id=%s name=%s arguments=%s\n", call.index, call.id.c_str(), call.name.c_str(),
                call.arguments.c_str());
  }
  for (const auto& query : result.search_queries) {
    std::printf("  search query %zu: \"%s\"\n", query.index, query.text.c_str());
  }
}

}  // namespace

int main() {
  const std::vector<std::string> pieces = {
      "<|START_THINKING|>", "The user", " asks about", " the tallest", " mountain.", "<|END_THINKING|>",
      "<|START_RESPONSE|>", "The tallest", " mountain is ", "<qv>", "Mount", " Everest", "</qv: 0:[0,1]>",
      ", at 8,849 m.", "<|END_RESPONSE|>"};

  // The document ids of the results of tool call 0, as the prompt numbered them.
  FilterOptions options = FilterOptions{}.vsp4();
  options.document_ids = {{"peaks.csv:1", "everest-survey-2020"}};
  auto filter = new_filter(options);
  std::vector<FilterOutput> all;
  for (const auto& piece : pieces) {
    std::printf("write \"%s\"\n", piece.c_str());
    auto outputs = filter.write_text(piece);
    print_result(aggregate(outputs));
    all.insert(all.end(), outputs.begin(), outputs.end());
  }
  std::printf("flush\n");
  print_result(filter.flush_partials());

  std::printf("\nwhole generation, aggregated:\n");
  print_result(aggregate(std::move(all)));
  return 0;
}
