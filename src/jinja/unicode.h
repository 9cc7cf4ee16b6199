// UTF-8 helpers of the engine: decoding, code-point counting and slicing, whitespace and case.
//
// Case mapping follows what Jinja's `lower` and `upper` do (Python's str.lower and str.upper):
// utf8proc's simple mappings, the unconditional multi-character expansions of upper-casing
// ("ß" -> "SS"), "İ" -> "i̇" when lower-casing, and the final form of capital sigma at the end of
// a word. Bytes that are not valid UTF-8 are treated as one character each and copied unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace lumira::jinja::unicode {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the character at `text[pos]` and advances `pos` past it. Returns kInvalid for a byte that
// does not start a valid sequence (and advances by one byte).
inline char32_t decode(std::string_view text, std::size_t& pos) {
  const text::utf8::Sequence s = text::utf8::decode(text, pos);
  if (!s.valid) {
    ++pos;
    return kInvalid;
  }
  pos += s.length;
  return s.code_point;
}
inline void append_utf8(char32_t c, std::string& out) { text::utf8::append(c, out); }

// Returns true iff `c` is white space by Python's str.isspace.
bool is_space(char32_t c);
// Returns `text` without its leading / trailing white space (Python's str.rstrip, lstrip).
std::string_view rstrip(std::string_view text);
std::string_view lstrip(std::string_view text);
// Returns true iff `text` is non-empty and made of white space only.
bool all_space(std::string_view text);

// Append the case mapping of `text` to `out` while `out` stays within `max_bytes`: each returns
// false as soon as it would pass them (a mapping can make a text up to three times longer).
bool to_lower(std::string_view text, std::string& out, std::size_t max_bytes);
bool to_upper(std::string_view text, std::string& out, std::size_t max_bytes);

}  // namespace lumira::jinja::unicode
