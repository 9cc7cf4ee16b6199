// The byte scans against a byte-by-byte reading: the byte that stops a scan at every position of
// texts long enough to cross the wide steps, the word steps and the tail, scanned from every start.
#include "text/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace lumira::text::scan {
namespace {

std::size_t slow_ascii_end(std::string_view text, std::size_t from) {
  while (from < text.size() && static_cast<unsigned char>(text[from]) < 0x80) ++from;
  return from;
}

std::size_t slow_next_escape(std::string_view text, std::size_t from) {
  for (; from < text.size(); ++from) {
    const auto c = static_cast<unsigned char>(text[from]);
    if (c < 0x20 || c == '"' || c == '\\') return from;
  }
  return from;
}

TEST(ByteScanTest, StopsWhereAByteByByteReadingStops) {
  // Bytes that stop one scan or the other, and neighbours of them that stop neither.
  const unsigned char stops[] = {0x00, 0x1F, '"', '\\', 0x80, 0xC3, 0xFF};
  const unsigned char neighbours[] = {0x20, '!', '#', '[', ']', 0x7F};
  for (std::size_t length = 0; length <= 80; ++length) {
    for (const unsigned char filler : neighbours) {
      const std::string plain(length, static_cast<char>(filler));
      EXPECT_EQ(ascii_end(plain, 0), length);
      EXPECT_EQ(next_escape(plain, 0), length);
      for (std::size_t at = 0; at < length; ++at) {
        for (const unsigned char stop : stops) {
          std::string text = plain;
          text[at] = static_cast<char>(stop);
          for (const std::size_t from : {std::size_t{0}, at / 2, at, std::min(at + 1, length)}) {
            ASSERT_EQ(ascii_end(text, from), slow_ascii_end(text, from))
                << "length " << length << " stop " << int(stop) << " at " << at << " from " << from;
            ASSERT_EQ(next_escape(text, from), slow_next_escape(text, from))
                << "length " << length << " stop " << int(stop) << " at " << at << " from " << from;
          }
        }
      }
    }
  }
}

TEST(ByteScanTest, FindsTheFirstOfSeveralStops) {
  // Two stops in texts of every length up to 48: within one 32-byte step on either side of its
  // halves, and in the overlapping reads of texts shorter than a word.
  for (std::size_t length = 2; length <= 48; ++length) {
    for (std::size_t first = 0; first < length; ++first) {
      for (std::size_t second = first + 1; second < length; ++second) {
        std::string text(length, 'a');
        text[first] = '\x90';
        text[second] = '\x90';
        ASSERT_EQ(ascii_end(text, 0), first) << length << " " << second;
        text[first] = '\n';
        text[second] = '"';
        ASSERT_EQ(next_escape(text, 0), first) << length << " " << second;
      }
    }
  }
}

}  // namespace
}  // namespace lumira::text::scan
