// The cut does not matter: realistic generations fed whole, one character at a time, split in two
// at every character boundary and in random pieces give the same aggregated result. And the scan
// memos do not matter: a filter that forgets them before every write (and so re-scans all held
// text, as the simple algorithm does) releases exactly the same outputs on every write.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parsing/filter.h"
#include "parsing/stream_harness.h"

namespace lumira::parsing {
namespace {

using testing::normalized;
using testing::stream_pieces;

struct Generation {
  const char* name;
  FilterOptions options;
  std::string text;
};

FilterOptions with_documents(FilterOptions options) {
  options.document_ids = {{"doc-a", "doc-b"}, {"doc-c", "doc-d", "doc-e"}};
  return options;
}

// Left out on purpose, because the rules make their result depend on the cut: an opening tag
// still unfinished when a switch or stop arrives (text released before the tag is complete stays
// released, text held with it is dropped), a short-form opening tag that carries a list and is
// complete before its closing tag arrives (released as plain text), a stop that also begins
// inside a longer key, and invalid UTF-8 (a short invalid piece is held, a long one is replaced).
std::vector<Generation> generations() {
  return {
      {"vesper 3: thinking and an answer with citations",
       with_documents(FilterOptions{}.vsp3()),
       "<|START_THINKING|>The user wants the boiling point of water. The documents say "
       "<qv>water boils at 100 °C at sea level</qv: 0:[0]>.  <|END_THINKING|><|START_RESPONSE|>Water boils at "
       "<qv>100 °C</qv: 0:[0]> at sea level, and at about <qv>70 °C on Everest</qv: 0:[1],1:[0,2]>. Ça dépend "
       "de l’altitude — 高度 🏔️.\n\n<|END_RESPONSE|>"},
      {"vesper 4: thinking, answer, white space around citations",
       with_documents(FilterOptions{}.vsp4()),
       "<|START_THINKING|>  Two sources agree; <qv>both</qv: 1:[2]> say so.\n<|END_THINKING|>"
       "<|START_TEXT|>First <qv>alpha</qv: 0:[1]>, then  <qv> beta  gamma </qv: 1:[0]>  and a < b > c.\n"
       "<qv>Tail</qv: 9:[0]>!<|END_TEXT|>"},
      {"vesper 4: exclusive stop ends the stream",
       FilterOptions{}.vsp4().with_exclusive_stops({"<|END_OF_TURN_TOKEN|>"}),
       "<|START_THINKING|>ok<|END_THINKING|><|START_RESPONSE|>Answer <qv>x</qv: 0:[0]> done.  "
       "<|END_OF_TURN_TOKEN|>ignored <qv>y</qv: 0:[1]>"},
      {"vesper 4: inclusive stop inside an open citation",
       FilterOptions{}.vsp4().start_in_answer().with_inclusive_stops({"<EOS>"}),
       "Start <qv>cited text that never closes <EOS> after"},
      {"vesper 4: non-grounded streaming holds citations whole",
       FilterOptions{}.vsp4().with_stream_non_grounded_answer(),
       "<|START_THINKING|>think <qv>a</qv: 0:[0]><|END_THINKING|><|START_RESPONSE|>  So <qv>b c</qv: 0:[1]> d."},
      {"vesper 4: chunked",
       FilterOptions{}.vsp4().with_chunk_size(3),
       "<|START_THINKING|>Plan it.<|END_THINKING|><|START_RESPONSE|>One <qv>two</qv: 0:[0]> three four."},
      {"search queries",
       FilterOptions{}.handle_search_query(),
       "Search: weather in Paris|||weather in London\nParis population|||  \n|||Ümlaut query  "},
      {"rag with legacy citations",
       FilterOptions{}.handle_rag(),
       "Relevant Documents: 0,1\nAnswer: The sky is blue.\nGrounded answer: The sky is <qv: 0>blue</qv: 0> "
       "and <qv: 1,2>wide</qv: 1,2>. Answer: still grounded."},
      {"multi-hop without actions",
       FilterOptions{}.handle_multi_hop().with_stream_non_grounded_answer().with_stream_tool_actions(),
       "Plan: First I will search.\nReflection: done.\nRelevant Documents: 0\nCited Documents: 0\n"
       "Answer: short\nGrounded answer: The <qv: 0>answer</qv: 0>."},
      {"text mode with trimming both ways",
       FilterOptions{}.with_left_trimmed().with_right_trimmed(),
       "  \t leading and trailing \u3000 white space \u00a0 "},
  };
}

TEST(FilterInvariance, AnyCutGivesTheSameResult) {
  for (const Generation& g : generations()) {
    const auto runs = testing::stream_all_ways(g.options, g.text);
    const FilterAggregatedResult expected = normalized(runs[0].result);
    for (const auto& run : runs) EXPECT_EQ(normalized(run.result), expected) << g.name << ", " << run.name;
    for (std::size_t offset : testing::char_boundaries(g.text)) {
      EXPECT_EQ(normalized(stream_pieces(g.options, testing::split_at(g.text, offset))), expected)
          << g.name << ", split at " << offset;
    }
    FilterImpl whole = new_filter(g.options);
    EXPECT_EQ(normalized(whole.process_full_text(g.text)), expected) << g.name << ", process_full_text";
  }
}

TEST(FilterInvariance, ExpectedResultsOfTheGenerations) {
  // The invariance test shows the cuts agree; these pin down what they agree on.
  const auto all = generations();
  const auto v3 = stream_pieces(all[0].options, {all[0].text});
  EXPECT_EQ(v3.reasoning, "The user wants the boiling point of water. The documents say water boils at 100 °C at sea level.");
  EXPECT_EQ(v3.content,
            "Water boils at 100 °C at sea level, and at about 70 °C on Everest. Ça dépend de l’altitude — 高度 🏔️.");
  ASSERT_EQ(v3.citations.size(), 3u);
  EXPECT_EQ(v3.citations[0], (FilterCitation{61, 95, "water boils at 100 °C at sea level", {{0, {0}, {"doc-a"}}}, true}));
  EXPECT_EQ(v3.citations[2], (FilterCitation{49, 65, "70 °C on Everest",
                                             {{0, {1}, {"doc-b"}}, {1, {0, 2}, {"doc-c", "doc-e"}}}, false}));

  const auto stopped = stream_pieces(all[2].options, {all[2].text});
  EXPECT_EQ(stopped.content, "Answer x done.");
  const auto inclusive = stream_pieces(all[3].options, {all[3].text});
  EXPECT_EQ(inclusive.content, "Start cited text that never closes <EOS>");
  const auto queries = stream_pieces(all[6].options, {all[6].text});
  EXPECT_EQ(queries.search_queries, (std::vector<SearchQueryDelta>{
                                        {0, "weather in Paris"}, {1, "weather in London"}, {2, "Paris population"}, {3, "Ümlaut query"}}));
  const auto rag = stream_pieces(all[7].options, {all[7].text});
  // "Answer:" set the left trim; the dropped answer text did not use it up.
  EXPECT_EQ(rag.content, "The sky is blue and wide. Answer: still grounded.");
  EXPECT_EQ(rag.citations.size(), 2u);
}

// Random mark-up soup: keys, tags, lists, white space, multi-byte and invalid bytes.
std::string soup(std::mt19937& rng, std::size_t fragments) {
  static const std::vector<std::string> parts = {
      "<|START_THINKING|>", "<|END_THINKING|>", "<|START_RESPONSE|>", "<|END_RESPONSE|>", "<|START_TEXT|>",
      "<|END_TEXT|>", "<|START_ACTION|>", "<|END_ACTION|>", "<|END", "<|", "<qv>", "<qv", "<qv: 1,2>", "</qv: ",
      "0:[1,2]", "1:[0]", ">", "<", "</", " ", "   ", "\n", "\t", "\u3000", "a", "word ", "é", "日本", "🎉", "Answer:",
      "Grounded answer:", "Search:", "|||", "STOP", "\xff", "\xe6\x97", std::string("\0", 1), "Plan:", "x",
  };
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < fragments; ++i) text += parts[pick(rng)];
  return text;
}

std::vector<std::string> byte_pieces(std::mt19937& rng, const std::string& text) {
  std::uniform_int_distribution<std::size_t> size(0, 9);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = std::min(text.size() - i, size(rng));
    pieces.push_back(text.substr(i, n));
    i += n;
  }
  return pieces;
}

