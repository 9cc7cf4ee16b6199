// The streaming loop: switches, holding, trimming, chunking, stops, search queries, the flush and
// the whole-generation operations, fed piece by piece through write_text.
#include "parsing/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/stream_harness.h"

namespace lumira::parsing {
namespace {

using testing::stream_pieces;

std::string content_of(const std::vector<FilterOutput>& outputs) { return aggregate(outputs).content.value_or(""); }

struct StreamCase {
  const char* name;
  FilterOptions options;
  std::vector<std::string> pieces;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::vector<SearchQueryDelta> queries = {};
};

TEST(FilterStream, Table) {
  const std::vector<StreamCase> cases = {
      {"thinking then answer, trims at the switch",
       FilterOptions{}.vsp3(),
       {"<|START_THINKING|>", " Let me", " think ", "<|END_THINKING|>", "Answer", " here"},
       "Answer here",
       "Let me think"},
      {"an unfinished citation tag is text at the switch",
       FilterOptions{}.vsp3(),
       {"Hello <qv", "<|END_RESPONSE|>"},
       "Hello <qv",
       std::nullopt},
      {"ignored text is dropped, an inclusive stop is released alone",
       FilterOptions{}.handle_rag().with_inclusive_stops({"X"}),
       {"abc", "X", "more"},
       "X",
       std::nullopt},
      {"ignored text is dropped, an exclusive stop releases nothing",
       FilterOptions{}.handle_rag().with_exclusive_stops({"X"}),
       {"abc", "X", "more"},
       std::nullopt,
       std::nullopt},
      {"answer label inside a grounded answer is text",
       FilterOptions{}.handle_rag(),
       {"Grounded answer: The", " Answer: 42"},
       " The Answer: 42",
       std::nullopt},
      {"non-grounded answer is dropped unless streamed",
       FilterOptions{}.handle_rag(),
       {"Answer: secret"},
       std::nullopt,
       std::nullopt},
      {"non-grounded answer streamed, left-trimmed",
       FilterOptions{}.handle_rag().with_stream_non_grounded_answer(),
       {"Answer:   open"},
       "open",
       std::nullopt},
      {"search queries",
       FilterOptions{}.handle_search_query(),
       {"Search:", " a", " b|||", "c"},
       std::nullopt,
       std::nullopt,
       {{0, "a"}, {0, " b"}, {1, "c"}}},
      {"empty query between separators keeps the index",
       FilterOptions{}.handle_search_query(),
       {"Search: a", "|||", "|||", "\n", "b"},
       std::nullopt,
       std::nullopt,
       {{0, "a"}, {1, "b"}}},
      {"text mode right trim drops the held space at the end",
       FilterOptions{}.with_right_trimmed(),
       {"Hi "},
       "Hi",
       std::nullopt},
      {"left trim applies once",
       FilterOptions{}.with_left_trimmed(),
       {"  ", " a", " b"},
       "a b",
       std::nullopt},
      {"reasoning is dropped without stream_tool_actions",
       [] {
         FilterOptions o = FilterOptions{}.vsp4();
         o.stream_tool_actions = false;
         return o;
       }(),
       {"hmm", "<|END_THINKING|>", "yes"},
       "yes",
       std::nullopt},
      {"removed token is plain text",
       FilterOptions{}.vsp4().remove_token("<|END_TEXT|>").start_in_answer(),
       {"a<|END_TEXT|>b"},
       "a<|END_TEXT|>b",
       std::nullopt},
      {"no_tools keeps action text in the surrounding mode",
       FilterOptions{}.vsp4().no_tools().start_in_answer(),
       {"x <|START_ACTION|>y"},
       "x <|START_ACTION|>y",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const FilterAggregatedResult result = stream_pieces(c.options, c.pieces);
    EXPECT_EQ(result.content, c.content) << c.name;
    EXPECT_EQ(result.reasoning, c.reasoning) << c.name;
    EXPECT_EQ(result.search_queries, c.queries) << c.name;
  }
}

TEST(FilterStream, OnlyAPossibleKeyWaits) {
  // The text before a possible key goes out at once; the key prefix and the white space before it
  // (right trimming) are held.
  FilterImpl filter = new_filter(FilterOptions{}.vsp3());
  EXPECT_EQ(content_of(filter.write_text("Hello <|END")), "Hello");
  EXPECT_EQ(filter.held_bytes(), 6u);
  EXPECT_TRUE(filter.write_text("_RESPONSE|>after").empty());  // the white space ends with the segment
  EXPECT_TRUE(filter.write_text(" ignored").empty());  // the key switched to Ignore
  EXPECT_FALSE(filter.flush_partials().content.has_value());
  // A prefix that turns out not to be a key is text.
  FilterImpl other = new_filter(FilterOptions{}.vsp3());
  EXPECT_EQ(content_of(other.write_text("Hello <|END")), "Hello");
  EXPECT_EQ(content_of(other.write_text("ING")), " <|ENDING");
}

TEST(FilterStream, LongestKeyWinsAtOnePosition) {
  FilterOptions options;
  options.special_tokens = {{"<|A", FilterMode::Ignore}, {"<|AB", FilterMode::Reasoning}, {"<|ABC|>", FilterMode::Answer}};
  options.with_stream_tool_actions().with_stream_non_grounded_answer();
  for (int round = 0; round < 2; ++round) {  // the map's order must not matter
    FilterImpl filter = new_filter(options);
    const auto result = aggregate(filter.write_text("x<|ABC|>y"));
    EXPECT_EQ(result.content, "xy");  // a shorter key would have hidden "y" (Ignore, reasoning)
    options.special_tokens.rehash(64);
  }
}

TEST(FilterStream, AnswerLabelDoesNotHideALaterToken) {
  // The label is text inside an answer, but the search goes on after it: a stop that follows in
  // the same piece still ends the stream, and a key started after it is still held.
  auto options = FilterOptions{}.handle_rag().with_exclusive_stops({"<END>"});
  EXPECT_EQ(stream_pieces(options, {"Grounded answer: a Answer: b<END>c"}).content, " a Answer: b");
  FilterImpl filter = new_filter(FilterOptions{}.handle_rag());
  EXPECT_EQ(content_of(filter.write_text("Grounded answer: a Answer: b Grounded")), " a Answer: b");
  EXPECT_EQ(content_of(filter.write_text("ly")), " Groundedly");
}

TEST(FilterStream, Chunking) {
  FilterImpl filter = new_filter(FilterOptions{}.with_chunk_size(3));
  EXPECT_TRUE(filter.write_text("a").empty());
  EXPECT_TRUE(filter.write_text("b").empty());
  EXPECT_EQ(content_of(filter.write_text("c")), "abc");
  EXPECT_TRUE(filter.write_text("d").empty());
  EXPECT_EQ(filter.flush_partials().content, "d");

  // A switch is never delayed: text before a token goes out at once.
  FilterImpl chunked = new_filter(FilterOptions{}.vsp4().start_in_answer().with_chunk_size(3));
  EXPECT_EQ(content_of(chunked.write_text("x<|END_RESPONSE|>")), "x");

  for (std::size_t size : {0u, 1u}) {
    FilterImpl every = new_filter(FilterOptions{}.with_chunk_size(size));
    EXPECT_EQ(content_of(every.write_text("a")), "a") << size;
  }
}

TEST(FilterStream, StopsFinishTheFilter) {
  FilterImpl filter = new_filter(FilterOptions{}.with_exclusive_stops({"STOP"}));
  EXPECT_TRUE(filter.write_text("STOP and more").empty());
  EXPECT_TRUE(filter.write_text("later").empty());
  EXPECT_EQ(filter.flush_partials(), FilterAggregatedResult{});

  // An exclusive stop wins over an equal inclusive stop and over an equal special token.
  auto both = FilterOptions{}.vsp4().start_in_answer().with_inclusive_stops({"<|END_RESPONSE|>", "!"});
  both.with_exclusive_stops({"!"});
  EXPECT_EQ(stream_pieces(both, {"Hi!"}).content, "Hi");
  EXPECT_EQ(stream_pieces(both, {"Hi<|END_RESPONSE|>x"}).content, "Hi<|END_RESPONSE|>");

  // Exclusive stops trim like the mode; inclusive stops release the held text as it is.
  EXPECT_EQ(stream_pieces(FilterOptions{}.with_right_trimmed().with_exclusive_stops({"#"}), {"a  ", "#"}).content, "a");
  EXPECT_EQ(stream_pieces(FilterOptions{}.with_right_trimmed().with_inclusive_stops({"#"}), {"a  ", "#"}).content,
            "a  #");
}

TEST(FilterStream, StopTextNeverCarriesReasoningOrToolCallText) {
  // What reasoning or a tool call holds back when a stop arrives is ended as by the flush: held
  // reasoning mark-up goes out as reasoning, an unfinished call is dropped.
  auto stops = [](FilterOptions options, bool inclusive) {
    return inclusive ? options.with_inclusive_stops({"<EOS>"}) : options.with_exclusive_stops({"<EOS>"});
  };
  for (const bool inclusive : {false, true}) {
    const auto thinking = stream_pieces(stops(FilterOptions{}.vsp4(), inclusive), {"think <q", "<EOS>"});
    EXPECT_EQ(thinking.reasoning, "think <q") << inclusive;
    EXPECT_EQ(thinking.content, inclusive ? std::optional<std::string>("<EOS>") : std::nullopt) << inclusive;

    const auto action = stream_pieces(stops(FilterOptions{}.vsp4(), inclusive),
                                      {R"(<|START_ACTION|>[{"tool_call_id": "0", "tool_na)", "<EOS>"});
    EXPECT_EQ(action.content, inclusive ? std::optional<std::string>("<EOS>") : std::nullopt) << inclusive;
    ASSERT_EQ(action.tool_calls.size(), 1u);
    EXPECT_EQ(action.tool_calls[0].id, "0");
  }
}

TEST(FilterStream, StopAfterStreamedCitationReleasesOnlyTheRest) {
  auto options = FilterOptions{}.vsp4().start_in_answer().with_inclusive_stops({"<END>"});
  FilterImpl filter = new_filter(options);
  EXPECT_EQ(content_of(filter.write_text("a <qv>cited")), "a cited");
  EXPECT_EQ(content_of(filter.write_text(" more<END>")), " more<END>");
}

TEST(FilterStream, FlushAndWritesAfterIt) {
  FilterImpl filter = new_filter(FilterOptions{}.vsp3());
  EXPECT_EQ(content_of(filter.write_text("a <q")), "a ");
  EXPECT_EQ(filter.flush_partials().content, "<q");
  EXPECT_EQ(filter.flush_partials(), FilterAggregatedResult{});
  EXPECT_TRUE(filter.write_text("more").empty());
}

TEST(FilterStream, WholeGenerationOperations) {
  FilterImpl queries = new_filter(FilterOptions{}.handle_search_query());
  EXPECT_EQ(queries.process_full_text("Search: a|||b|||c").search_queries,
            (std::vector<SearchQueryDelta>{{0, "a"}, {1, "b"}, {2, "c"}}));

  FilterImpl empty = new_filter(FilterOptions{}.vsp4());
  EXPECT_EQ(empty.process_full_text(""), FilterAggregatedResult{});

  const std::vector<std::string> pieces = {"<|START_THINKING|>think", "<|END_THINKING|>", "<|START_RESPONSE|>",
                                           "answer", "<|END_RESPONSE|>"};
  FilterImpl full = new_filter(FilterOptions{}.vsp4());
  const auto result = full.process_full(pieces);
  EXPECT_EQ(result.reasoning, "think");
  EXPECT_EQ(result.content, "answer");

  FilterImpl classify = new_filter(FilterOptions{}.vsp4());
  EXPECT_EQ(classify.classify_content_chunks(pieces), (std::vector<bool>{false, false, false, true, false}));
}

TEST(FilterStream, ProcessFullTextCutsAfterEveryKey) {
  // Cut after each key as if keys arrived as tokens of their own: the same result as streaming.
  const std::string text = "<|START_THINKING|>plan<|END_THINKING|><|START_RESPONSE|>The <qv>answer</qv: 0:[1]>.";
  FilterImpl filter = new_filter(FilterOptions{}.vsp4());
  EXPECT_EQ(filter.process_full_text(text), stream_pieces(FilterOptions{}.vsp4(), testing::split_chars(text)));
}

}  // namespace
}  // namespace lumira::parsing
