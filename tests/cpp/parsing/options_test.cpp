/*
 * Checks FilterOptions, the settings value a filter is built from: its defaults, the presets
 * (vsp3, vsp4, vsp5, handle_rag and the others) that set the special-token map and the initial
 * mode, and the chainable setters. Presets run one after another on the same value, so these tests
 * pin down which later call overrides an earlier one and which fields a preset leaves untouched.
 * The last test shows that a filter keeps the options it was built with, even if the caller
 * changes them afterwards.
 */
#include "parsing/options.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "parsing/filter.h"

namespace lumira::parsing {
namespace {

// A fresh value has no keys, starts in Text mode and has every streaming, trimming and tool-call
// flag off, with XML text decoding on.
TEST(FilterOptions, FreshValueHoldsDefaults) {
  FilterOptions options;
  EXPECT_TRUE(options.special_tokens.empty());
  // A chunk size of 1, like 0, releases each piece as soon as it is written, as the chunking test
  // in the filter tests shows.
  EXPECT_EQ(options.chunk_size, 1u);
  EXPECT_EQ(options.initial_mode, FilterMode::Text);
  EXPECT_TRUE(options.ruvo_decode_xml_text);
  EXPECT_FALSE(options.left_trimmed || options.right_trimmed || options.stream_non_grounded_answer ||
               options.stream_tool_actions || options.stream_processed_params || options.tool_call_id_first ||
               options.qv_short_tags || options.ruvo_tool_calls || options.ruvo_nested_xml);
}

// vsp5 swaps the action tokens for ruvo tags and turns decoding off; a later vsp4 must undo all of
// it, leaving the same eight keys that vsp4 alone gives.
TEST(FilterOptions, Vsp5ThenVsp4RestoresActionTokens) {
  FilterOptions options;
  options.vsp5();
  EXPECT_FALSE(options.ruvo_decode_xml_text);
  EXPECT_TRUE(options.ruvo_tool_calls && options.ruvo_nested_xml);
  options.vsp4();
  EXPECT_EQ(options.special_tokens.count("<ruvo:tool_calls>"), 0u);
  EXPECT_EQ(options.special_tokens.count("</ruvo:tool_calls>"), 0u);
  EXPECT_EQ(options.special_tokens.at("<|START_ACTION|>"), FilterMode::ToolAction);
  EXPECT_EQ(options.special_tokens.at("<|END_ACTION|>"), FilterMode::Ignore);
  EXPECT_FALSE(options.ruvo_tool_calls || options.ruvo_nested_xml);
  EXPECT_TRUE(options.ruvo_decode_xml_text);
  EXPECT_EQ(options.special_tokens.size(), 8u);
}

// Both orders end with the same eight-key map, so handle_rag's labels survive in neither order;
// only initial_mode follows whichever call ran last.
TEST(FilterOptions, CompositionIsOrderSensitive) {
  FilterOptions a, b;
  a.vsp3().handle_rag();
  b.handle_rag().vsp3();
  EXPECT_EQ(a.initial_mode, FilterMode::Ignore);
  EXPECT_EQ(b.initial_mode, FilterMode::GroundedAnswer);
  EXPECT_EQ(a.special_tokens, b.special_tokens);
  EXPECT_EQ(a.special_tokens.size(), 8u);
}

TEST(FilterOptions, SimpleSteps) {
  FilterOptions options;
  // with_inclusive_stops replaces the list instead of appending to it, so "a" is gone, and
  // remove_token leaves seven of vsp4's eight keys.
  options.vsp4().remove_token("<|END_TEXT|>").with_inclusive_stops({"a"}).with_inclusive_stops({"b", "c"});
  EXPECT_EQ(options.special_tokens.size(), 7u);
  EXPECT_EQ(options.inclusive_stops, (std::vector<std::string>{"b", "c"}));
  options.with_chunk_size(0);
  EXPECT_EQ(options.chunk_size, 0u);
  // start_in_answer counts only after vsp4, because vsp4 resets the initial mode to Reasoning.
  EXPECT_EQ(FilterOptions{}.vsp4().start_in_answer().initial_mode, FilterMode::GroundedAnswer);
  EXPECT_EQ(FilterOptions{}.start_in_answer().vsp4().initial_mode, FilterMode::Reasoning);
}


// Each row lists the complete expected map, so a preset applied after another must leave no keys
// from the first, and a repeated no_tools must change nothing more than a single call.
TEST(FilterOptions, PresetKeyMaps) {
  using Map = std::unordered_map<std::string, FilterMode>;
  using M = FilterMode;
  struct Row {
    const char* name;
    FilterOptions options;
    Map keys;
    FilterMode initial;
  };
  const std::vector<Row> rows = {
      {"handle_rag", FilterOptions{}.handle_rag(), {{"Grounded answer:", M::GroundedAnswer}, {"Answer:", M::Answer}}, M::Ignore},
      {"handle_multi_hop", FilterOptions{}.handle_multi_hop(),
       {{"Grounded answer:", M::GroundedAnswer}, {"Answer:", M::Answer}, {"Plan:", M::Reasoning},
        {"Reflection:", M::Reasoning}, {"Action:", M::ToolAction}, {"Relevant Documents:", M::Ignore},
        {"Cited Documents:", M::Ignore}},
       M::Ignore},
      {"handle_search_query", FilterOptions{}.handle_search_query(),
       {{"Search:", M::SearchQuery}, {"|||", M::NextSearchQuery}, {"\n", M::NextSearchQuery}}, M::Ignore},
      {"vsp3", FilterOptions{}.vsp5().vsp3(),
       {{"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore}, {"<|START_THINKING|>", M::Reasoning},
        {"<|END_THINKING|>", M::GroundedAnswer}, {"<|START_ACTION|>", M::ToolAction}, {"<|END_ACTION|>", M::Ignore},
        {"<|START_TEXT|>", M::GroundedAnswer}, {"<|END_TEXT|>", M::Ignore}},
       M::GroundedAnswer},
      {"vsp5", FilterOptions{}.vsp4().vsp5(),
       {{"<|START_TEXT|>", M::GroundedAnswer}, {"<|END_TEXT|>", M::Ignore}, {"<|START_THINKING|>", M::Reasoning},
        {"<|END_THINKING|>", M::GroundedAnswer}, {"<ruvo:tool_calls>", M::ToolAction}, {"</ruvo:tool_calls>", M::Ignore},
        {"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore}},
       M::Reasoning},
      {"no_tools", FilterOptions{}.vsp4().no_tools().no_tools(),
       {{"<|START_TEXT|>", M::GroundedAnswer}, {"<|END_TEXT|>", M::Ignore}, {"<|START_THINKING|>", M::Reasoning},
        {"<|END_THINKING|>", M::GroundedAnswer}, {"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore}},
       M::Reasoning},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.options.special_tokens, row.keys) << row.name;
    EXPECT_EQ(row.options.initial_mode, row.initial) << row.name;
    // Every preset in the table turns right trimming on.
    EXPECT_TRUE(row.options.right_trimmed) << row.name;
  }
}

// A preset sets its own flags but must keep trimming, non-grounded streaming, chunk size, stops
// and document ids chosen earlier.
TEST(FilterOptions, PresetsSetTheirFlagsAndKeepTheRest) {
  FilterOptions options;
  options.with_left_trimmed().with_stream_non_grounded_answer().with_stream_processed_params().with_chunk_size(4);
  options.with_inclusive_stops({"a"}).with_exclusive_stops({"b"}).with_ruvo_decode_xml_text(false);
  options.document_ids = {{"d"}};
  FilterOptions before = options;
  options.vsp3();
  EXPECT_TRUE(options.ruvo_decode_xml_text);  // vsp3 and vsp4 switch decoding back on
  EXPECT_TRUE(options.stream_tool_actions && options.tool_call_id_first && options.qv_short_tags);
  EXPECT_TRUE(options.left_trimmed && options.stream_non_grounded_answer && options.stream_processed_params);
  EXPECT_EQ(options.chunk_size, 4u);
  EXPECT_EQ(options.inclusive_stops, before.inclusive_stops);
  EXPECT_EQ(options.exclusive_stops, before.exclusive_stops);
  EXPECT_EQ(options.document_ids, before.document_ids);
  // vsp5 turns decoding off, yet an explicit setter called after it wins.
  EXPECT_FALSE(FilterOptions{}.vsp5().ruvo_decode_xml_text);
  EXPECT_TRUE(FilterOptions{}.vsp5().with_ruvo_nested_xml(false).with_ruvo_decode_xml_text(true).ruvo_decode_xml_text);
  // remove_token leaves stops alone: they join the map only inside the filter.
  EXPECT_EQ(FilterOptions{}.with_exclusive_stops({"x"}).remove_token("x").exclusive_stops, std::vector<std::string>{"x"});
}

// Changing the options after new_filter must not reach the filter already built from them.
TEST(FilterOptions, FilterTakesACopy) {
  FilterOptions options = FilterOptions{}.vsp4().with_inclusive_stops({"<stop>"});
  options.special_tokens[""] = FilterMode::Ignore;  // an empty key takes no part in searches
  FilterImpl filter = new_filter(options);
  options.vsp5();
  // Starts in reasoning (vsp4), keeps the action token (vsp5 would remove it), stops at "<stop>".
  const auto result = filter.process_full_text("plan<|END_THINKING|>answer<|START_ACTION|>x<|END_ACTION|>a<stop>b");
  // Reasoning comes first because vsp4 starts in Reasoning, and END_THINKING switches to the
  // answer; END_ACTION switches to Ignore, and the inclusive stop is kept in the content while "b"
  // after it is cut off.
  EXPECT_EQ(result.reasoning, "plan");
  EXPECT_EQ(result.content, "answer<stop>");  // "a" was ignored
}

}  // namespace
}  // namespace lumira::parsing
