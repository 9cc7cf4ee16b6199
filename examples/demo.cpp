// The demo: the whole job for one Vesper 4 request. It reads a request with a tool, two documents
// and an earlier answer that cites them, renders the prompt and prints it; then it streams a
// canned generation (thinking, then an answer with a citation) through a filter set up from the
// same request, piece by piece, printing what each write released and the final result.
#include <cstdio>
#include <string>
#include <vector>

#include "json/parse.h"
#include "parsing/filter.h"
#include "templating/lib.h"

using namespace lumira::parsing;
namespace templating = lumira::templating;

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

// The request as a caller sends it (the JSON form of RenderVsp4Options).
constexpr const char* kRequest = R"({
  "use_jinja": true,
  "template_id": "vsp4-v1",
  "dev_instruction": "Answer in one sentence and cite your sources.",
  "available_tools": [{"name": "search_peaks", "description": "Looks up mountains by name.",
                       "parameters": {"type": "object", "properties": {"name": {"type": "string"}}}}],
  "documents": [{"id": "peaks.csv:1", "title": "Peaks", "text": "Mount Everest, 8,849 m; K2, 8,611 m"},
                {"id": "everest-survey-2020", "title": "Survey 2020", "text": "Everest measured at 8,848.86 m."}],
  "messages": [
    {"role": "user", "content": [{"type": "text", "text": "How high is K2?"}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "K2 is 8,611 m high."}],
     "citations": [{"start_index": 6, "end_index": 13, "text": "8,611 m", "is_thinking": false,
                    "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]}]},
    {"role": "user", "content": [{"type": "text", "text": "And the tallest mountain?"}]}
  ]
})";

int main() {
  auto config = lumira::json::parse(kRequest);
  auto request = templating::RenderVsp4Options::deserialize(config.value());
  if (!request.ok()) {
    std::fprintf(stderr, "Invalid config: %s\n", request.error().to_string().c_str());
    return 1;
  }
  auto prompt = templating::render_vsp4(request.value());
  if (!prompt.ok()) {
    std::fprintf(stderr, "%s\n", prompt.error().fmt().c_str());
    return 1;
  }
  std::printf("prompt:\n%s\n\n", prompt.value().c_str());

  const std::vector<std::string> pieces = {
      "<|START_THINKING|>", "The user", " asks about", " the tallest", " mountain.", "<|END_THINKING|>",
      "<|START_RESPONSE|>", "The tallest", " mountain is ", "<qv>", "Mount", " Everest", "</qv: 0:[0,1]>",
      ", at 8,849 m.", "<|END_RESPONSE|>"};

  // The document ids of the results of each tool call, numbered as the prompt numbered them: the
  // two documents are the results of tool call 0.
  FilterOptions options =
      FilterOptions{}.vsp4().with_message_history(request.value().messages, request.value().documents);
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
