// The cut does not matter: realistic generations, and random ones under every preset and option
// combination, fed whole, one byte or one character at a time, split in two everywhere and in
// random pieces give the same aggregated result; so do the whole-generation operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "parsing/filter.h"
#include "parsing/stream_generator.h"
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

// Streams whose result once depended on the cut, each fed whole, per byte, per character and split
// in two everywhere, with what every cut must give.
TEST(FilterInvariance, StreamsOnceCutDependent) {
  struct Row {
    const char* name;
    FilterOptions options;
    std::string text;
    std::optional<std::string> content;
    std::optional<std::string> reasoning;
    std::vector<FilterCitation> citations = {};
  };
  const FilterOptions answer = FilterOptions{}.vsp4().start_in_answer();
  const std::vector<Row> rows = {
      // Text that is not a tag comes out as text, whatever follows it.
      {"a '<' before a switch", FilterOptions{}.vsp4(),
       "<|START_RESPONSE|>The answer is a long paragraph. It ends with x <<|END_RESPONSE|>",
       "The answer is a long paragraph. It ends with x <", std::nullopt},
      {"'<q' before a switch", FilterOptions{}.vsp4(),
       "<|START_THINKING|>I compare a and b: a <q<|END_THINKING|><|START_RESPONSE|>ok", "ok",
       "I compare a and b: a <q"},
      {"'<qv' before a switch", FilterOptions{}.vsp4(), "<|START_RESPONSE|>x <qv<|END_RESPONSE|>", "x <qv",
       std::nullopt},
      {"an unclosed citation held whole", FilterOptions{}.vsp4().with_stream_non_grounded_answer(),
       "<|START_RESPONSE|>The long answer. <qv>cited text never closed<|END_RESPONSE|>",
       "The long answer. <qv>cited text never closed", std::nullopt},
      {"an unclosed citation streamed", FilterOptions{}.vsp4(),
       "<|START_RESPONSE|>The long answer. <qv>cited text never closed<|END_RESPONSE|>",
       "The long answer. cited text never closed", std::nullopt},
      // A stray closing tag is text and hides nothing after it.
      {"a stray closing tag", answer, "c</qv: 0:[0]> d <qv>e</qv: 0:[0]>", "c</qv: 0:[0]> d e", std::nullopt,
       {{16, 17, "e", {{0, {0}, {}}}, false}}},
      // A character cut between writes is the same character.
      {"characters of a citation cut in bytes", answer, "Un caf\xC3\xA9 <qv>\xE9\xAB\x98</qv: 0:[0]>", "Un caf\xC3\xA9 \xE9\xAB\x98",
       std::nullopt, {{8, 9, "\xE9\xAB\x98", {{0, {0}, {}}}, false}}},
      // In the short form an opening tag that carries a list is text, complete or not.
      {"a legacy opening tag in the short form", answer, "x <qv: 1,2>y</qv: 0:[2]> z", "x <qv: 1,2>y</qv: 0:[2]> z",
       std::nullopt},
      // A stop that begins inside a special token loses to the token, which starts first.
      {"a stop inside a special token", FilterOptions{}.vsp4().start_in_answer().with_exclusive_stops({"<|END"}), "a<|END_RESPONSE|>b<|START_TEXT|>c<|ENDd",
       "ac", std::nullopt},
  };
  for (const Row& row : rows) {
    std::vector<std::pair<std::string, std::vector<std::string>>> cuts = {
        {"whole", {row.text}}, {"per byte", testing::split_bytes(row.text)}, {"per character", testing::split_chars(row.text)}};
    for (std::size_t offset = 1; offset < row.text.size(); ++offset) {
      cuts.emplace_back("split at " + std::to_string(offset), testing::split_at(row.text, offset));
    }
    for (const auto& [cut, pieces] : cuts) {
      const FilterAggregatedResult result = stream_pieces(row.options, pieces);
      EXPECT_EQ(result.content, row.content) << row.name << ", " << cut;
      EXPECT_EQ(result.reasoning, row.reasoning) << row.name << ", " << cut;
      EXPECT_EQ(result.citations, row.citations) << row.name << ", " << cut;
    }
    FilterImpl whole = new_filter(row.options);
    EXPECT_EQ(whole.process_full_text(row.text).content, row.content) << row.name << ", process_full_text";
  }
}

// A closing tag of the nested ruvo form whose white space is a character cut between writes.
TEST(FilterInvariance, RuvoCloseTagWithACutCharacter) {
  const std::string text = "<ruvo:tool_calls><ruvo:tool_call id=\"c\" name=\"f\"><ruvo:value name=\"q\">v</\xE3\x80\x80"
                           "ruvo:value></ruvo:tool_call></ruvo:tool_calls>";
  for (const auto& pieces : {testing::split_whole(text), testing::split_bytes(text)}) {
    const auto result = stream_pieces(FilterOptions{}.vsp5(), pieces);
    ASSERT_EQ(result.tool_calls.size(), 1u);
    EXPECT_EQ(result.tool_calls[0].arguments, R"({"q": "v"})");
  }
}

