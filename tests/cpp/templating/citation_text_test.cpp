// Citation tags written into texts: character positions, one tag per position, source groups.
#include "templating/citation_text.h"

#include <gtest/gtest.h>

namespace lumira::templating {
namespace {

// An opening insert: no groups and not closing, written as "<qv>".
CitationInsertInfo open_at(std::size_t position) { return {"", position, false}; }
// A closing insert whose groups string follows "</qv: ", so close_at(11, "1:[0]") writes "</qv:
// 1:[0]>".
CitationInsertInfo close_at(std::size_t position, std::string groups) { return {std::move(groups), position, true}; }

// Positions count UTF-8 characters, not bytes. "Gr\xC3\xBC\xC3\x9F" "e" is 5 characters in 7
// bytes, so position 5 is its end. A stray 0xFF counts as one character. After sorting, only the
// first insert at each position is written, and any position beyond the length is dropped.
TEST(CitationText, WritesTagsAtCharacterPositions) {
  struct Case {
    std::string_view name, text;
    std::vector<CitationInsertInfo> inserts;
    std::string_view expected;
  };
  const Case cases[] = {
      {"no inserts", "abc", {}, "abc"},
      {"one citation", "Hello world", {open_at(6), close_at(11, "1:[0]")}, "Hello <qv>world</qv: 1:[0]>"},
      {"non-ASCII text, closing at the end", "Gr\xC3\xBC\xC3\x9F" "e", {open_at(0), close_at(5, "0:[0]")},
       "<qv>Gr\xC3\xBC\xC3\x9F" "e</qv: 0:[0]>"},
      {"4-byte and 3-byte characters", "\xF0\x9F\x98\x80\xE4\xB8\xAD" "a", {open_at(1), close_at(2, "")},
       "\xF0\x9F\x98\x80<qv>\xE4\xB8\xAD</qv: >a"},
      {"adjacent citations share a position: the first insert there wins", "aaaaabbbb",
       {open_at(0), close_at(5, "g1"), open_at(5), close_at(9, "g2")}, "<qv>aaaaa</qv: g1>bbbb</qv: g2>"},
      {"equal positions keep the given order", "abc", {close_at(2, "x"), open_at(2)}, "ab</qv: x>c"},
      {"an empty span writes only its opening", "abc", {open_at(1), close_at(1, "x")}, "a<qv>bc"},
      {"inserts out of order are sorted", "abcd", {close_at(3, "x"), open_at(1)}, "a<qv>bc</qv: x>d"},
      {"closing past the end is dropped", "abc", {open_at(1), close_at(10, "x")}, "a<qv>bc"},
      {"a citation wholly past the end writes nothing", "abc", {open_at(5), close_at(6, "x")}, "abc"},
      {"position equal to the length writes at the end", "ab", {close_at(2, "x"), close_at(3, "y")}, "ab</qv: x>"},
      {"empty text", "", {open_at(0), close_at(0, "x")}, "<qv>"},
      {"a byte that starts no character counts as one", "\xFF" "a\xE4\xB8", {open_at(1), close_at(2, "x")},
       "\xFF<qv>a</qv: x>\xE4\xB8"},
  };
  // Each case is named so a failing one can be identified.
  for (const auto& c : cases) EXPECT_EQ(build_text_with_citation(c.text, c.inserts), c.expected) << c.name;
}

// Sources are merged by tool_call_index in order of first appearance. Indices are concatenated in
// given order with duplicates kept, so 0 then 1 then 0 gives "0:[1,2,1],1:[0]". The third field of
// a source is never written, and an empty list gives "".
TEST(CitationText, GroupsSourcesByToolCall) {
  struct Case {
    std::vector<Source> sources;
    std::string_view expected;
  };
  // The entries for 3 and 11 come after twelve groups exist and must join them: 3 gains 30, and 11
  // gains nothing.
  std::vector<Source> many;  // enough groups to leave the linear scan
  for (std::size_t t = 0; t < 12; ++t) many.push_back({t, {t}, {}});
  many.push_back({3, {30}, {}});
  many.push_back({11, {}, {}});
  const Case cases[] = {
      {{}, ""},
      {{{1, {0, 2}, {"a", "b"}}}, "1:[0,2]"},
      {{{1, {}, {}}}, "1:[]"},
      {{{0, {1}, {}}, {1, {0}, {}}, {0, {2, 1}, {}}}, "0:[1,2,1],1:[0]"},
      {many, "0:[0],1:[1],2:[2],3:[3,30],4:[4],5:[5],6:[6],7:[7],8:[8],9:[9],10:[10],11:[11]"},
  };
  for (const auto& c : cases) EXPECT_EQ(citation_source_groups(c.sources), c.expected) << c.expected;
}

}  // namespace
}  // namespace lumira::templating
