// Finding one text inside another in time linear in their sizes, whatever the two are: the
// template engines search texts that a caller's template chooses (`in`, `contains`, `replace`,
// `split`), where a plain search takes time proportional to the product of the sizes.
//
// The search is Crochemore and Perrin's two-way algorithm: the pattern is cut at a critical
// factorization once (O(pattern size), no memory beyond a few integers), after which a search
// compares each byte of the text at most twice. Where the compared byte of the pattern does not
// occur, memchr skips ahead, so an ordinary search runs at memchr's speed.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumira::text {

class TextSearch {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // Prepares searches for `pattern`. REQUIRES: `pattern` outlives the searcher.
  explicit TextSearch(std::string_view pattern);

  std::string_view pattern() const { return pattern_; }

  // Returns the position of the first occurrence of the pattern in `text` that starts at or after
  // `from`, or npos. An empty pattern occurs at `from` when from <= text.size().
  // Searching from the end of each occurrence finds all non-overlapping occurrences in linear
  // time in all.
  std::size_t find(std::string_view text, std::size_t from = 0) const;

 private:
  std::string_view pattern_;
  std::ptrdiff_t critical_ = -1;  // the left part is pattern_[0, critical_ + 1)
  std::size_t period_ = 1;
  bool periodic_ = false;  // whether the left part repeats with period_ (the search remembers matches)
};

// Returns the position of the last occurrence of `pattern` in `text`, or npos; an empty pattern
// occurs at text.size(). Linear time, as TextSearch.
std::size_t rfind_text(std::string_view text, std::string_view pattern);

}  // namespace lumira::text
