// The vision family of the C interface: parse_vision_generation on a strictly read text, with
// the segments handed out as C records inside a CVisionResult envelope.
//
// The parser keeps nothing between calls, so these functions hold no state either. They have no
// fault net: they are noexcept, and a broken invariant ends the process.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ffi/lumira.h"
#include "ffi/strings.h"
#include "parsing/vision.h"

namespace {

using lumira::ffi::new_array;
using lumira::ffi::new_c_string;
using lumira::ffi::new_record;

// A string holding a NUL byte cannot be a C string; it is handed out empty (C input never holds
// one, since the text ends at its first NUL).
char* vision_string(std::string_view text) {
  return new_c_string(text.find('\0') == std::string_view::npos ? text : std::string_view{});
}

char* optional_vision_string(const std::optional<std::string>& text) {
  return text ? vision_string(*text) : nullptr;
}

CVisionElement* to_c_element(const lumira::parsing::VisionElement& element) {
  auto* out = new_record<CVisionElement>();
  out->type = vision_string(element.type);
  if (element.bbox) {
    out->bbox = new_record<CVisionBBox>();
    *out->bbox = {element.bbox->top_left_x, element.bbox->top_left_y, element.bbox->bottom_right_x,
                  element.bbox->bottom_right_y};
  }
  out->description = optional_vision_string(element.description);
  out->title = optional_vision_string(element.title);
  out->html = optional_vision_string(element.html);
  return out;
}

CVisionGeneration* to_c_generation(const lumira::parsing::VisionGeneration& generation) {
  auto* out = new_record<CVisionGeneration>();
  out->segments_len = generation.segments.size();
  out->segments = new_array<CVisionSegment>(out->segments_len);
  for (std::size_t i = 0; i < out->segments_len; ++i) {
    const lumira::parsing::VisionSegment& segment = generation.segments[i];
    CVisionSegment& c = out->segments[i];
    c.kind = static_cast<std::int32_t>(segment.kind());
    if (segment.is_text()) {
      c.text = vision_string(segment.text());
    } else {
      c.element = to_c_element(segment.element());
    }
  }
  return out;
}

CVisionResult* error_result(std::string_view message) {
  auto* out = new_record<CVisionResult>();
  out->error = new_c_string(message.find('\0') == std::string_view::npos ? message
                                                                         : "error message contained null bytes");
  return out;
}

void free_element(CVisionElement* element) {
  if (element == nullptr) return;
  std::free(element->type);
  std::free(element->bbox);
  std::free(element->description);
  std::free(element->title);
  std::free(element->html);
  std::free(element);
}

}  // namespace

extern "C" {

CVisionResult* lumira_parse_vision_generation(const char* text) LUMIRA_NOEXCEPT {
  if (text == nullptr) return error_result("null text pointer");
  const std::string_view bytes(text);
  if (lumira::ffi::valid_utf8_prefix(bytes) != bytes.size()) return error_result("text is not valid UTF-8");
  auto parsed = lumira::parsing::parse_vision_generation(bytes);
  if (!parsed) return error_result(parsed.error().message());
  auto* out = new_record<CVisionResult>();
  out->generation = to_c_generation(parsed.value());
  return out;
}

void lumira_vision_generation_free(CVisionResult* result) LUMIRA_NOEXCEPT {
  if (result == nullptr) return;
  if (CVisionGeneration* generation = result->generation) {
    for (std::size_t i = 0; i < generation->segments_len; ++i) {
      std::free(generation->segments[i].text);
      free_element(generation->segments[i].element);
    }
    std::free(generation->segments);
    std::free(generation);
  }
  std::free(result->error);
  std::free(result);
}

}  // extern "C"
