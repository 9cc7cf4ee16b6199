// The options family seen from inside the handle: each C call must leave exactly the options
// value that the builder steps give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/handles.h"
#include "ffi/lumira.h"

namespace {

using lumira::parsing::FilterMode;
using Options = lumira::parsing::FilterOptions;

// The handle comes from the C constructor, and value() reaches into the options it wraps through
// the field declared in ffi/handles.h.
struct Handle {
  FilterOptions* ptr = lumira_filter_options_new();
  ~Handle() { lumira_filter_options_free(ptr); }
  const Options& value() const { return ptr->value; }
};

// A new handle equals default-constructed options, and ruvo_decode_xml_text is on by default.
TEST(FfiOptions, NewHoldsTheDefaults) {
  Handle h;
  EXPECT_EQ(h.value(), Options{});
  EXPECT_TRUE(h.value().ruvo_decode_xml_text);
}

// Each C call mirrors one builder method, so the same sequence of steps must give equal options,
// including a chunk size of 0.
TEST(FfiOptions, StepsMatchTheBuilderSteps) {
  Handle h;
  lumira_filter_options_vsp5(h.ptr);
  lumira_filter_options_handle_rag(h.ptr);
  lumira_filter_options_with_chunk_size(h.ptr, 0);
  lumira_filter_options_with_left_trimmed(h.ptr);
  lumira_filter_options_with_right_trimmed(h.ptr);
  lumira_filter_options_stream_non_grounded_answer(h.ptr);
  lumira_filter_options_stream_tool_actions(h.ptr);
  lumira_filter_options_stream_processed_params(h.ptr);
  lumira_filter_options_ruvo_decode_xml_text(h.ptr, true);
  lumira_filter_options_ruvo_nested_xml(h.ptr, false);
  lumira_filter_options_remove_token(h.ptr, "Answer:");
  Options expected;
  expected.vsp5()
      .handle_rag()
      .with_chunk_size(0)
      .with_left_trimmed()
      .with_right_trimmed()
      .with_stream_non_grounded_answer()
      .with_stream_tool_actions()
      .with_stream_processed_params()
      .with_ruvo_decode_xml_text(true)
      .with_ruvo_nested_xml(false)
      .remove_token("Answer:");
  EXPECT_EQ(h.value(), expected);

  // Preset calls compose in order, just as chained builder calls do.
  Handle others;
  lumira_filter_options_vsp3(others.ptr);
  lumira_filter_options_vsp4(others.ptr);
  lumira_filter_options_handle_multi_hop(others.ptr);
  lumira_filter_options_handle_search_query(others.ptr);
  EXPECT_EQ(others.value(), Options{}.vsp3().vsp4().handle_multi_hop().handle_search_query());
}

// Every entry point must return without effect on a null handle.
TEST(FfiOptions, NullHandleAndNullArgumentsChangeNothing) {
  lumira_filter_options_free(nullptr);
  lumira_filter_options_vsp3(nullptr);
  lumira_filter_options_vsp4(nullptr);
  lumira_filter_options_vsp5(nullptr);
  lumira_filter_options_handle_rag(nullptr);
  lumira_filter_options_handle_multi_hop(nullptr);
  lumira_filter_options_handle_search_query(nullptr);
  lumira_filter_options_remove_token(nullptr, "x");
  lumira_filter_options_with_chunk_size(nullptr, 3);
  lumira_filter_options_with_left_trimmed(nullptr);
  lumira_filter_options_with_right_trimmed(nullptr);
  lumira_filter_options_stream_non_grounded_answer(nullptr);
  lumira_filter_options_stream_tool_actions(nullptr);
  lumira_filter_options_stream_processed_params(nullptr);
  lumira_filter_options_ruvo_decode_xml_text(nullptr, false);
  lumira_filter_options_ruvo_nested_xml(nullptr, true);
  const char* stops[] = {"a"};
  lumira_filter_options_with_inclusive_stops(nullptr, stops, 1);
  lumira_filter_options_with_exclusive_stops(nullptr, stops, 1);

  // On a real handle, a null token, an unknown token and null stop arrays with a nonzero count all
  // leave the options equal. A null array is ignored rather than read as an empty list.
  Handle h;
  lumira_filter_options_vsp4(h.ptr);
  lumira_filter_options_with_exclusive_stops(h.ptr, stops, 1);
  const Options before = h.value();
  lumira_filter_options_remove_token(h.ptr, nullptr);
  lumira_filter_options_remove_token(h.ptr, "<|NOT_A_TOKEN|>");
  lumira_filter_options_with_exclusive_stops(h.ptr, nullptr, 3);
  lumira_filter_options_with_inclusive_stops(h.ptr, nullptr, 3);
  EXPECT_EQ(h.value(), before);
}

// Each stop call replaces its own list. A count of 0 with a valid array clears it, and the
// inclusive list is unaffected.
TEST(FfiOptions, StopListsAreReplacedNotExtended) {
  Handle h;
  const char* first[] = {"a"};
  const char* second[] = {"b", "c"};
  lumira_filter_options_with_inclusive_stops(h.ptr, first, 1);
  lumira_filter_options_with_inclusive_stops(h.ptr, second, 2);
  EXPECT_EQ(h.value().inclusive_stops, (std::vector<std::string>{"b", "c"}));

  lumira_filter_options_with_exclusive_stops(h.ptr, second, 2);
  lumira_filter_options_with_exclusive_stops(h.ptr, second, 0);
  EXPECT_TRUE(h.value().exclusive_stops.empty());
  EXPECT_EQ(h.value().inclusive_stops.size(), 2u);

  // NULL elements are skipped; the rest keep their order.
  const char* holes[] = {nullptr, "x", nullptr, "y"};
  lumira_filter_options_with_exclusive_stops(h.ptr, holes, 4);
  EXPECT_EQ(h.value().exclusive_stops, (std::vector<std::string>{"x", "y"}));
}

// Each malformed sequence becomes one U+FFFD. The cut-off four-byte "\xF0\x9F\x98" gives one
// replacement, while "\xFF\xFE" gives two.
TEST(FfiOptions, StopsAndTokensAreReadLeniently) {
  Handle h;
  const char* stops[] = {"a\xF0\x9F\x98", "\xFF\xFE"};
  lumira_filter_options_with_inclusive_stops(h.ptr, stops, 2);
  EXPECT_EQ(h.value().inclusive_stops,
            (std::vector<std::string>{"a\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}));

  // An invalid token removes the key it reads as.
  h.ptr->value.special_tokens["x\xEF\xBF\xBD"] = FilterMode::Ignore;
  lumira_filter_options_remove_token(h.ptr, "x\xC3");
  EXPECT_TRUE(h.value().special_tokens.empty());
}

// Flag steps that take a value can switch a flag off as well as on.
TEST(FfiOptions, FlagStepsWithAValueSwitchBothWays) {
  Handle h;
  lumira_filter_options_ruvo_decode_xml_text(h.ptr, false);
  EXPECT_FALSE(h.value().ruvo_decode_xml_text);
  lumira_filter_options_ruvo_nested_xml(h.ptr, true);
  lumira_filter_options_ruvo_nested_xml(h.ptr, false);
  EXPECT_FALSE(h.value().ruvo_nested_xml);
  lumira_filter_options_with_chunk_size(h.ptr, 0);
  EXPECT_EQ(h.value().chunk_size, 0u);
}

// A removal before vsp4 has no lasting effect, because vsp4 installs its token table afterwards.
// After it, one removal leaves 7, so that table held 8 entries including <|END_TEXT|>.
TEST(FfiOptions, OrderOfStepsMatters) {
  Handle h;
  lumira_filter_options_remove_token(h.ptr, "<|END_TEXT|>");
  lumira_filter_options_vsp4(h.ptr);
  EXPECT_EQ(h.value().special_tokens.count("<|END_TEXT|>"), 1u);
  lumira_filter_options_remove_token(h.ptr, "<|END_TEXT|>");
  EXPECT_EQ(h.value().special_tokens.size(), 7u);
}

// The filter keeps its own copy of the options, so freeing them right after lumira_filter_new
// leaves it working like a filter built from vsp4 directly. With vsp4, text before
// <|END_THINKING|> becomes reasoning and text before <|END_TEXT|> becomes content.
TEST(FfiOptions, FilterCopiesTheOptions) {
  const std::string text = "plan<|END_THINKING|>answer<|END_TEXT|>";
  FilterOptions* options = lumira_filter_options_new();
  lumira_filter_options_vsp4(options);
  FilterImpl* filter = lumira_filter_new(options);
  lumira_filter_options_free(options);
  const auto result = filter->value.process_full_text(text);
  EXPECT_EQ(result, lumira::parsing::new_filter(Options{}.vsp4()).process_full_text(text));
  EXPECT_EQ(result.reasoning, "plan");
  EXPECT_EQ(result.content, "answer");
  lumira_filter_free(filter);

  // A null options pointer gives a filter that returns the text unchanged, tokens included.
  FilterImpl* plain = lumira_filter_new(nullptr);
  EXPECT_EQ(plain->value.process_full_text(text).content, text);
  lumira_filter_free(plain);
}

}  // namespace
