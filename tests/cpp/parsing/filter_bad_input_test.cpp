// Bad input never crashes the filter or loses the stream: invalid UTF-8, NUL bytes, huge and empty
// pieces, unbalanced and nested mark-up, stops that overlap keys, floods of keys in one write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/filter.h"
#include "parsing/stream_harness.h"

namespace lumira::parsing {
namespace {

using testing::stream_pieces;

bool valid_utf8(const std::optional<std::string>& text) {
  return !text || valid_utf8_prefix(*text) == text->size();
}

FilterOptions answer_options() { return FilterOptions{}.vsp4().start_in_answer(); }

// An incomplete character at the end of a write waits for the next write; an invalid sequence
// becomes U+FFFD where it stands, the same however the bytes are cut.
TEST(FilterBadInput, Utf8Repair) {
  struct Row {
    const char* name;
    FilterOptions options;
    std::vector<std::string> pieces;
    std::vector<std::string> released;  // content of each write
  };
  const std::vector<Row> rows = {
      {"a character cut in two waits for its second byte", FilterOptions{}, {"a\xC3", "\xA9"}, {"a", "\xC3\xA9"}},
      {"a character cut in three", FilterOptions{}, {"abc\xE6\x97", "\xA5"}, {"abc", "\xE6\x97\xA5"}},
      {"an invalid byte is replaced at once", FilterOptions{}, {"abcd\xFF", "e"}, {"abcd\xEF\xBF\xBD", "e"}},
      {"a lone continuation byte", FilterOptions{}, {"\xA5", "xyz"}, {"\xEF\xBF\xBD", "xyz"}},
      {"a character cut short by the next write is one U+FFFD", FilterOptions{}, {"a\xE6\x97", "x"},
       {"a", "\xEF\xBF\xBDx"}},
      {"repaired inside an open citation", answer_options(), {"<qv>ab\xFF\xFE", "c</qv: 0:[0]>"},
       {"ab\xEF\xBF\xBD\xEF\xBF\xBD", "c"}},
      {"held text of a stop is repaired", FilterOptions{}.with_right_trimmed().with_inclusive_stops({"!"}),
       {"\xFFz \xE6", "!"}, {"\xEF\xBF\xBDz", " \xEF\xBF\xBD!"}},
      {"search queries are repaired", FilterOptions{}.handle_search_query(), {"Search: q\xFF\xFFq"}, {""}},
  };
  for (const auto& row : rows) {
    FilterImpl filter = new_filter(row.options);
    for (std::size_t i = 0; i < row.pieces.size(); ++i) {
      EXPECT_EQ(aggregate(filter.write_text(row.pieces[i])).content.value_or(""), row.released[i])
          << row.name << ", write " << i;
    }
  }
  FilterImpl queries = new_filter(FilterOptions{}.handle_search_query());
  EXPECT_EQ(queries.process_full_text("Search: q\xFF\xFFq").search_queries,
            (std::vector<SearchQueryDelta>{{0, "q\xEF\xBF\xBD\xEF\xBF\xBDq"}}));
  // A character still incomplete at the end of the stream is one U+FFFD.
  FilterImpl cut = new_filter(FilterOptions{});
  EXPECT_EQ(aggregate(cut.write_text("a\xF0\x9F\x98")).content, "a");
  EXPECT_EQ(cut.held_bytes(), 3u);
  EXPECT_EQ(cut.flush_partials().content, "\xEF\xBF\xBD");
}

TEST(FilterBadInput, NulBytesAreText) {
  const std::string text("a\0b<qv>\0</qv: 0:[0]>", 20);
  const auto result = stream_pieces(answer_options(), testing::split_chars(text));
  EXPECT_EQ(result.content, std::string("a\0b\0", 4));
  ASSERT_EQ(result.citations.size(), 1u);
  EXPECT_EQ(result.citations[0].text, std::string("\0", 1));
}

TEST(FilterBadInput, HugeAndEmptyPieces) {
  const std::string mega(1 << 20, 'x');
  EXPECT_EQ(stream_pieces(answer_options(), {mega}).content->size(), mega.size());
  const auto cited = stream_pieces(answer_options(), {"<qv>", mega, mega, "</qv: 0:[0]>"});
  ASSERT_EQ(cited.citations.size(), 1u);
  EXPECT_EQ(cited.citations[0].end_index, 2 * mega.size());
  EXPECT_EQ(stream_pieces(FilterOptions{}.with_right_trimmed().with_exclusive_stops({"!"}), {mega, " ", "!"}).content->size(),
            mega.size());

  FilterImpl filter = new_filter(answer_options());
  EXPECT_TRUE(filter.write_text("").empty());
  EXPECT_EQ(aggregate(filter.write_text("a")).content, "a");
  EXPECT_TRUE(filter.write_text("").empty());
  EXPECT_EQ(stream_pieces(FilterOptions{}.vsp4(), {"", "<|START_RESPONSE|>", "", "x", ""}).content, "x");
}

TEST(FilterBadInput, MalformedMarkupInEveryCut) {
  const std::vector<std::string> texts = {
      "<qv><qv>a</qv: 0:[0]></qv: 0:[1]>",
      "</qv: 0:[1]></qv: 0:[1]> x",
      "<qv: <qv: >> </qv: </qv: >>",
      "<qv>open <qv>and open",
      ">>>> <<<< <qv<qv<qv",
      "<qv>a</qv: 0:[1]]]]]>",
      "<qv>a</qv: :::,,,[[[>",
      "<|START_THINKING|><qv>x<|END_THINKING|></qv: 0:[0]>",
      "<|START_RESPONSE|><|START_RESPONSE|><|END_RESPONSE|><|END_RESPONSE|><|",
  };
  const std::vector<FilterOptions> option_sets = {answer_options(), FilterOptions{}.vsp3(),
                                                  answer_options().with_stream_non_grounded_answer()};
  for (const auto& options : option_sets) {
    for (const auto& text : texts) {
      for (const auto& run : testing::stream_all_ways(options, text, 3)) {
        EXPECT_TRUE(valid_utf8(run.result.content)) << text << ", " << run.name;
        for (const auto& citation : run.result.citations) EXPECT_LE(citation.start_index, citation.end_index) << text;
      }
    }
  }
  // Nested opening tags: the first one opens, the inner one is cited text.
  EXPECT_EQ(stream_pieces(answer_options(), {texts[0]}).citations[0].text, "<qv>a");
}

TEST(FilterBadInput, StopsOverlappingKeys) {
  // A stop inside a key: the key starts first and wins, however the text is cut (the stop is
  // decided only once the key can no longer complete).
  const auto inner = answer_options().with_exclusive_stops({"END"});
  EXPECT_EQ(stream_pieces(inner, {"a<|END_RESPONSE|>b"}).content, "a");
  EXPECT_EQ(stream_pieces(inner, testing::split_chars("a<|END_RESPONSE|>b")).content, "a");
  EXPECT_EQ(stream_pieces(inner, {"a<|ENDING b"}).content, "a<|");
  // A stop that is a prefix of a key at the same position: the longer key wins.
  for (const auto& pieces : {testing::split_whole("a<|END_RESPONSE|>b<|START_RESPONSE|>c"),
                             testing::split_bytes("a<|END_RESPONSE|>b<|START_RESPONSE|>c")}) {
    EXPECT_EQ(stream_pieces(answer_options().with_exclusive_stops({"<|END"}), pieces).content, "ac");  // not stopped
  }
  EXPECT_EQ(stream_pieces(answer_options().with_exclusive_stops({"<|END"}), testing::split_bytes("a<|END_b")).content,
            "a");
  // A stop equal to a key turns it into a stop; an empty stop is ignored.
  const auto equal = answer_options().with_exclusive_stops({"<|END_RESPONSE|>", ""});
  FilterImpl filter = new_filter(equal);
  EXPECT_EQ(aggregate(filter.write_text("ab<|END_RESPONSE|>c")).content, "ab");
  EXPECT_TRUE(filter.write_text("<|START_RESPONSE|>d").empty());  // stopped
}

TEST(FilterBadInput, AMillionKeysInOneWrite) {
  std::string text;
  constexpr std::size_t kCount = 1'000'000;
  for (std::size_t i = 0; i < kCount; ++i) text += "<|END_TEXT|>x<|START_TEXT|>y";
  FilterImpl filter = new_filter(answer_options());
  const auto result = aggregate(filter.write_text(text));
  EXPECT_EQ(result.content, std::string(kCount, 'y'));
}

TEST(FilterBadInput, WhiteSpaceFloodStaysHeld) {
  // Right trimming holds white space until text follows; a long run is not lost or duplicated.
  FilterImpl filter = new_filter(FilterOptions{}.with_right_trimmed());
  for (int i = 0; i < 100000; ++i) EXPECT_TRUE(filter.write_text(i % 2 ? " " : "\u3000").empty());
  EXPECT_EQ(filter.held_bytes(), 50000u * 4);
  const auto text = aggregate(filter.write_text("x")).content;
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 50000u * 4 + 1);
}


}  // namespace
}  // namespace lumira::parsing
