// lumira.h compiled as C++ (with -pedantic-errors): the declarations have C linkage, never throw,
// and every record is a standard-layout type that C code can share.
#include "lumira.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

// Trivial and standard-layout means C code can allocate, zero and copy these records byte by byte
// and find each field at the same offset C++ uses; a constructor, a virtual member or mixed access
// control in any of them fails the build here.
static_assert(std::is_standard_layout_v<CFilterResult> && std::is_trivial_v<CFilterResult>);
static_assert(std::is_standard_layout_v<CFilterAggregatedResult> && std::is_trivial_v<CFilterAggregatedResult>);
static_assert(std::is_standard_layout_v<CAccumulatedToolCall> && std::is_trivial_v<CAccumulatedToolCall>);
static_assert(std::is_standard_layout_v<CFilterCitation> && std::is_trivial_v<CFilterCitation>);
static_assert(std::is_standard_layout_v<CSource> && std::is_trivial_v<CSource>);
static_assert(std::is_standard_layout_v<CVisionResult> && std::is_trivial_v<CVisionResult>);
static_assert(std::is_standard_layout_v<CVisionSegment> && std::is_trivial_v<CVisionSegment>);
// A fixed 32-bit width keeps this field the same size in C and C++.
static_assert(std::is_same_v<decltype(CVisionSegment::kind), std::int32_t>);
static_assert(std::is_standard_layout_v<CVisionElement> && std::is_trivial_v<CVisionElement>);
// The box must take exactly the bytes of four 32-bit integers, with no padding.
static_assert(sizeof(CVisionBBox) == 4 * sizeof(std::int32_t));
static_assert(std::is_standard_layout_v<CRenderResult> && std::is_trivial_v<CRenderResult>);
static_assert(std::is_standard_layout_v<CRenderVsp3Options> && std::is_trivial_v<CRenderVsp3Options>);
static_assert(std::is_standard_layout_v<CRenderVsp4Options> && std::is_trivial_v<CRenderVsp4Options>);
static_assert(std::is_standard_layout_v<CMessage> && std::is_trivial_v<CMessage>);
static_assert(std::is_standard_layout_v<CContent> && std::is_trivial_v<CContent>);
static_assert(std::is_standard_layout_v<CTool> && std::is_trivial_v<CTool>);
static_assert(std::is_standard_layout_v<CToolCall> && std::is_trivial_v<CToolCall>);
static_assert(std::is_standard_layout_v<CImage> && std::is_trivial_v<CImage>);
// The Liquid template field is spelled template_ in C++ and sits where C has template.
static_assert(offsetof(CRenderVsp3Options, template_) == offsetof(CRenderVsp3Options, template_id) + sizeof(char*));
static_assert(offsetof(CRenderVsp4Options, template_) == offsetof(CRenderVsp4Options, template_id) + sizeof(char*));
// Plain int rather than an enum type, so both languages agree on the field's type and size.
static_assert(std::is_same_v<decltype(CMessage::role), int> && std::is_same_v<decltype(CContent::type), int>);
// The call sits in an unevaluated operand, so the null arguments are never passed; the assertion
// holds only if the header declares these functions noexcept when read as C++.
static_assert(noexcept(lumira_render_vsp5(nullptr)));
static_assert(noexcept(lumira_filter_write_decoded(nullptr, nullptr)));
static_assert(noexcept(lumira_filter_options_new()));

// Flushing a vsp4 filter that saw no write must still return a result envelope, neither NULL nor
// an error.
int main() {
  FilterOptions* options = lumira_filter_options_new();
  lumira_filter_options_vsp4(options);
  FilterImpl* filter = lumira_filter_new(options);
  // Freeing the options before the filter is used shows that the filter does not depend on the
  // handle.
  lumira_filter_options_free(options);
  CFilterResult* result = lumira_filter_flush_partials(filter);
  const bool ok = result != nullptr && result->result != nullptr && result->error == nullptr;
  lumira_aggregated_result_free(result);
  lumira_filter_free(filter);
  // NULL options must come back as an error envelope, not as a NULL pointer.
  CRenderResult* rendered = lumira_render_vsp4(nullptr);
  const bool rendered_ok = rendered != nullptr && rendered->result == nullptr && rendered->error != nullptr;
  lumira_render_result_free(rendered);
  const int passed = (ok ? 1 : 0) + (rendered_ok ? 1 : 0);
  // Prints the same report line and returns the same exit code as check_report in the C tests.
  std::printf("%d passed, %d failed\n", passed, 2 - passed);
  return passed == 2 ? 0 : 1;
}
