// The builder steps and presets of FilterOptions. A preset never clears the map: it removes its
// listed keys, inserts (or overwrites) its own and sets its flags, leaving all else as it was.
#include "parsing/options.h"

#include <initializer_list>
#include <utility>

#include "parsing/filter.h"

namespace lumira::parsing {
namespace {

using TokenList = std::initializer_list<std::pair<const char*, FilterMode>>;

void insert_tokens(FilterOptions& options, TokenList tokens) {
  // An existing key takes the new mode, so keys shared by two presets keep the mode of the later
  // one.
  for (const auto& [token, mode] : tokens) options.special_tokens.insert_or_assign(token, mode);
}

void remove_tokens(FilterOptions& options, std::initializer_list<const char*> tokens) {
  // Erasing an absent key does nothing, so a preset may remove keys that were never inserted.
  for (const char* token : tokens) options.special_tokens.erase(token);
}

// The flags shared by the three Vesper presets.
void set_vesper_flags(FilterOptions& options, bool ruvo) {
  // Sets only these seven flags. left_trimmed, stream_non_grounded_answer and
  // stream_processed_params keep their values.
  options.right_trimmed = true;
  options.stream_tool_actions = true;
  options.tool_call_id_first = true;
  options.qv_short_tags = true;
  options.ruvo_tool_calls = ruvo;
  options.ruvo_nested_xml = ruvo;
  // The XML-text decoding flag is the opposite of the ruvo choice: on for vsp3 and vsp4, off for
  // vsp5.
  options.ruvo_decode_xml_text = !ruvo;
}

// The two tool-call key families. vsp3 and vsp4 use the action pair, vsp5 the ruvo pair, and
// no_tools removes all four.
constexpr const char* kStartAction = "<|START_ACTION|>";
constexpr const char* kEndAction = "<|END_ACTION|>";
constexpr const char* kRuvoOpen = "<ruvo:tool_calls>";
constexpr const char* kRuvoClose = "</ruvo:tool_calls>";

}  // namespace

FilterOptions& FilterOptions::vsp3() {
  // Only the other family's tool-call keys are removed. Other keys stay: vsp5().vsp3() still keeps
  // "<|START_TEXT|>" mapped to GroundedAnswer.
  remove_tokens(*this, {kRuvoOpen, kRuvoClose});
  insert_tokens(*this, {{"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {"<|END_THINKING|>", FilterMode::GroundedAnswer},
                        {kStartAction, FilterMode::ToolAction},
                        {kEndAction, FilterMode::Ignore}});
  // Text before any key is taken as grounded answer. vsp4 and vsp5 start in Reasoning instead.
  initial_mode = FilterMode::GroundedAnswer;
  set_vesper_flags(*this, false);
  return *this;
}

FilterOptions& FilterOptions::vsp4() {
  remove_tokens(*this, {kRuvoOpen, kRuvoClose});
  insert_tokens(*this, {{"<|START_TEXT|>", FilterMode::GroundedAnswer},
                        {"<|END_TEXT|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {"<|END_THINKING|>", FilterMode::GroundedAnswer},
                        {kStartAction, FilterMode::ToolAction},
                        {kEndAction, FilterMode::Ignore},
                        {"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore}});
  initial_mode = FilterMode::Reasoning;
  set_vesper_flags(*this, false);
  return *this;
}

FilterOptions& FilterOptions::vsp5() {
  // The action keys give way to the ruvo pair, which then switches to ToolAction and back to
  // Ignore.
  remove_tokens(*this, {kStartAction, kEndAction});
  insert_tokens(*this, {{"<|START_TEXT|>", FilterMode::GroundedAnswer},
                        {"<|END_TEXT|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {"<|END_THINKING|>", FilterMode::GroundedAnswer},
                        {kRuvoOpen, FilterMode::ToolAction},
                        {kRuvoClose, FilterMode::Ignore},
                        {"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore}});
  initial_mode = FilterMode::Reasoning;
  set_vesper_flags(*this, true);
  return *this;
}

FilterOptions& FilterOptions::handle_rag() {
  // These label presets leave existing keys and the other flags as they were. Only the labels, the
  // initial mode and right_trimmed change.
  insert_tokens(*this, {{"Grounded answer:", FilterMode::GroundedAnswer}, {"Answer:", FilterMode::Answer}});
  // Text stays in Ignore until one of the labels switches the mode.
  initial_mode = FilterMode::Ignore;
  right_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::handle_multi_hop() {
  insert_tokens(*this, {{"Grounded answer:", FilterMode::GroundedAnswer},
                        {"Answer:", FilterMode::Answer},
                        {"Plan:", FilterMode::Reasoning},
                        {"Reflection:", FilterMode::Reasoning},
                        {"Action:", FilterMode::ToolAction},
                        {"Relevant Documents:", FilterMode::Ignore},
                        {"Cited Documents:", FilterMode::Ignore}});
  initial_mode = FilterMode::Ignore;
  right_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::handle_search_query() {
  // Both "|||" and a newline switch to NextSearchQuery, so either one separates queries.
  insert_tokens(*this, {{"Search:", FilterMode::SearchQuery},
                        {"|||", FilterMode::NextSearchQuery},
                        {"\n", FilterMode::NextSearchQuery}});
  initial_mode = FilterMode::Ignore;
  right_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::no_tools() {
  // All four keys are removed, whichever preset inserted them.
  remove_tokens(*this, {kStartAction, kEndAction, kRuvoOpen, kRuvoClose});
  return *this;
}

FilterOptions& FilterOptions::start_in_answer() {
  initial_mode = FilterMode::GroundedAnswer;
  return *this;
}

FilterOptions& FilterOptions::remove_token(std::string_view token) {
  // The map's key type is std::string with the default hash, so the string_view is converted
  // before erasing.
  special_tokens.erase(std::string(token));
  return *this;
}

FilterOptions& FilterOptions::with_chunk_size(std::size_t size) {
  // The size is stored as given, including 0.
  chunk_size = size;
  return *this;
}

FilterOptions& FilterOptions::with_left_trimmed() {
  left_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::with_right_trimmed() {
  right_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::with_stream_non_grounded_answer() {
  stream_non_grounded_answer = true;
  return *this;
}

FilterOptions& FilterOptions::with_stream_tool_actions() {
  stream_tool_actions = true;
  return *this;
}

FilterOptions& FilterOptions::with_stream_processed_params() {
  stream_processed_params = true;
  return *this;
}

FilterOptions& FilterOptions::with_ruvo_decode_xml_text(bool enabled) {
  ruvo_decode_xml_text = enabled;
  return *this;
}

FilterOptions& FilterOptions::with_ruvo_nested_xml(bool enabled) {
  ruvo_nested_xml = enabled;
  return *this;
}

FilterOptions& FilterOptions::with_inclusive_stops(std::vector<std::string> stops) {
  // The lists are moved in whole, so a second call drops the earlier list.
  inclusive_stops = std::move(stops);
  return *this;
}

FilterOptions& FilterOptions::with_exclusive_stops(std::vector<std::string> stops) {
  exclusive_stops = std::move(stops);
  return *this;
}

// The options are taken by value and moved on into apply_options, so the caller's copy is
// unchanged.
FilterImpl new_filter(FilterOptions options) {
  FilterImpl filter;
  filter.apply_options(std::move(options));
  return filter;
}

}  // namespace lumira::parsing
