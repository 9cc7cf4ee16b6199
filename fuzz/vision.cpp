// Fuzz target for the vision parser: any bytes parse or fail with one of the two errors, and the
// result keeps its invariants (text segments never start or end with CR/LF, an unclosed offset
// points at an opening marker line, valid UTF-8 in gives valid UTF-8 out in the record form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "parsing/vision.h"
#include "parsing/vision_json.h"

namespace {

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumira::parsing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = parse_vision_generation(text);
  if (!result) {
    const VisionParseError& error = result.error();
    if (error.kind == VisionParseError::Kind::Unclosed) {
      check(error.offset < size && (error.offset == 0 || text[error.offset - 1] == '\n'));
      check(text.find("[visual_element]", error.offset) != std::string_view::npos);
    }
    check(!error.message().empty());
    return 0;
  }
  const bool utf8 = is_valid_utf8(text);
  auto check_string = [&](const std::optional<std::string>& s) { check(!utf8 || !s || is_valid_utf8(*s)); };
  for (const VisionSegment& segment : result.value().segments) {
    if (segment.is_text()) {
      const std::string& t = segment.text();
      check(!t.empty() && t.front() != '\n' && t.front() != '\r' && t.back() != '\n' && t.back() != '\r');
      check_string(t);
    } else {
      const VisionElement& element = segment.element();
      check_string(element.type);
      check_string(element.description);
      check_string(element.title);
      check_string(element.html);
    }
  }
  std::string out;
  lumira::json::write(to_json(result.value()), out, false);
  return 0;
}
