// UTF-8 primitives shared by every layer: decoding one sequence, encoding a code point, the
// length of the valid prefix of a text and lossy repair.
//
// Decoding follows the well-formed byte ranges of Unicode's UTF-8 table: a lead byte fixes the
// number of continuation bytes and the range of the second byte, which shuts out overlong forms,
// surrogates and values above U+10FFFF. A sequence that stops matching ends a maximal invalid
// subpart there (the longest prefix of a well-formed sequence, or one byte that starts none), the
// unit that lossy repair replaces with one U+FFFD: F0 9F 98 is one U+FFFD, FF FE are two. All
// functions take any bytes and never fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumira::text::utf8 {

// U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Returns true iff `byte` is a UTF-8 continuation byte (10xxxxxx).
constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// What a lead byte announces: how many continuation bytes follow (0 for a byte that starts no
// multi-byte sequence) and the range of the next one.
struct Lead {
  unsigned char continuation = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};
constexpr Lead lead(unsigned char byte) {
  Lead l;
  if (byte >= 0xC2 && byte <= 0xDF) {
    l.continuation = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    l.continuation = 2;
    if (byte == 0xE0) l.lo = 0xA0;  // overlong below
    if (byte == 0xED) l.hi = 0x9F;  // surrogates above
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    l.continuation = 3;
    if (byte == 0xF0) l.lo = 0x90;  // overlong below
    if (byte == 0xF4) l.hi = 0x8F;  // above U+10FFFF
  }
  return l;
}

// One sequence read at a position: its byte length and, when valid, its code point. For an invalid
// sequence `length` is that of its maximal invalid subpart (1 to 3 bytes).
struct Sequence {
  std::size_t length = 1;
  char32_t code_point = 0;
  bool valid = false;
};

// Reads the sequence that starts at byte `i` of `text`. REQUIRES: i < text.size().
// Inline: the filter, the JSON reader and the template engines call it per character.
inline Sequence decode(std::string_view text, std::size_t i) {
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {1, b0, true};
  const Lead l = lead(b0);
  if (l.continuation == 0) return {1, 0, false};
  // The lead byte keeps 5, 4 or 3 value bits.
  char32_t cp = b0 & (0x3F >> l.continuation);
  unsigned char lo = l.lo, hi = l.hi;
  std::size_t k = 1;
  for (; k <= l.continuation; ++k) {
    if (i + k >= text.size()) return {k, 0, false};
    const unsigned char b = static_cast<unsigned char>(text[i + k]);
    if (b < lo || b > hi) return {k, 0, false};
    lo = 0x80, hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {k, cp, true};
}

// Appends the UTF-8 encoding of `cp` to `out`. REQUIRES: cp <= 0x10FFFF.
inline void append(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns the length of the longest prefix of `text` that is valid UTF-8 (it ends on a character
// boundary); equal to text.size() iff the whole text is valid.
std::size_t valid_prefix(std::string_view text);

// Appends `text` to `out` with each maximal invalid subpart replaced by U+FFFD.
void append_lossy(std::string_view text, std::string& out);

// `text` with each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace lumira::text::utf8
