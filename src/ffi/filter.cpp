// The filter family of the C interface: a FilterImpl behind an opaque handle, fed decoded text
// and flushed, each call answering with a new CFilterResult envelope.
//
// The write and the flush run the parser under the fault net of run_guarded, so a broken
// invariant in the parser comes back as an error envelope instead of unwinding into C. A write's
// bytes go to the parser as they are: it repairs invalid UTF-8 itself and holds a character cut at
// the end of a write for the next one, so byte-level tokens read as the whole text would.
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "ffi/filter_result.h"
#include "ffi/handles.h"

extern "C" {

FilterImpl* lumira_filter_new(const FilterOptions* options) LUMIRA_NOEXCEPT {
  lumira::parsing::FilterOptions copy = options ? options->value : lumira::parsing::FilterOptions{};
  return new FilterImpl{lumira::parsing::new_filter(std::move(copy))};
}

CFilterResult* lumira_filter_write_decoded(FilterImpl* filter, const char* text) LUMIRA_NOEXCEPT {
  if (!filter || !text) return nullptr;
  return lumira::ffi::run_guarded([&] {
    return lumira::parsing::aggregate(filter->value.write_text(std::string_view(text)));
  });
}

CFilterResult* lumira_filter_flush_partials(FilterImpl* filter) LUMIRA_NOEXCEPT {
  if (!filter) return nullptr;
  return lumira::ffi::run_guarded([&] { return filter->value.flush_partials(); });
}

void lumira_filter_free(FilterImpl* filter) LUMIRA_NOEXCEPT { delete filter; }

void lumira_aggregated_result_free(CFilterResult* result) LUMIRA_NOEXCEPT {
  if (result == nullptr) return;
  lumira::ffi::free_aggregated(result->result);
  std::free(result->error);
  std::free(result);
}

}  // extern "C"
