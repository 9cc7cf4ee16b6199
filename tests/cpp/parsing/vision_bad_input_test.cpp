// Vision-generation parser on large and hostile input: a 50 MB generation with 100,000 blocks
// and CRLF endings (whole, and with a bad bbox in its last block before a trailing unclosed one),
// and a fixed sweep of every prefix of a small generation with mixed endings and odd bytes.
#include <gtest/gtest.h>

#include <string>

#include "parsing/vision.h"

namespace lumira::parsing {
namespace {

using namespace std::string_literals;

constexpr std::size_t kBlocks = 100'000;
constexpr int kRows = 9;  // html rows per block, for a ~50 MB text

// One text paragraph and one block with a multi-line html value; about 500 bytes.
std::string unit(std::size_t i) {
  std::string out = "Paragraph " + std::to_string(i) + " of the page, with some words in it.\r\n\r\n";
  out += "  [visual_element]\r\ntype: table\r\nbbox: " + std::to_string(i) + ", 2, 3, 4\r\ntitle: T\r\nhtml: <table>\r\n";
  for (int row = 0; row < kRows; ++row) out += "  <tr><td>cell</td><td>cell</td></tr>\r\n";
  out += "</table>\r\n[/visual_element]\u00A0\r\n";
  return out;
}

std::string big_generation() {
  const std::string sample = unit(0);
  std::string text;
  text.reserve(kBlocks * (sample.size() + 8) + 64);
  for (std::size_t i = 0; i < kBlocks; ++i) text += unit(i);
  text += "The end.";
  return text;
}

TEST(VisionBadInput, FiftyMegabytesOfBlocks) {
  std::string text = big_generation();
  ASSERT_GT(text.size(), 50'000'000u);

  {
    auto result = parse_vision_generation(text);
    ASSERT_TRUE(result) << result.error().message();
    const auto& segments = result.value().segments;
    ASSERT_EQ(segments.size(), 2 * kBlocks + 1);
    EXPECT_EQ(segments[0].text(), "Paragraph 0 of the page, with some words in it.");
    const VisionElement& last = segments[2 * kBlocks - 1].element();
    EXPECT_EQ(last.type, "table");
    EXPECT_EQ(last.bbox, (VisionBBox{static_cast<std::int32_t>(kBlocks - 1), 2, 3, 4}));
    EXPECT_EQ(last.title, "T");
    ASSERT_TRUE(last.html);
    std::string html = "<table>";
    for (int row = 0; row < kRows; ++row) html += "\n  <tr><td>cell</td><td>cell</td></tr>";
    EXPECT_EQ(last.html, html + "\n</table>");
    EXPECT_EQ(segments.back().text(), "The end.");
  }

  // A bad bbox in the last block is reported even though an unclosed block follows it.
  text += "\n\u3000[visual_element]\r\ntype: x\r\n";
  const std::size_t bbox = text.rfind("bbox: 99999");
  ASSERT_NE(bbox, std::string::npos);
  text.replace(bbox, 11, "bbox: 1e3,1");
  auto invalid = parse_vision_generation(text);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid bbox value: 1e3,1, 2, 3, 4");
}

// Every prefix of a generation full of awkward bytes parses or fails cleanly, and a failure is
// always one of the two errors with a sensible argument.
TEST(VisionBadInput, EveryPrefixOfHostileText) {
  const std::string text =
      "\xEF\xBB\xBFintro\r\r\n\0\x01\xFF\xC2\n"
      " \u2028[visual_element]\u00A0\r\n"
      ":\n"
      "type:\u3000fig\xE2\x80\n"
      "bbox:\u2009-0,+1,\n 2 , 3\r\n"
      "\xC2\xA0html: <b>\r\r\n  </b>\n"
      "[visual_element]\n"
      "\u205F[/visual_element]\u1680\n"
      "[/visual_element]\rtail\r\n"
      "[visual_element]\nbbox: 4,3,2\n[/visual_element]\n"s;
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string_view prefix(text.data(), n);
    auto result = parse_vision_generation(prefix);
    if (result) {
      for (const VisionSegment& segment : result.value().segments) {
        if (!segment.is_text()) continue;
        const std::string& t = segment.text();
        ASSERT_FALSE(t.empty());
        EXPECT_TRUE(t.front() != '\n' && t.front() != '\r' && t.back() != '\n' && t.back() != '\r') << n;
      }
    } else if (result.error().kind == VisionParseError::Kind::Unclosed) {
      EXPECT_LT(result.error().offset, prefix.size());
    } else {
      EXPECT_EQ(result.error().value, "4,3,2") << n;
    }
  }
  auto whole = parse_vision_generation(text.substr(0, text.rfind("[visual_element]")));
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole.value().segments.size(), 3u);
  const VisionElement& element = whole.value().segments[1].element();
  EXPECT_EQ(element.type, "fig\xE2\x80");
  EXPECT_EQ(element.bbox, (VisionBBox{0, 1, 2, 3}));
  EXPECT_EQ(element.html, "<b>\r\n  </b>\n[visual_element]");
}

}  // namespace
}  // namespace lumira::parsing
