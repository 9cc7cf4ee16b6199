// The options family of the C interface: a FilterOptions value behind an opaque handle, changed
// in place by the builder steps.
//
// Every function except lumira_filter_options_new does nothing for a NULL handle. Strings are
// read leniently. None of these functions has a fault net: they are noexcept, so a broken
// invariant ends the process instead of unwinding into C.
#include <string>
#include <vector>

#include "ffi/handles.h"
#include "ffi/strings.h"

namespace {

// Reads a stop array: NULL elements are skipped (they cannot be read, and dropping them keeps
// the rest of the caller's list).
std::vector<std::string> read_stops(const char* const* stops, std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (stops[i] != nullptr) out.push_back(lumira::ffi::lenient_string(stops[i]));
  }
  return out;
}

}  // namespace

extern "C" {

FilterOptions* lumira_filter_options_new(void) LUMIRA_NOEXCEPT { return new FilterOptions{}; }

void lumira_filter_options_free(FilterOptions* options) LUMIRA_NOEXCEPT { delete options; }

void lumira_filter_options_vsp3(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.vsp3();
}

void lumira_filter_options_vsp4(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.vsp4();
}

void lumira_filter_options_vsp5(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.vsp5();
}

void lumira_filter_options_handle_rag(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.handle_rag();
}

void lumira_filter_options_handle_multi_hop(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.handle_multi_hop();
}

void lumira_filter_options_handle_search_query(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.handle_search_query();
}

void lumira_filter_options_remove_token(FilterOptions* options, const char* token) LUMIRA_NOEXCEPT {
  if (!options || !token) return;
  std::string repaired;
  options->value.remove_token(lumira::ffi::read_lenient(token, repaired));
}

void lumira_filter_options_with_chunk_size(FilterOptions* options, size_t chunk_size) LUMIRA_NOEXCEPT {
  if (options) options->value.with_chunk_size(chunk_size);
}

void lumira_filter_options_with_left_trimmed(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.with_left_trimmed();
}

void lumira_filter_options_with_right_trimmed(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.with_right_trimmed();
}

void lumira_filter_options_stream_non_grounded_answer(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.with_stream_non_grounded_answer();
}

void lumira_filter_options_stream_tool_actions(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.with_stream_tool_actions();
}

void lumira_filter_options_stream_processed_params(FilterOptions* options) LUMIRA_NOEXCEPT {
  if (options) options->value.with_stream_processed_params();
}

void lumira_filter_options_ruvo_decode_xml_text(FilterOptions* options, bool enabled) LUMIRA_NOEXCEPT {
  if (options) options->value.with_ruvo_decode_xml_text(enabled);
}

void lumira_filter_options_ruvo_nested_xml(FilterOptions* options, bool enabled) LUMIRA_NOEXCEPT {
  if (options) options->value.with_ruvo_nested_xml(enabled);
}

void lumira_filter_options_with_inclusive_stops(FilterOptions* options, const char* const* stops,
                                                size_t count) LUMIRA_NOEXCEPT {
  if (options && stops) options->value.with_inclusive_stops(read_stops(stops, count));
}

void lumira_filter_options_with_exclusive_stops(FilterOptions* options, const char* const* stops,
                                                size_t count) LUMIRA_NOEXCEPT {
  if (options && stops) options->value.with_exclusive_stops(read_stops(stops, count));
}

}  // extern "C"
