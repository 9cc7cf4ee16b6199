// lumira.h compiled as C++ (with -pedantic-errors): the declarations have C linkage, never throw,
// and every record is a standard-layout type that C code can share.
#include "lumira.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

static_assert(std::is_standard_layout_v<CFilterResult> && std::is_trivial_v<CFilterResult>);
static_assert(std::is_standard_layout_v<CFilterAggregatedResult> && std::is_trivial_v<CFilterAggregatedResult>);
static_assert(std::is_standard_layout_v<CAccumulatedToolCall> && std::is_trivial_v<CAccumulatedToolCall>);
static_assert(std::is_standard_layout_v<CFilterCitation> && std::is_trivial_v<CFilterCitation>);
static_assert(std::is_standard_layout_v<CSource> && std::is_trivial_v<CSource>);
static_assert(std::is_standard_layout_v<CVisionResult> && std::is_trivial_v<CVisionResult>);
static_assert(std::is_standard_layout_v<CVisionSegment> && std::is_trivial_v<CVisionSegment>);
static_assert(std::is_same_v<decltype(CVisionSegment::kind), std::int32_t>);
static_assert(std::is_standard_layout_v<CVisionElement> && std::is_trivial_v<CVisionElement>);
static_assert(sizeof(CVisionBBox) == 4 * sizeof(std::int32_t));
static_assert(noexcept(lumira_filter_write_decoded(nullptr, nullptr)));
static_assert(noexcept(lumira_filter_options_new()));

int main() {
  FilterOptions* options = lumira_filter_options_new();
  lumira_filter_options_vsp4(options);
  FilterImpl* filter = lumira_filter_new(options);
  lumira_filter_options_free(options);
  CFilterResult* result = lumira_filter_flush_partials(filter);
  const bool ok = result != nullptr && result->result != nullptr && result->error == nullptr;
  lumira_aggregated_result_free(result);
  lumira_filter_free(filter);
  std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
  return ok ? 0 : 1;
}
