// The linear-time text search: the same positions as std::string_view's find and rfind, from every
// start, over every pattern of small alphabets (where periodic patterns and overlapping occurrences
// abound), and over the patterns that make a plain search quadratic.
#include "text/search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace lumira::text {
namespace {

void expect_same(std::string_view text, std::string_view pattern) {
  const TextSearch search(pattern);
  for (std::size_t from = 0; from <= text.size() + 1; ++from) {
    ASSERT_EQ(search.find(text, from), text.find(pattern, from))
        << "'" << pattern << "' in '" << text << "' from " << from;
  }
  ASSERT_EQ(rfind_text(text, pattern), text.rfind(pattern)) << "'" << pattern << "' in '" << text << "'";
}

TEST(TextSearch, AgreesWithAPlainSearchOnEveryShortPattern) {
  // Every pattern of up to 5 letters over {a, b} in texts built to contain them and their near misses.
  for (std::size_t length = 0; length <= 5; ++length) {
    for (unsigned bits = 0; bits < (1u << length); ++bits) {
      std::string pattern;
      for (std::size_t i = 0; i < length; ++i) pattern += (bits >> i) & 1 ? 'b' : 'a';
      for (std::string_view text : {"", "a", "ab", "aaaaaaaaaa", "abababababa", "aabaabaabaab", "babbabbaabbbaaab",
                                    "abaababaabaababaababa"}) {
        expect_same(text, pattern);
      }
    }
  }
}

TEST(TextSearch, AgreesWithAPlainSearchOnRandomTexts) {
  std::mt19937 random(29);
  for (int round = 0; round < 3000; ++round) {
    const char alphabet = static_cast<char>('a' + 1 + round % 3);
    auto make = [&](std::size_t size) {
      std::string s;
      for (std::size_t i = 0; i < size; ++i) s += static_cast<char>('a' + random() % (alphabet - 'a' + 1));
      return s;
    };
    const std::string text = make(random() % 40);
    // Half of the patterns are taken from the text, so that most searches find something.
    std::string pattern = make(1 + random() % 8);
    if (round % 2 == 0 && !text.empty()) {
      const std::size_t start = random() % text.size();
      pattern = text.substr(start, 1 + random() % (text.size() - start));
    }
    expect_same(text, pattern);
  }
}

TEST(TextSearch, FindsEveryNonOverlappingOccurrence) {
  const std::string text = "aaaaaaaa";
  const TextSearch search("aa");
  std::string positions;
  for (std::size_t at = search.find(text); at != TextSearch::npos; at = search.find(text, at + 2)) {
    positions += std::to_string(at);
  }
  EXPECT_EQ(positions, "0246");
}

TEST(TextSearch, FindsWhatAQuadraticSearchWouldBeSlowOn) {
  // A long run of one byte, searched for a pattern that matches it up to its last byte.
  const std::string text = std::string(1 << 20, 'a') + "b" + std::string(1000, 'a');
  const std::string pattern = std::string(1 << 12, 'a') + "b";
  EXPECT_EQ(TextSearch(pattern).find(text), (std::size_t{1} << 20) - (std::size_t{1} << 12));
  EXPECT_EQ(rfind_text(text, pattern), (std::size_t{1} << 20) - (std::size_t{1} << 12));
  EXPECT_EQ(TextSearch(pattern + "a").find(text, 1), (std::size_t{1} << 20) - (std::size_t{1} << 12));
  EXPECT_EQ(TextSearch(pattern + "b").find(text), TextSearch::npos);
  EXPECT_EQ(rfind_text(text, "b" + pattern), TextSearch::npos);
  // Bytes above 0x7F order after the ASCII ones.
  EXPECT_EQ(TextSearch("\xC3\xA9t\xC3\xA9").find("\xC3\xA9t\xC3\xA8 \xC3\xA9t\xC3\xA9"), 6u);
}

}  // namespace
}  // namespace lumira::text
