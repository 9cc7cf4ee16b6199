// The text helpers. One decoder (decode_utf8, following the well-formed byte ranges of Unicode's
// UTF-8 table, so overlong forms, surrogates and values above U+10FFFF are invalid) serves the
// white-space tests, the validity check and the lossy repair. ASCII, the common case, is decided
// without decoding.
#include "parsing/text.h"

namespace lumira::parsing {
Utf8Sequence decode_utf8(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, b0, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, 0, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= text.size()) return {k, 0, false};
    const unsigned char b = byte(i + k);
    if (b < lo || b > hi) return {k, 0, false};
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {k, cp, true};
}

std::size_t char_length_at(std::string_view text, std::size_t i) {
  std::size_t length = 1;
  while (i + length < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[i + length]))) ++length;
  return length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace text_detail {

std::size_t non_ascii_white_space_at_front(std::string_view text) {
  const Utf8Sequence s = decode_utf8(text, 0);
  return s.valid && is_white_space(s.code_point) ? s.length : 0;
}

std::size_t non_ascii_white_space_at_back(std::string_view text) {
  // The character that ends here starts at most three bytes earlier, at its first byte that is not
  // a continuation byte; it counts only when it ends exactly at the end.
  const std::size_t end = text.size();
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
  const Utf8Sequence s = decode_utf8(text, start);
  return s.valid && start + s.length == end && is_white_space(s.code_point) ? s.length : 0;
}

}  // namespace text_detail

bool is_white_space_only(std::string_view text) { return leading_white_space(text) == text.size(); }

std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence s = decode_utf8(text, i);
    if (!s.valid) break;
    i += s.length;
  }
  return i;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Sequence s = decode_utf8(text, i);
    if (s.valid) {
      out.append(text.substr(i, s.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += s.length;
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += !is_utf8_continuation(static_cast<unsigned char>(c));
  return n;
}

}  // namespace lumira::parsing