TEST(FilterInvariance, ScanMemosNeverChangeOutputs) {
  const std::vector<FilterOptions> option_sets = {
      FilterOptions{}.vsp3(),
      FilterOptions{}.vsp4().with_exclusive_stops({"STOP"}),
      FilterOptions{}.vsp4().with_stream_non_grounded_answer().with_inclusive_stops({"STOP"}),
      FilterOptions{}.vsp4().start_in_answer().with_chunk_size(2),
      [] {
        FilterOptions o = FilterOptions{}.vsp4().start_in_answer();
        o.qv_short_tags = false;
        return o;
      }(),
      FilterOptions{}.handle_rag(),
      FilterOptions{}.handle_multi_hop().no_tools().with_stream_non_grounded_answer(),
      FilterOptions{}.handle_search_query(),
      FilterOptions{}.with_left_trimmed().with_right_trimmed(),
  };
  std::mt19937 rng(2024);
  for (std::size_t set = 0; set < option_sets.size(); ++set) {
    for (int round = 0; round < 151; ++round) {
      // The last round is long enough for consumed text to be cut away while text is held.
      const std::string text = soup(rng, round == 150 ? 2000 : 40);
      const auto pieces = byte_pieces(rng, text);
      FilterImpl fast = new_filter(option_sets[set]);
      FilterImpl simple = new_filter(option_sets[set]);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        simple.forget_scan_memos();
        ASSERT_EQ(fast.write_text(pieces[i]), simple.write_text(pieces[i]))
            << "options " << set << ", round " << round << ", write " << i;
      }
      ASSERT_EQ(fast.flush_partials(), simple.flush_partials()) << "options " << set << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace lumira::parsing
