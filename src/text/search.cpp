// The two-way search (see text_search.h), after Crochemore and Perrin, "Two-way string-matching"
// (J. ACM 38, 1991): the pattern x is cut into x[0, l] and x[l + 1, m) at a critical
// factorization, found as the longer of the maximal suffixes under the byte order and its reverse.
// At each position of the text the right part is compared from the left, then the left part from
// the right; a mismatch in the right part shifts past the bytes matched so far, a mismatch in the
// left part (or a match) shifts by the period of the pattern. When the left part repeats with that
// period, the part of it already matched is remembered across the shift. The same search runs
// backwards over both texts for the last occurrence.
#include "text/search.h"

#include <algorithm>
#include <cstring>

namespace lumira::text {
namespace {

// The bytes of a text, read from the front or from the back.
template <bool kBackward>
struct Bytes {
  const unsigned char* data;
  std::ptrdiff_t size;

  explicit Bytes(std::string_view text)
      : data(reinterpret_cast<const unsigned char*>(text.data())), size(static_cast<std::ptrdiff_t>(text.size())) {}
  unsigned char operator[](std::ptrdiff_t i) const { return kBackward ? data[size - 1 - i] : data[i]; }
};

struct Factorization {
  std::ptrdiff_t critical = -1;
  std::ptrdiff_t period = 1;
  bool periodic = false;
};

// Returns the start minus one of the maximal suffix of x under the byte order (reversed when
// `reversed_order`), and sets `period` to the period of that suffix.
template <class Text>
std::ptrdiff_t maximal_suffix(const Text& x, bool reversed_order, std::ptrdiff_t& period) {
  std::ptrdiff_t suffix = -1;
  std::ptrdiff_t j = 0;
  std::ptrdiff_t k = 1;
  period = 1;
  while (j + k < x.size) {
    const unsigned char a = x[j + k];
    const unsigned char b = x[suffix + k];
    if (reversed_order ? a > b : a < b) {
      j += k;
      k = 1;
      period = j - suffix;
    } else if (a == b) {
      if (k != period) {
        ++k;
      } else {
        j += period;
        k = 1;
      }
    } else {
      suffix = j;
      j = suffix + 1;
      k = period = 1;
    }
  }
  return suffix;
}

template <class Text>
Factorization factorize(const Text& x) {
  std::ptrdiff_t period = 1;
  std::ptrdiff_t period_reversed = 1;
  const std::ptrdiff_t suffix = maximal_suffix(x, false, period);
  const std::ptrdiff_t suffix_reversed = maximal_suffix(x, true, period_reversed);
  Factorization f;
  f.critical = suffix > suffix_reversed ? suffix : suffix_reversed;
  f.period = suffix > suffix_reversed ? period : period_reversed;
  // Does the left part repeat with the period of the right part?
  f.periodic = true;
  for (std::ptrdiff_t i = 0; i <= f.critical; ++i) {
    if (x[i] != x[i + f.period]) {
      f.periodic = false;
      break;
    }
  }
  if (!f.periodic) f.period = std::max(f.critical + 1, x.size - f.critical - 1) + 1;
  return f;
}

// The first occurrence of x in y at or after `from`, or -1. REQUIRES: 0 < x.size <= y.size.
template <bool kBackward>
std::ptrdiff_t search(const Bytes<kBackward>& x, const Factorization& f, const Bytes<kBackward>& y,
                      std::ptrdiff_t from) {
  const std::ptrdiff_t m = x.size;
  const std::ptrdiff_t last = y.size - m;  // the last possible start
  const std::ptrdiff_t l = f.critical;
  std::ptrdiff_t memory = -1;  // x[0, memory] is known to match at j (periodic patterns only)
  std::ptrdiff_t j = from;
  while (j <= last) {
    std::ptrdiff_t i = std::max(l, memory) + 1;
    if constexpr (!kBackward) {
      if (i == l + 1) {
        // Until x[i] matches, every position mismatches at once and shifts by one: skip them.
        const void* found = std::memchr(y.data + j + i, x[i], static_cast<std::size_t>(last - j + 1));
        if (found == nullptr) return -1;
        const std::ptrdiff_t next = static_cast<const unsigned char*>(found) - y.data - i;
        if (next != j) memory = -1;
        j = next;
      }
    }
    while (i < m && x[i] == y[i + j]) ++i;
    if (i < m) {
      j += i - l;
      memory = -1;
      continue;
    }
    i = l;
    while (i > memory && x[i] == y[i + j]) --i;
    if (i <= memory) return j;
    j += f.period;
    if (f.periodic) memory = m - f.period - 1;
  }
  return -1;
}

}  // namespace

TextSearch::TextSearch(std::string_view pattern) : pattern_(pattern) {
  if (pattern.size() < 2) return;
  const Factorization f = factorize(Bytes<false>(pattern));
  critical_ = f.critical;
  period_ = static_cast<std::size_t>(f.period);
  periodic_ = f.periodic;
}

std::size_t TextSearch::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return npos;
  if (pattern_.empty()) return from;
  if (pattern_.size() > text.size() - from) return npos;
  if (pattern_.size() == 1) {
    const void* found = std::memchr(text.data() + from, pattern_[0], text.size() - from);
    return found == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  }
  const Factorization f{critical_, static_cast<std::ptrdiff_t>(period_), periodic_};
  const std::ptrdiff_t found = search(Bytes<false>(pattern_), f, Bytes<false>(text), static_cast<std::ptrdiff_t>(from));
  return found < 0 ? npos : static_cast<std::size_t>(found);
}

std::size_t rfind_text(std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return TextSearch::npos;
  if (pattern.empty()) return text.size();
  const Bytes<true> x(pattern);
  const std::ptrdiff_t found = search(x, factorize(x), Bytes<true>(text), 0);
  return found < 0 ? TextSearch::npos : text.size() - static_cast<std::size_t>(found) - pattern.size();
}

}  // namespace lumira::text
