// Citation parsing: what each write releases around qv mark-up, the citations with their character
// offsets and sources, and the readers of the short and legacy lists.
#include "parsing/citations_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/filter.h"
#include "parsing/stream_harness.h"

namespace lumira::parsing {
namespace {

// Starting in the answer makes text with no leading token count as content.
FilterOptions answer_options() { return FilterOptions{}.vsp4().start_in_answer(); }

// Turning off short tags switches to the legacy form, where both tags carry the ids, as in `<qv:
// 1,2>x</qv: 1,2>`.
FilterOptions legacy_options() {
  FilterOptions options = answer_options();
  options.qv_short_tags = false;
  return options;
}

FilterCitation cite(std::size_t start, std::size_t end, std::string text, std::vector<Source> sources,
                    bool thinking = false) {
  return FilterCitation{start, end, std::move(text), std::move(sources), thinking};
}

// `pieces[i]` is written alone, and `released[i]` is the content of that one write.
struct CitationCase {
  const char* name;
  FilterOptions options;
  std::vector<std::string> pieces;
  std::vector<std::string> released;  // content of each write, in order
  std::vector<FilterCitation> citations;
};

TEST(Citations, WhatEachWriteReleases) {
  // Offsets count characters of the segment's content. "Hello " is six characters, so "world"
  // spans 6 to 11. White space at the end of a write and anything that may begin a tag, such as
  // "</" or " <", are held until the next write decides them. In legacy form the ids are split on
  // commas with nothing trimmed, so " 2" is not an id.
  const std::vector<CitationCase> cases = {
      {"one piece", answer_options(), {"Hello <qv>world</qv: 0:[1,2]>!"}, {"Hello world!"},
       {cite(6, 11, "world", {{0, {1, 2}, {}}})}},
      {"open citation streams its text", answer_options(), {"Hello <qv>wor", "ld</qv: 0:[1]>"}, {"Hello wor", "ld"},
       {cite(6, 11, "world", {{0, {1}, {}}})}},
      {"a possible closing tag is held", answer_options(), {"<qv>ab </", "b> c</qv: 0:[0]>"}, {"ab ", "</b> c"},
       {cite(0, 9, "ab </b> c", {{0, {0}, {}}})}},
      {"the text before an unfinished opening tag goes out at once", answer_options(), {"a <qv", "> b</qv: 0:[0]>"},
       {"a ", " b"}, {cite(2, 4, " b", {{0, {0}, {}}})}},
      {"two citations in one piece", answer_options(), {"<qv>a</qv: 0:[0]> and <qv>b</qv: 1:[2]>"}, {"a and b"},
       {cite(0, 1, "a", {{0, {0}, {}}}), cite(6, 7, "b", {{1, {2}, {}}})}},
      {"a closing tag outside a citation is text", answer_options(), {"a</qv: 0:[1]> b<qv>c"},
       {"a</qv: 0:[1]> bc"}, {}},
      {"character offsets, not bytes", answer_options(), {"é <qv>ü</qv: 0:[0]>"}, {"é ü"},
       {cite(2, 3, "ü", {{0, {0}, {}}})}},
      {"short mode: an opening tag with a list is plain text", answer_options(), {"x <qv: 1>y"}, {"x <qv: 1>y"}, {}},
      {"short mode: the opening tag is exactly <qv>, so a legacy citation is text", answer_options(),
       {"x <qv: 1>y</qv: 0:[2]>"}, {"x <qv: 1>y</qv: 0:[2]>"}, {}},
      {"held whole when non-grounded answers stream",
       answer_options().with_stream_non_grounded_answer(),
       {"a <qv>b", "</qv: 0:[0]>"},
       {"a ", "b"},
       {cite(2, 3, "b", {{0, {0}, {}}})}},
      {"legacy form", legacy_options(), {"<qv: 1,2>x</qv: 1,2>"}, {"x"}, {cite(0, 1, "x", {{0, {1, 2}, {}}})}},
      {"legacy ids are not trimmed", legacy_options(), {"<qv: 1, 2>x</qv: 1, 2>"}, {"x"},
       {cite(0, 1, "x", {{0, {1}, {}}})}},
      {"legacy: no valid id, no source", legacy_options(), {"<qv: a>x</qv: a,b>"}, {"x"}, {cite(0, 1, "x", {})}},
      {"legacy: open citation streams", legacy_options(), {"<qv: 1>ab", "c</qv: 1>"}, {"ab", "c"},
       {cite(0, 3, "abc", {{0, {1}, {}}})}},
      {"held white space stays inside the citation", answer_options(), {"<qv>a ", " b  ", "</qv: 0:[0]>"},
       {"a", "  b", "  "}, {cite(0, 6, "a  b  ", {{0, {0}, {}}})}},
      {"a stray '<' is text once it cannot start a tag", answer_options(), {"1 < 2 <", "b"}, {"1 < 2", " <b"}, {}},
      {"a '<' inside a list means the tag was text", answer_options(), {"<qv>a</qv: 0:[1<qv>b</qv: 0:[2]>"},
       {"a</qv: 0:[1<qv>b"}, {cite(0, 16, "a</qv: 0:[1<qv>b", {{0, {2}, {}}})}},
  };
  // Citations are collected over all writes, so the check also covers when each one is emitted.
  for (const auto& c : cases) {
    FilterImpl filter = new_filter(c.options);
    std::vector<FilterCitation> citations;
    ASSERT_EQ(c.pieces.size(), c.released.size()) << c.name;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      FilterAggregatedResult result = aggregate(filter.write_text(c.pieces[i]));
      EXPECT_EQ(result.content.value_or(""), c.released[i]) << c.name << ", write " << i;
      citations.insert(citations.end(), result.citations.begin(), result.citations.end());
    }
    EXPECT_EQ(citations, c.citations) << c.name;
  }
}

TEST(Citations, OffsetsRestartWithEachSegmentAndMarkReasoning) {
  const std::string text =
      "<|START_THINKING|>I read <qv>doc</qv: 0:[0]>.<|END_THINKING|><|START_RESPONSE|>So <qv>yes</qv: 0:[1]>.";
  const auto result = testing::stream_pieces(FilterOptions{}.vsp4(), {text});
  EXPECT_EQ(result.reasoning, "I read doc.");
  EXPECT_EQ(result.content, "So yes.");
  EXPECT_EQ(result.citations, (std::vector<FilterCitation>{cite(7, 10, "doc", {{0, {0}, {}}}, true),
                                                           cite(3, 6, "yes", {{0, {1}, {}}})}));
}

// Document 0's ids 1 and 5 map to "d1" and "" because index 5 is past its list. Document 3 has no
// entry, so its ids stay empty.
TEST(Citations, DocumentIds) {
  FilterOptions options = answer_options();
  options.document_ids = {{"d0", "d1"}};
  const auto result = testing::stream_pieces(options, {"<qv>a</qv: 0:[1,5],3:[0]>"});
  ASSERT_EQ(result.citations.size(), 1u);
  EXPECT_EQ(result.citations[0].sources,
            (std::vector<Source>{{0, {1, 5}, {"d1", ""}}, {3, {0}, {}}}));
}

// At the flush, mark-up that never completed goes out as plain text. If citations are held whole,
// that includes the opening tag with its text.
TEST(Citations, FlushReleasesUnfinishedMarkupButNotStreamedText) {
  EXPECT_EQ(testing::stream_pieces(answer_options(), {"a <qv"}).content, "a <qv");
  EXPECT_EQ(testing::stream_pieces(answer_options().with_stream_non_grounded_answer(), {"a <qv>b"}).content, "a <qv>b");
  // Streamed cited text went out already; the opening tag stays unreleased.
  EXPECT_EQ(testing::stream_pieces(answer_options(), {"a <qv>b", "c"}).content, "a bc");
  EXPECT_EQ(testing::stream_pieces(answer_options(), {"a <qv>b", "c</qv"}).content, "a bc</qv");
  // Held writes reach the flush together: what follows a completed or streamed citation is
  // released as well, as if each write had been handled at once.
  const std::vector<std::vector<std::string>> held = {
      {"a <qv>b</qv: 0:[1]> c <qv"}, {"a <qv>b", "c</qv"}, {"a <qv>b</qv: 0:[1]> c <qv>d", "e</qv: 0:[2"}};
  for (const auto& pieces : held) {
    for (const bool whole_citations : {false, true}) {
      FilterOptions options = answer_options();
      options.stream_non_grounded_answer = whole_citations;
      const auto expected = testing::stream_pieces(options, pieces);
      // A chunk size of 8 must not change what the flush finally releases.
      EXPECT_EQ(testing::stream_pieces(options.with_chunk_size(8), pieces), expected) << pieces[0];
    }
  }
}

// Each repetition adds the two characters "xy", and "y" is cited. The last citation therefore
// starts at 2 × 1,000,000 − 1, and the content is two million characters.
TEST(Citations, AMillionCitationsInOneWrite) {
  std::string text;
  constexpr std::size_t kCount = 1'000'000;
  text.reserve(kCount * 20);
  for (std::size_t i = 0; i < kCount; ++i) text += "x<qv>y</qv: 0:[1]>";
  FilterImpl filter = new_filter(answer_options());
  const auto result = aggregate(filter.write_text(text));
  ASSERT_EQ(result.citations.size(), kCount);
  EXPECT_EQ(result.citations.back().start_index, 2 * kCount - 1);
  EXPECT_EQ(result.content->size(), 2 * kCount);
}

// Surrounding white space is trimmed, including no-break and ideographic spaces. Entries that
// cannot be read are dropped, and so are ids within a list. A list that is never closed, a doubled
// colon or an index that overflows drops that source. A space after the colon gives the source
// with no ids. A leading '+' is accepted.
TEST(CitationLists, Short) {
  struct Row {
    const char* list;
    std::vector<Source> sources;
  };
  const std::vector<Row> rows = {
      {"0:[1,2],1:[0]", {{0, {1, 2}, {}}, {1, {0}, {}}}},
      {" 0:[ 1 , x ],1:[0] ", {{0, {1}, {}}, {1, {0}, {}}}},
      {"0:[1],2", {{0, {1}, {}}}},
      {"0:[1", {}},
      {"0:[]", {{0, {}, {}}}},
      {"0:1:[2]", {}},
      {"0: [1]", {{0, {}, {}}}},
      {"x:[1]", {}},
      {"+3:[+4]", {{3, {4}, {}}}},
      {"0:[[[1]", {{0, {1}, {}}}},
      {",,0:[1]", {{0, {1}, {}}}},
      {"\u00a00:[1]\u3000", {{0, {1}, {}}}},
      {"0:[1,,2]", {{0, {1, 2}, {}}}},
      {"99999999999999999999999:[1]", {}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_short_citation_list(row.list), row.sources) << row.list;
}

// `convert_string_to_int_list` skips empty, signed-negative and non-numeric items but accepts '+'.
// `parse_citation_index` accepts exactly the digits of a value up to 2^64 − 1 and rejects one
// more. It also rejects white space, a sign with nothing after it, hex and full-width digits.
TEST(CitationLists, LegacyAndIndices) {
  EXPECT_EQ(convert_string_to_int_list("1,2"), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(convert_string_to_int_list("1, 2"), (std::vector<std::size_t>{1}));
  EXPECT_EQ(convert_string_to_int_list(",,3,,+4,-5,"), (std::vector<std::size_t>{3, 4}));
  EXPECT_TRUE(convert_string_to_int_list("a,b").empty());
  EXPECT_EQ(parse_citation_index("18446744073709551615"), std::optional<std::size_t>(18446744073709551615u));
  EXPECT_EQ(parse_citation_index("18446744073709551616"), std::nullopt);
  for (const char* bad : {"", "+", "++1", " 1", "1 ", "0x1", "-1", "１"}) {
    EXPECT_EQ(parse_citation_index(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace lumira::parsing
