#include "parsing/options.h"

#include <gtest/gtest.h>

namespace lumira::parsing {
namespace {

TEST(FilterOptions, FreshValueHoldsDefaults) {
  FilterOptions options;
  EXPECT_TRUE(options.special_tokens.empty());
  EXPECT_EQ(options.chunk_size, 1u);
  EXPECT_EQ(options.initial_mode, FilterMode::Text);
  EXPECT_TRUE(options.ruvo_decode_xml_text);
  EXPECT_FALSE(options.left_trimmed || options.right_trimmed || options.stream_non_grounded_answer ||
               options.stream_tool_actions || options.stream_processed_params || options.tool_call_id_first ||
               options.qv_short_tags || options.ruvo_tool_calls || options.ruvo_nested_xml);
}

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
  options.vsp4().remove_token("<|END_TEXT|>").with_inclusive_stops({"a"}).with_inclusive_stops({"b", "c"});
  EXPECT_EQ(options.special_tokens.size(), 7u);
  EXPECT_EQ(options.inclusive_stops, (std::vector<std::string>{"b", "c"}));
  options.with_chunk_size(0);
  EXPECT_EQ(options.chunk_size, 0u);
  EXPECT_EQ(FilterOptions{}.vsp4().start_in_answer().initial_mode, FilterMode::GroundedAnswer);
  EXPECT_EQ(FilterOptions{}.start_in_answer().vsp4().initial_mode, FilterMode::Reasoning);
}

}  // namespace
}  // namespace lumira::parsing
