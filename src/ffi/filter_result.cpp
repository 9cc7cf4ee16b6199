// Conversion of the filter's aggregated result into C records and back for citations.
//
// The conversion checks every text for NUL bytes first, so that once it starts allocating it
// cannot fail (short of memory, which ends the process) and never leaves a half-built tree behind.
// Arrays come from new_array, which gives NULL for an empty list.
#include "ffi/filter_result.h"

#include <cstdlib>
#include <string_view>

#include "ffi/strings.h"

namespace lumira::ffi {
namespace {

using parsing::FilterAggregatedResult;

// Searches the whole view rather than stopping at the first NUL, so an embedded NUL that a C
// string would silently cut off is caught.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Checks exactly the texts that to_c_aggregated and its fill helpers copy. A text field added to
// the conversion needs a check here too, or the check no longer runs before every allocation.
bool any_nul(const FilterAggregatedResult& r) {
  if ((r.content && has_nul(*r.content)) || (r.reasoning && has_nul(*r.reasoning))) return true;
  for (const auto& call : r.tool_calls) {
    if (has_nul(call.id) || has_nul(call.name) || has_nul(call.arguments)) return true;
    for (const auto& param : call.processed_params) {
      if (has_nul(param.name) || has_nul(param.value_delta)) return true;
    }
  }
  for (const auto& citation : r.citations) {
    if (has_nul(citation.text)) return true;
  }
  for (const auto& query : r.search_queries) {
    if (has_nul(query.text)) return true;
  }
  return false;
}

// An absent optional stays NULL. A present text, even an empty one, becomes a heap copy.
char* optional_c_string(const std::optional<std::string>& text) {
  return text ? new_c_string(*text) : nullptr;
}

// params_len is stored before new_array is called, so a call with no processed parameters gets a
// NULL array with count 0, and the loop does not run. free_aggregated later walks params_len to
// release each name and value_delta.
void fill_tool_call(CAccumulatedToolCall& out, const parsing::AccumulatedToolCall& call) {
  out.index = call.index;
  out.id = new_c_string(call.id);
  out.name = new_c_string(call.name);
  out.arguments = new_c_string(call.arguments);
  out.params_len = call.processed_params.size();
  out.params = new_array<CFilterToolParameter>(out.params_len);
  for (std::size_t i = 0; i < out.params_len; ++i) {
    out.params[i].name = new_c_string(call.processed_params[i].name);
    out.params[i].value_delta = new_c_string(call.processed_params[i].value_delta);
  }
}

// Mirrors fill_tool_call one level deeper: each source's result indices get their own array, NULL
// when the source has none.
void fill_citation(CFilterCitation& out, const FilterCitation& citation) {
  out.start_index = citation.start_index;
  out.end_index = citation.end_index;
  out.text = new_c_string(citation.text);
  out.sources_len = citation.sources.size();
  out.sources = new_array<CSource>(out.sources_len);
  for (std::size_t i = 0; i < out.sources_len; ++i) {
    const Source& source = citation.sources[i];
    CSource& c = out.sources[i];
    c.tool_call_index = source.tool_call_index;
    c.tool_result_indices_len = source.tool_result_indices.size();
    c.tool_result_indices = new_array<std::size_t>(c.tool_result_indices_len);
    for (std::size_t k = 0; k < c.tool_result_indices_len; ++k) {
      c.tool_result_indices[k] = source.tool_result_indices[k];
    }
  }
  out.is_thinking = citation.is_thinking;
}

// For example, message "boom" gives "internal error: boom" and an empty message gives "internal
// error: unknown error". A message holding a NUL is replaced as a whole, because it could not
// become the C error string.
std::string fault_text(std::string_view message) {
  std::string text(kFaultLabel);
  text += ": ";
  if (message.empty()) {
    text += "unknown error";
  } else if (has_nul(message)) {
    text += "error message contained null bytes";
  } else {
    text += message;
  }
  return text;
}

}  // namespace

CFilterAggregatedResult* to_c_aggregated(const FilterAggregatedResult& r) {
  // Runs before new_record, so a refused result throws with nothing allocated and nothing to
  // release.
  if (any_nul(r)) throw Fault("result contained null bytes");
  auto* out = new_record<CFilterAggregatedResult>();
  out->content = optional_c_string(r.content);
  out->reasoning = optional_c_string(r.reasoning);
  out->tool_calls_len = r.tool_calls.size();
  out->tool_calls = new_array<CAccumulatedToolCall>(out->tool_calls_len);
  // Each count is written before its array is filled, so free_aggregated can release a finished
  // tree by those counts.
  for (std::size_t i = 0; i < out->tool_calls_len; ++i) fill_tool_call(out->tool_calls[i], r.tool_calls[i]);
  out->citations_len = r.citations.size();
  out->citations = new_array<CFilterCitation>(out->citations_len);
  for (std::size_t i = 0; i < out->citations_len; ++i) fill_citation(out->citations[i], r.citations[i]);
  out->search_queries_len = r.search_queries.size();
  out->search_queries = new_array<CSearchQueryDelta>(out->search_queries_len);
  for (std::size_t i = 0; i < out->search_queries_len; ++i) {
    out->search_queries[i].index = r.search_queries[i].index;
    out->search_queries[i].text = new_c_string(r.search_queries[i].text);
  }
  return out;
}

// Frees leaves first, then their arrays, then the record. It trusts every count as written: a NULL
// array is reached only with count 0, where no loop indexes it, and std::free(NULL) does nothing.
void free_aggregated(CFilterAggregatedResult* r) {
  if (r == nullptr) return;
  std::free(r->content);
  std::free(r->reasoning);
  for (std::size_t i = 0; i < r->tool_calls_len; ++i) {
    CAccumulatedToolCall& call = r->tool_calls[i];
    std::free(call.id);
    std::free(call.name);
    std::free(call.arguments);
    for (std::size_t k = 0; k < call.params_len; ++k) {
      std::free(call.params[k].name);
      std::free(call.params[k].value_delta);
    }
    std::free(call.params);
  }
  std::free(r->tool_calls);
  for (std::size_t i = 0; i < r->citations_len; ++i) {
    CFilterCitation& citation = r->citations[i];
    std::free(citation.text);
    for (std::size_t k = 0; k < citation.sources_len; ++k) std::free(citation.sources[k].tool_result_indices);
    std::free(citation.sources);
  }
  std::free(r->citations);
  for (std::size_t i = 0; i < r->search_queries_len; ++i) std::free(r->search_queries[i].text);
  std::free(r->search_queries);
  std::free(r);
}

// Sets only result. The envelope's error field is left as new_record gives it.
CFilterResult* result_envelope(CFilterAggregatedResult* result) {
  auto* envelope = new_record<CFilterResult>();
  envelope->result = result;
  return envelope;
}

CFilterResult* fault_envelope(std::string_view message) {
  auto* envelope = new_record<CFilterResult>();
  // The text comes from fault_text, so it always starts with kFaultLabel followed by ": ".
  envelope->error = new_c_string(fault_text(message));
  return envelope;
}

// Reads caller memory without writing to it or freeing it. Every string and array is copied into
// the returned citation, so the input may be released once this returns.
FilterCitation read_citation(const CFilterCitation& citation) {
  FilterCitation out;
  out.start_index = citation.start_index;
  out.end_index = citation.end_index;
  if (citation.text != nullptr) out.text = lenient_string(citation.text);
  // sources_len is read only when sources is non-NULL. A NULL pointer with any count gives no
  // sources.
  if (citation.sources != nullptr) {
    out.sources.reserve(citation.sources_len);
    for (std::size_t i = 0; i < citation.sources_len; ++i) {
      const CSource& c = citation.sources[i];
      Source source;
      source.tool_call_index = c.tool_call_index;
      // In the same way, a NULL indices pointer gives no indices whatever tool_result_indices_len
      // says. Otherwise exactly that many size_t values are copied.
      if (c.tool_result_indices != nullptr) {
        source.tool_result_indices.assign(c.tool_result_indices, c.tool_result_indices + c.tool_result_indices_len);
      }
      out.sources.push_back(std::move(source));
    }
  }
  out.is_thinking = citation.is_thinking;
  return out;
}

}  // namespace lumira::ffi
