// Text helpers of output parsing: the Unicode White_Space set, and UTF-8 decoding, checks, repair
// and counting.
//
// The filter, the tool-call parsers and the vision parser all trim and test white space through
// these, so it means one thing everywhere: the Unicode White_Space property (space, tab, line feed,
// no-break space, the typographic spaces, ...), not only ASCII blanks. Bytes that do not form a
// valid UTF-8 character are never white space. All functions take any bytes and never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace lumira::parsing {

// The UTF-8 primitives under the names the parsers use (see text/utf8.h).
constexpr bool is_utf8_continuation(unsigned char byte) { return text::utf8::is_continuation(byte); }
using Utf8Sequence = text::utf8::Sequence;
// Reads the sequence that starts at byte `i` of `text`. REQUIRES: i < text.size().
inline Utf8Sequence decode_utf8(std::string_view text, std::size_t i) { return text::utf8::decode(text, i); }

// Byte length of the character that starts at `i`: its first byte and the continuation bytes that
// follow it, whether or not they form a valid sequence. REQUIRES: i < text.size().
std::size_t char_length_at(std::string_view text, std::size_t i);

// Returns true iff `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

namespace text_detail {
constexpr bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
// The white-space tests of a text that starts / ends with a byte above 0x7F.
std::size_t non_ascii_white_space_at_front(std::string_view text);
std::size_t non_ascii_white_space_at_back(std::string_view text);
}  // namespace text_detail

// The trims below run on every line of a vision text and every write of the filter, so ASCII is
// decided inline and only other bytes are decoded.

// Byte length of the white-space character at the start / at the end of `text`, or 0 when there is
// none there.
inline std::size_t white_space_at_front(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text.front());
  if (first < 0x80) return text_detail::is_ascii_white_space(first) ? 1 : 0;
  return text_detail::non_ascii_white_space_at_front(text);
}
inline std::size_t white_space_at_back(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return text_detail::is_ascii_white_space(last) ? 1 : 0;
  return text_detail::non_ascii_white_space_at_back(text);
}

// Byte length of the run of white space at the start / at the end of `text`.
inline std::size_t leading_white_space(std::string_view text) {
  std::size_t i = 0;
  while (const std::size_t length = white_space_at_front(text.substr(i))) i += length;
  return i;
}
inline std::size_t trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (const std::size_t length = white_space_at_back(text.substr(0, end))) end -= length;
  return text.size() - end;
}

// `text` without white space at either end.
inline std::string_view trim_white_space(std::string_view text) {
  text.remove_prefix(leading_white_space(text));
  text.remove_suffix(trailing_white_space(text));
  return text;
}

// Returns true iff `text` consists only of white space (true when empty).
bool is_white_space_only(std::string_view text);

// Returns the length of the longest prefix of `text` that is valid UTF-8 (ends on a character
// boundary); equal to text.size() iff the whole text is valid.
inline std::size_t valid_utf8_prefix(std::string_view text) { return text::utf8::valid_prefix(text); }

// `text` with each maximal invalid UTF-8 subsequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view text) { return text::utf8::lossy(text); }

// Number of Unicode scalar values in valid UTF-8 `text` (bytes that are not continuation bytes).
std::size_t count_chars(std::string_view text);

// Text that arrives in pieces, made valid UTF-8 the same way whatever the cut: the characters a
// piece completes pass on, each maximal invalid sequence as one U+FFFD (as utf8_lossy repairs a
// whole text), and an incomplete sequence at the end of a piece waits for the next piece.
class Utf8Stream {
 public:
  // Appends to `out` the characters that `piece` completes, repaired. Returns true iff an invalid
  // sequence was replaced.
  bool append(std::string_view piece, std::string& out);
  // Ends the text: an incomplete sequence still waiting is appended as U+FFFD.
  void finish(std::string& out);
  // Bytes waiting for the rest of their character (0 to 3).
  std::size_t held() const { return size_; }

 private:
  char carry_[4] = {};
  std::uint8_t size_ = 0;
};

}  // namespace lumira::parsing
