// The vision-generation parser: lines, block markers, key lines and bbox values.
//
// Lines end after each line feed. A block's content is every line between its opening and
// closing marker lines, which is one contiguous slice of the input; the text between blocks is
// another. Both are kept as views and only read (key lines) or copied (text segments) when the
// block closes or the next block opens, so the pass is linear in the input size.
#include "parsing/vision.h"

#include <array>
#include <cstring>

#include "parsing/text.h"

namespace lumira::parsing {
namespace {

constexpr std::string_view kOpenMarker = "[visual_element]";
constexpr std::string_view kCloseMarker = "[/visual_element]";

std::string_view trim_start(std::string_view s) { return s.substr(leading_white_space(s)); }

// Splits `text` into lines, each keeping its line feed; a last line without one is a line too.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  std::size_t offset() const { return pos_; }
  // REQUIRES: !done(). Returns the next line and moves past it.
  std::string_view next() {
    const char* start = text_.data() + pos_;
    const void* lf = std::memchr(start, '\n', text_.size() - pos_);
    const std::size_t len =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : text_.size() - pos_;
    pos_ += len;
    return {start, len};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The keys of an element block, in the order of the element's fields.
enum Field : std::size_t { kType, kBbox, kDescription, kTitle, kHtml, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldKeys = {"type", "bbox", "description",
                                                                  "title", "html"};

std::optional<Field> field_of_key(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldKeys[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// Removes one "\n" and then one "\r" directly before it.
std::string_view strip_line_ending(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

std::optional<std::string> trimmed_copy(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string(trim_white_space(*value));
}

// Reads the key lines of one block's content into an element.
Result<VisionElement, VisionParseError> element_from_content(std::string_view content) {
  std::array<std::optional<std::string>, kFieldCount> stored;
  std::optional<Field> open;
  std::string open_value;

  for (LineCursor lines(content); !lines.done();) {
    const std::string_view line = strip_line_ending(lines.next());
    const std::string_view s = trim_start(line);
    const std::size_t colon = s.find(':');
    const std::optional<Field> field =
        (colon != std::string_view::npos && colon > 0) ? field_of_key(s.substr(0, colon)) : std::nullopt;
    if (field) {
      if (open) stored[*open] = std::move(open_value);
      open = field;
      open_value.assign(trim_start(s.substr(colon + 1)));
    } else if (open) {
      open_value += '\n';
      open_value += line;
    }
    // A line before the first key line belongs to no field and is dropped.
  }
  if (open) stored[*open] = std::move(open_value);

  VisionElement element;
  if (stored[kType]) element.type = std::string(trim_white_space(*stored[kType]));
  if (stored[kBbox]) {
    auto bbox = parse_bbox(*stored[kBbox]);
    if (!bbox) return Err{std::move(bbox).error()};
    element.bbox = bbox.value();
  }
  element.description = trimmed_copy(stored[kDescription]);
  element.title = trimmed_copy(stored[kTitle]);
  element.html = trimmed_copy(stored[kHtml]);
  return element;
}

// Reads one trimmed, non-empty bbox piece as a 32-bit signed integer.
std::optional<std::int32_t> parse_corner(std::string_view piece) {
  bool negative = false;
  if (piece.front() == '+' || piece.front() == '-') {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  // One past the largest magnitude allowed; leading zeros keep the magnitude at 0.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  std::uint64_t magnitude = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  if (magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

}  // namespace

std::string VisionParseError::message() const {
  std::string_view prefix;
  switch (kind) {
#define LUMIRA_VISION_PREFIX(name, text) \
  case Kind::name:                       \
    prefix = text;                       \
    break;
    LUMIRA_VISION_PARSE_ERRORS(LUMIRA_VISION_PREFIX)
#undef LUMIRA_VISION_PREFIX
  }
  std::string out(prefix);
  out += kind == Kind::Unclosed ? std::to_string(offset) : value;
  return out;
}

void push_text_segment(std::vector<VisionSegment>& segments, std::string_view text) {
  const std::size_t first = text.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return;
  const std::size_t last = text.find_last_not_of("\r\n");
  segments.push_back(VisionSegment::text_segment(std::string(text.substr(first, last - first + 1))));
}

Result<VisionBBox, VisionParseError> parse_bbox(std::string_view value) {
  const std::string_view t = trim_white_space(value);
  std::array<std::int32_t, 4> corners{};
  std::size_t count = 0;
  for (std::size_t start = 0; start <= t.size();) {
    const std::size_t comma = std::min(t.find(',', start), t.size());
    const std::string_view piece = trim_white_space(t.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    std::optional<std::int32_t> corner;
    if (count < corners.size()) corner = parse_corner(piece);
    if (!corner) return Err{VisionParseError::invalid_bbox(std::string(t))};
    corners[count++] = *corner;
  }
  if (count != corners.size()) return Err{VisionParseError::invalid_bbox(std::string(t))};
  return VisionBBox{corners[0], corners[1], corners[2], corners[3]};
}

Result<VisionGeneration, VisionParseError> parse_vision_generation(std::string_view text) {
  VisionGeneration generation;
  // Start of the text not yet in a segment, and of the open block's content and opening line.
  std::size_t pending_start = 0;
  std::optional<std::size_t> block_start;
  std::size_t content_start = 0;

  for (LineCursor lines(text); !lines.done();) {
    const std::size_t offset = lines.offset();
    const std::string_view marker = trim_white_space(lines.next());
    if (block_start) {
      if (marker != kCloseMarker) continue;  // content, taken as a slice at the close
      auto element = element_from_content(text.substr(content_start, offset - content_start));
      if (!element) return Err{std::move(element).error()};
      generation.segments.push_back(VisionSegment::element_segment(std::move(element).value()));
      block_start.reset();
      pending_start = lines.offset();
    } else if (marker == kOpenMarker) {
      push_text_segment(generation.segments, text.substr(pending_start, offset - pending_start));
      block_start = offset;
      content_start = lines.offset();
    }
    // Any other line outside a block, stray closing markers included, stays in the pending text.
  }
  if (block_start) return Err{VisionParseError::unclosed(*block_start)};
  push_text_segment(generation.segments, text.substr(pending_start));
  return generation;
}

}  // namespace lumira::parsing
