// The two byte scans that every long text goes through: the end of a run of ASCII (the UTF-8 walks,
// the prompt's Python str) and the next byte that a JSON string escapes (the JSON writer). Both go
// 32 bytes a step with SSE2 where the target has it (every x86-64), eight bytes a step in a word
// elsewhere. Against word loops alone, per render of the caller-template request of
// bench/python_render.py (a 7.4 KB prompt with 40 characters beyond ASCII, tojson of 3 schemas and
// 2 documents): the prompt's str 17.7 k -> 13.2 k instructions, tojson's strings 13.7 k -> 10.2 k.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumira::text::scan {

// Word helpers, for scans that count or mark bytes eight at a time.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of each byte of `x` that is zero, and of no other.
inline std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & kLows) + kLows) | x | kLows);
}

namespace detail {

// The index of the first byte of a word read from memory that `mask` marks by its high bit.
inline std::size_t first_marked(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
  return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

// The bytes of `x` that a JSON string escapes (quotation mark, backslash, control character), each
// marked by its high bit.
inline std::uint64_t escaped_bytes(std::uint64_t x) {
  return zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) | zero_bytes(x & (kOnes * 0xE0));
}

#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i escaped16(__m128i x) {
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  return _mm_or_si128(control, _mm_or_si128(quote, backslash));
}

inline unsigned mask32(__m128i low, __m128i high) {
  return static_cast<unsigned>(_mm_movemask_epi8(low)) | (static_cast<unsigned>(_mm_movemask_epi8(high)) << 16);
}
#endif

// The bytes that stop a scan, marked in 16 bytes (each marked byte all ones), in a word read from
// memory (each marked byte's high bit) and one at a time.
struct HighBytes {
#if defined(__SSE2__)
  static __m128i wide(__m128i x) { return x; }  // movemask reads the high bits
#endif
  static std::uint64_t word(std::uint64_t x) { return x & kHighs; }
  static bool byte(unsigned char c) { return c >= 0x80; }
};

struct EscapedBytes {
#if defined(__SSE2__)
  static __m128i wide(__m128i x) { return escaped16(x); }
#endif
  static std::uint64_t word(std::uint64_t x) { return escaped_bytes(x); }
  static bool byte(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
};

// The position of the first byte at or after `from` that `Marks` marks, or text.size().
template <class Marks>
std::size_t first_marked_at(std::string_view text, std::size_t from) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; n - i >= 32; i += 32) {
    const __m128i low = Marks::wide(load16(p + i));
    const __m128i high = Marks::wide(load16(p + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask32(low, high)));
    }
  }
#endif
  for (; n - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (const std::uint64_t mask = Marks::word(word)) return i + first_marked(mask);
  }
  // The last few bytes: the text's last eight read as one word, its bytes already seen masked out.
  // In a text shorter than a word, two overlapping halves of a word (four to seven bytes left) or
  // the first, middle and last byte (one to three) make the word: most JSON keys are that short,
  // and a byte at a time took a third of tojson's time on them. Copying the bytes into a word
  // padded with spaces instead stalls the read of the word behind the bytes' stores (46% of the
  // escape scan's time in tojson).
  if (i == n) return n;
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + n - 8, 8);
      const std::uint64_t unseen = ~std::uint64_t{0} << (8 * (8 - (n - i)));
      if (const std::uint64_t mask = Marks::word(word) & unseen) return n - 8 + first_marked(mask);
      return n;
    }
    const std::size_t left = n - i;
    if (left >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, p + i, 4);
      std::memcpy(&tail, p + n - 4, 4);
      const std::uint64_t mask = Marks::word(head | (std::uint64_t{tail} << 32));
      if (mask == 0) return n;
      const std::size_t k = first_marked(mask);
      return k < 4 ? i + k : n - 8 + k;
    }
    // Unread bytes are 'a', which no scan stops at.
    const std::size_t middle = i + left / 2;
    const std::uint64_t word = 0x6161616161000000ULL | static_cast<unsigned char>(p[i]) |
                               std::uint64_t{static_cast<unsigned char>(p[middle])} << 8 |
                               std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    const std::uint64_t mask = Marks::word(word);
    if (mask == 0) return n;
    const std::size_t k = first_marked(mask);
    return k == 0 ? i : k == 1 ? middle : n - 1;
  }
  for (; i < n; ++i) {
    if (Marks::byte(static_cast<unsigned char>(p[i]))) return i;
  }
  return n;
}

}  // namespace detail

// The position of the first byte at or after `from` that is not ASCII, or text.size().
// REQUIRES: from <= text.size().
inline std::size_t ascii_end(std::string_view text, std::size_t from) {
  return detail::first_marked_at<detail::HighBytes>(text, from);
}

// The position of the first byte at or after `from` that a JSON string escapes (a quotation mark, a
// backslash or a control character), or text.size(). REQUIRES: from <= text.size().
inline std::size_t next_escape(std::string_view text, std::size_t from) {
  return detail::first_marked_at<detail::EscapedBytes>(text, from);
}

}  // namespace lumira::text::scan
