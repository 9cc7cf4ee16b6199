// FilterImpl: the streaming parser of one model generation.
//
// The caller feeds decoded text piece by piece with write_text(); the filter makes it valid UTF-8
// (holding a character cut at the end of a piece), looks for special tokens and stop sequences,
// switches its mode at each token and hands the text of the current mode to that mode's handler,
// which releases what it can decide and keeps the rest. flush_partials() ends the stream. The
// filter never fails.
//
// The result of a stream is a function of its bytes alone: however the text is cut into writes,
// the outputs of all writes and of the flush fold into the same aggregated result. Every write
// costs time in proportion to its own length: no text is searched twice, and held text is kept
// only while it may still become mark-up.
//
// Held state lives in filter_state.h, apart from the operations below.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/filter_state.h"
#include "parsing/options.h"
#include "parsing/text.h"  // the text helpers the mode handlers share
#include "parsing/types.h"

namespace lumira::parsing {

// Folds a list of outputs into one result (text joined per kind, tool calls merged by index).
FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs);

// aggregate one output at a time: adding outputs in turn and finishing gives what aggregate gives
// for the list of them. add() may move from `output`.
class OutputFold {
 public:
  void add(FilterOutput& output);
  FilterAggregatedResult finish() &&;

 private:
  FilterAggregatedResult result_;
  std::map<std::size_t, AccumulatedToolCall> calls_;
};

// The interface through which a caller ends a stream.
class Filter {
 public:
  virtual ~Filter() = default;
  // Ends the stream: releases what is held in the current mode. Later calls return empty results.
  virtual FilterAggregatedResult flush_partials() = 0;
};

// The operations are public; the state (parsing/filter_state.h) is private, reached only by the
// filter and its handlers, so no caller can put a filter into a state its stream cannot reach.
// A plain movable and copyable value.
class FilterImpl final : public Filter, private detail::FilterState {
 public:
  FilterImpl() = default;
  FilterImpl(const FilterImpl&) = default;
  FilterImpl(FilterImpl&&) noexcept = default;
  FilterImpl& operator=(const FilterImpl&) = default;
  FilterImpl& operator=(FilterImpl&&) noexcept = default;
  // Leaves a large held buffer to the next filter of this thread (parsing/spare_buffer.h).
  ~FilterImpl() override;

  // Takes over the options: flags, chunking, initial mode, document ids, and the token map with
  // the stops added (an exclusive stop overwrites an equal inclusive stop or token). A key that
  // is not valid UTF-8 is repaired as the text is.
  void apply_options(FilterOptions options);

  // Appends `text` (any bytes) and returns what it released, in order (possibly nothing). After a
  // stop or a flush it returns nothing.
  std::vector<FilterOutput> write_text(std::string_view text);
  // write_text appending its outputs to `out`.
  void write_text_into(std::string_view text, std::vector<FilterOutput>& out);
  FilterAggregatedResult flush_partials() override;
  // The flush, appending its outputs to `out` instead of aggregating them.
  void flush_partials_into(std::vector<FilterOutput>& out);

  // Whole-generation operations: one aggregated result with every tool call complete.
  FilterAggregatedResult process_full(std::span<const std::string> token_strings);
  FilterAggregatedResult process_full_text(std::string_view text);
  // One bool per piece: whether writing it released content (non-reasoning text).
  std::vector<bool> classify_content_chunks(std::span<const std::string> token_strings);

  // Mode handlers. Each takes the next text of the current segment of its mode (valid UTF-8, whole
  // characters, following what it was given before), keeps in the filter what it cannot decide
  // yet and appends what it releases to `out`.
  //
  // handle_token dispatches on `mode`; end_segment ends the segment of `mode` (at a switch or the
  // end of the stream): what its handler still holds is released if it is text that never became
  // mark-up (unfinished citation mark-up, as written), dropped if it is trailing white space or
  // unfinished tool-call text.
  void handle_token(FilterMode mode, std::string_view text, std::vector<FilterOutput>& out);
  void end_segment(FilterMode mode, std::vector<FilterOutput>& out);
  // Text and streamed non-grounded answers (text_filter.cpp).
  void process_text(std::string_view text, std::vector<FilterOutput>& out);
  // Search queries (text_filter.cpp).
  void process_search_query(std::string_view text, std::vector<FilterOutput>& out);
  // JSON-action tool calls (action_filter.cpp).
  void parse_actions(std::string_view text, std::vector<FilterOutput>& out);
  // Ruvo tool calls (ruvo_filter.cpp); hands over to parse_ruvo_nested_actions when
  // ruvo_nested_xml is set.
  void parse_ruvo_actions(std::string_view text, std::vector<FilterOutput>& out);
  // Nested ruvo tool calls (ruvo_nested_filter.cpp).
  void parse_ruvo_nested_actions(std::string_view text, std::vector<FilterOutput>& out);
  // Ends a block of tool-call text: what the parser holds is dropped, its state kept, so a block
  // cut off inside a call goes on there in the next block.
  void end_tool_block();
  // Citations in text of mode Reasoning or GroundedAnswer (citations_filter.cpp): releases plain
  // and cited text and completes citations, at most one output per call.
  void parse_citations(std::string_view text, FilterMode mode, std::vector<FilterOutput>& out);
  // Fills the document ids of `source` from the document-id table.
  void resolve_document_ids(Source& source) const;

  // Bytes held back: received and neither released nor dropped.
  std::size_t held_bytes() const;
  // The text the current mode's handler holds (part of held_bytes()).
  std::string_view held_text() const { return held; }

 private:
  void run_loop(bool at_end, std::vector<FilterOutput>& out);
  void hand_over(std::size_t end, std::vector<FilterOutput>& out);
  void stop(FilterMode stop_mode, std::string_view stop_text, std::vector<FilterOutput>& out);
  void enter_mode(FilterMode key_mode);
  void compact();
  // Drops everything held, leaving large buffers to this thread's next filter.
  void release_held();
  // Text modes (text_filter.cpp): releases `text` after the trims; `emit` makes the output.
  template <class Emit>
  void trimmed_release(std::string_view text, Emit emit);
  // Citation modes (citations_filter.cpp): the text still held, as written, taken out.
  std::string take_citation_text();
};

}  // namespace lumira::parsing
