// The text helpers. The shared decoder (text/utf8.h, which refuses overlong forms, surrogates and
// values above U+10FFFF) serves the white-space tests; ASCII, the common case, is decided without
// decoding.
#include "parsing/text.h"

namespace lumira::parsing {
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

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += !is_utf8_continuation(static_cast<unsigned char>(c));
  return n;
}

namespace {

// Returns true iff the sequence `s` read at `i` is invalid only because `text` ends inside it.
bool ends_inside(std::string_view text, std::size_t i, const Utf8Sequence& s) {
  return !s.valid && i + s.length == text.size() &&
         s.length <= text::utf8::lead(static_cast<unsigned char>(text[i])).continuation;
}

}  // namespace

bool Utf8Stream::append(std::string_view piece, std::string& out) {
  bool repaired = false;
  std::size_t i = 0;
  // First the character that the last piece began.
  while (size_ > 0 && i < piece.size()) {
    carry_[size_++] = piece[i++];
    const std::string_view sequence(carry_, size_);
    const Utf8Sequence s = decode_utf8(sequence, 0);
    if (ends_inside(sequence, 0, s)) continue;
    if (s.valid) {
      out.append(sequence);
    } else {
      // The byte just taken broke the sequence: what came before it is one invalid sequence, and
      // the byte starts whatever follows.
      out.append(text::utf8::kReplacement);
      repaired = true;
      --i;
    }
    size_ = 0;
  }
  if (size_ > 0) return repaired;
  std::string_view rest = piece.substr(i);
  for (;;) {
    const std::size_t valid = valid_utf8_prefix(rest);
    out.append(rest.substr(0, valid));
    if (valid == rest.size()) return repaired;
    const Utf8Sequence s = decode_utf8(rest, valid);
    if (ends_inside(rest, valid, s)) {
      size_ = static_cast<std::uint8_t>(rest.size() - valid);
      rest.copy(carry_, size_, valid);
      return repaired;
    }
    out.append(text::utf8::kReplacement);
    repaired = true;
    rest.remove_prefix(valid + s.length);
  }
}

void Utf8Stream::finish(std::string& out) {
  if (size_ == 0) return;
  out.append(text::utf8::kReplacement);  // a prefix of a valid sequence is one invalid sequence
  size_ = 0;
}

}  // namespace lumira::parsing
