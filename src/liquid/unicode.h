// UTF-8 text as Ruby's strings see it: characters, case mapping and whitespace.
//
// Ruby counts, slices and reverses strings by character; a byte that does not start a valid UTF-8
// sequence counts as one character of its own and is passed through unchanged. Case mapping is
// Unicode's full mapping (utf8proc's one-to-one tables plus the multi-character special cases of
// text/special_casing.h), without the language- and context-dependent rules, as in Ruby.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace lumira::liquid {

// Decodes the character at `pos` and advances `pos` past it. Returns the code point, or -1 for a
// byte that does not start a valid sequence (then `pos` advances by one byte).
// REQUIRES: pos < text.size().
inline std::int32_t next_codepoint(std::string_view text, std::size_t& pos) {
  const text::utf8::Sequence s = text::utf8::decode(text, pos);
  if (!s.valid) {
    ++pos;
    return -1;
  }
  pos += s.length;
  return static_cast<std::int32_t>(s.code_point);
}

inline void append_utf8(char32_t cp, std::string& out) { text::utf8::append(cp, out); }

// The number of characters of `text`.
std::size_t char_count(std::string_view text);
// The byte offset of character `index` of `text` (text.size() when index is the count or more).
std::size_t char_offset(std::string_view text, std::size_t index);

// The case mappings fail with LimitExceeded as soon as the mapped text grows longer than
// kMaxTextBytes (a character can map to three times its bytes).
std::string upcase(std::string_view text);
std::string downcase(std::string_view text);
// The first character in title case, the rest in lower case.
std::string capitalize(std::string_view text);

// Ruby's \s: space, \t, \n, \v, \f, \r.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// What String#strip removes: Ruby's \s and NUL.
inline bool is_strip_space(char c) { return is_space(c) || c == '\0'; }
// \w in Ruby's regular expressions: ASCII letters, digits and the underscore.
inline bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view strip(std::string_view text);
std::string_view lstrip(std::string_view text);
std::string_view rstrip(std::string_view text);
// Returns true iff `text` is empty or only Ruby \s characters.
bool is_blank_text(std::string_view text);

}  // namespace lumira::liquid