// A parameter nested deeper than a strict JSON reader accepts ends where it ends: the parameters
// and the call after it come out, processed or raw.
TEST(FilterInvariance, DeepParameterSwallowsNothing) {
  const std::string deep = std::string(128, '[') + "1" + std::string(128, ']');
  const std::string text = R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "x", "parameters": {"a": )" + deep +
                           R"(, "b": 2}}, {"tool_call_id": "1", "tool_name": "y", "parameters": {"c": 3}}]<|END_ACTION|>)";
  const auto processed = stream_pieces(FilterOptions{}.vsp4().with_stream_processed_params(), testing::split_chars(text));
  ASSERT_EQ(processed.tool_calls.size(), 2u);
  EXPECT_EQ(processed.tool_calls[0].processed_params, (std::vector<FilterToolParameter>{{"a", deep}, {"b", "2"}}));
  EXPECT_EQ(processed.tool_calls[1].processed_params, (std::vector<FilterToolParameter>{{"c", "3"}}));
  const auto raw = stream_pieces(FilterOptions{}.vsp4(), {text});
  ASSERT_EQ(raw.tool_calls.size(), 2u);
  EXPECT_EQ(raw.tool_calls[1].arguments, R"({"c": 3})");
}

// Held text is only what may still become mark-up: ignored text, text that can no longer be a
// key and junk between tool calls are not kept, however long the stream.
TEST(FilterInvariance, HeldTextStaysSmall) {
  struct Row {
    const char* name;
    FilterOptions options;
    std::string opening;
  };
  const std::vector<Row> rows = {
      {"ignored", FilterOptions{}.vsp4(), "<|START_RESPONSE|>a<|END_RESPONSE|>"},
      {"answer", FilterOptions{}.vsp4(), "<|START_RESPONSE|>"},
      {"reasoning", FilterOptions{}.vsp4(), ""},
      {"search", FilterOptions{}.handle_search_query(), "Search:"},
      {"json actions", FilterOptions{}.vsp4(), "<|START_ACTION|>"},
      {"flat ruvo", FilterOptions{}.vsp5().with_ruvo_nested_xml(false), "<ruvo:tool_calls>"},
      {"nested ruvo", FilterOptions{}.vsp5(), R"(<ruvo:tool_calls><ruvo:tool_call id="c" name="f">)"},
  };
  for (const Row& row : rows) {
    FilterImpl filter = new_filter(row.options);
    filter.write_text(row.opening);
    for (int i = 0; i < 20000; ++i) filter.write_text("a <|");
    EXPECT_LE(filter.held_bytes(), 8u) << row.name;
  }
}

// Bytes shown as C escapes, for failure messages.
std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

// Feeds `text` whole, per byte, per character, split in two at every byte (when `every_split`), in
// random pieces of bytes (empty ones included) and through the whole-generation operations;
// returns a description of the first cut whose aggregated result differs from the whole text's.
std::optional<std::string> first_differing_cut(const FilterOptions& options, const std::string& text, std::uint32_t seed,
                                               bool every_split) {
  const FilterAggregatedResult expected = normalized(stream_pieces(options, {text}));
  const auto differs = [&](const std::vector<std::string>& pieces) { return normalized(stream_pieces(options, pieces)) != expected; };
  if (differs(testing::split_bytes(text))) return "per byte";
  if (differs(testing::split_chars(text))) return "per character";
  for (std::size_t offset = 1; every_split && offset < text.size(); ++offset) {
    if (differs(testing::split_at(text, offset))) return "split at byte " + std::to_string(offset);
  }
  for (std::uint32_t s = seed; s < seed + 3; ++s) {
    if (differs(testing::split_random_bytes(text, s))) return "random bytes, seed " + std::to_string(s);
  }
  FilterImpl whole = new_filter(options);
  if (normalized(whole.process_full_text(text)) != expected) return "process_full_text";
  FilterImpl full = new_filter(options);
  if (normalized(full.process_full(testing::split_random_bytes(text, seed))) != expected) return "process_full";
  return std::nullopt;
}

// Every preset alone and with each option it offers: random generations split in two everywhere;
// with every pair of options: random generations in random pieces.
TEST(FilterInvariance, RandomGenerationsUnderEveryOptionCombination) {
  std::mt19937 rng(46);
  std::size_t failures = 0;
  for (const testing::NamedOptions& combo : testing::option_combinations()) {
    const bool single = combo.name.find(" + ") == combo.name.rfind(" + ");
    for (int round = 0; round < (single ? 3 : 1); ++round) {
      const std::string text = testing::random_generation(rng, combo.family, 6 + rng() % 14);
      if (const auto cut = first_differing_cut(combo.options, text, rng(), single)) {
        if (++failures <= 20) ADD_FAILURE() << combo.name << ": \"" << escaped(text) << "\", " << *cut;
        break;
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace lumira::parsing
