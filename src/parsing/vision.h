// The vision-generation parser: one complete document-vision output, plain text interleaved with
// "[visual_element]" ... "[/visual_element]" blocks, becomes ordered text and element segments.
//
// The parser is a single pass over the lines of the text. A block's content and the text between
// blocks are contiguous slices of the input, so nothing is copied until a segment is made; the
// key lines of a block are read only when its closing line is seen. Offsets count bytes, and
// whitespace is the Unicode White_Space set. The record form used by the language bindings is in
// parsing/vision_json.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/result.h"

namespace lumira::parsing {

// Corners of an element's box as written; no relation between them is required.
struct VisionBBox {
  std::int32_t top_left_x = 0;
  std::int32_t top_left_y = 0;
  std::int32_t bottom_right_x = 0;
  std::int32_t bottom_right_y = 0;

  bool operator==(const VisionBBox&) const = default;
};

// One element block. `type` is empty when the block gave none; a present optional string may be
// empty ("description:" with nothing after it).
struct VisionElement {
  std::string type;
  std::optional<VisionBBox> bbox;
  std::optional<std::string> description;
  std::optional<std::string> title;
  std::optional<std::string> html;

  bool operator==(const VisionElement&) const = default;
};

// A text segment or an element segment.
struct VisionSegment {
  // The numeric values are the C interface's segment kinds.
  enum class Kind : std::int32_t { Text = 0, Element = 1 };

  std::variant<std::string, VisionElement> value;

  static VisionSegment text_segment(std::string text) { return {std::move(text)}; }
  static VisionSegment element_segment(VisionElement element) { return {std::move(element)}; }

  Kind kind() const { return value.index() == 0 ? Kind::Text : Kind::Element; }
  bool is_text() const { return value.index() == 0; }
  // REQUIRES: kind() == Kind::Text.
  const std::string& text() const { return std::get<std::string>(value); }
  // REQUIRES: kind() == Kind::Element.
  const VisionElement& element() const { return std::get<VisionElement>(value); }

  bool operator==(const VisionSegment&) const = default;
};

// The segments of one generation, in text order.
struct VisionGeneration {
  std::vector<VisionSegment> segments;

  bool operator==(const VisionGeneration&) const = default;
};

// Why a generation could not be parsed. Each kind's message is its fixed prefix followed by its
// argument: the byte offset in decimal, or the trimmed bbox value.
#define LUMIRA_VISION_PARSE_ERRORS(X)                                   \
  X(Unclosed, "unclosed [visual_element] starting at byte offset ") \
  X(InvalidBbox, "invalid bbox value: ")

struct VisionParseError {
  enum class Kind : std::uint8_t {
#define LUMIRA_VISION_KIND(name, prefix) name,
    LUMIRA_VISION_PARSE_ERRORS(LUMIRA_VISION_KIND)
#undef LUMIRA_VISION_KIND
  };

  Kind kind = Kind::Unclosed;
  // Unclosed: byte offset of the line that opened the block that was never closed.
  std::size_t offset = 0;
  // InvalidBbox: the bbox value, trimmed at both ends.
  std::string value;

  static VisionParseError unclosed(std::size_t offset) { return {Kind::Unclosed, offset, {}}; }
  static VisionParseError invalid_bbox(std::string value) {
    return {Kind::InvalidBbox, 0, std::move(value)};
  }

  // The display text both language bindings report unchanged, e.g.
  // "unclosed [visual_element] starting at byte offset 6" or "invalid bbox value: 1,2,3".
  std::string message() const;

  bool operator==(const VisionParseError&) const = default;
};

// Parses one complete generation. Fails with the first error met: an invalid bbox in a block
// (reported even when a later block is unclosed), else a block still open at the end of the text.
// Any bytes are accepted; for valid UTF-8 input every string of the result is valid UTF-8.
Result<VisionGeneration, VisionParseError> parse_vision_generation(std::string_view text);

// Removes carriage returns and line feeds (nothing else) from both ends of `text` and appends
// the rest as a text segment unless it is empty.
void push_text_segment(std::vector<VisionSegment>& segments, std::string_view text);

// Reads a bbox value: four comma-separated 32-bit signed integers (optional sign, ASCII digits,
// leading zeros allowed), each piece trimmed, empty pieces skipped. On failure the error carries
// the value trimmed at both ends.
Result<VisionBBox, VisionParseError> parse_bbox(std::string_view value);

}  // namespace lumira::parsing
