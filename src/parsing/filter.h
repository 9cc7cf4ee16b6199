// FilterImpl: the streaming parser of one model generation.
//
// The caller feeds decoded text piece by piece with write_text(); the filter appends it to
// `pending`, looks for special tokens and stop sequences, switches its mode at each token and
// hands the pending text of the current mode to that mode's handler, which appends the outputs it
// releases and returns how many bytes of the segment it consumed. Text that may begin a token or
// unfinished mark-up stays pending until a later piece decides it. flush_partials() ends the
// stream. The filter never fails.
//
// Every write costs time in proportion to the new text, not to the text held: the filter keeps
// small scan memos (how far pending has been searched for tokens, for mark-up, for white space and
// for invalid UTF-8), so text already scanned is never searched again.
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

// A special token found by a search: a copy of the key and the byte offset of its first byte.
struct SpecialTokenMatch {
  std::string token;
  std::size_t position = 0;
};

// The answer of find_partial: a token found, or the start of a trailing proper prefix, or nothing.
struct PartialSearch {
  enum class Kind { Nothing, Found, Partial };
  Kind kind = Kind::Nothing;
  SpecialTokenMatch match;       // set when kind == Found
  std::size_t partial_position = 0;  // set when kind == Partial
};

// Returns the earliest occurrence of any of `tokens` in `text` (a later token wins only when it
// starts strictly earlier); else the smallest start of a trailing proper prefix of a token, cut at
// a character boundary of the token; else nothing. Empty tokens are skipped.
PartialSearch find_partial(std::string_view text, std::span<const std::string_view> tokens);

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

// The answer of the citation parser: an optional output (text and citations only) and the bytes
// of its text consumed.
struct CitationParse {
  std::optional<FilterOutput> output;
  std::size_t consumed = 0;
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
  // Leaves a large pending buffer to the next filter of this thread.
  ~FilterImpl() override;

  // Takes over the options: flags, chunking, initial mode, document ids, and the token map with
  // the stops added (an exclusive stop overwrites an equal inclusive stop or token).
  void apply_options(FilterOptions options);

  // Appends `text` and returns what it released, in order (possibly nothing). After a stop or a
  // flush it returns nothing.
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

  // Mode handlers. Each takes a segment that starts at the front of the unconsumed pending text,
  // appends what it releases to `out` and returns the number of bytes of the segment it consumed
  // (0 to segment.size()). While a handler runs, `pending` may still hold text consumed earlier
  // in the same write in front of the segment: handlers read their text through the segment.
  //
  // handle_token dispatches on `mode`; `final` is set by the flush. For the text modes it applies
  // the UTF-8 rule first: an invalid segment under 4 bytes is held, a longer one has its invalid
  // sequences replaced by U+FFFD (in `pending` itself when the segment lies there, so consumed
  // counts then refer to the repaired text).
  std::size_t handle_token(FilterMode mode, std::string_view segment, bool final, std::vector<FilterOutput>& out);
  std::size_t process_text(std::string_view segment, std::vector<FilterOutput>& out);
  // JSON-action tool calls (action_filter.cpp).
  std::size_t parse_actions(std::string_view segment, std::vector<FilterOutput>& out);
  // Ruvo tool calls (ruvo_filter.cpp); hands over to parse_ruvo_nested_actions when
  // ruvo_nested_xml is set.
  std::size_t parse_ruvo_actions(std::string_view segment, std::vector<FilterOutput>& out);
  // Nested ruvo tool calls (ruvo_nested_filter.cpp).
  std::size_t parse_ruvo_nested_actions(std::string_view segment, std::vector<FilterOutput>& out);

  // Citations (citations_filter.cpp). `text` is the trimmed text of mode Reasoning or
  // GroundedAnswer; the result's output carries text and citations, its consumed count is within
  // `text`. Handles any number of citations in a loop.
  CitationParse parse_citations(std::string_view text, FilterMode mode);
  // Releases `text` as plain cited-segment text: counts its characters and bytes.
  CitationParse emit_plain_text_citation_output(std::string_view text);
  // Fills the document ids of `source` from the document-id table.
  void resolve_document_ids(Source& source) const;

  // Bytes held back: received and neither released nor discarded.
  std::size_t held_bytes() const { return pending.size() - head; }
  // Drops every scan memo, so the next write searches all held text again, as the simple
  // algorithm does. Outputs never change; tests use it to check the memos.
  void forget_scan_memos() { reset_memos(head); }

 private:
  struct TokenHit {
    enum class Kind { Nothing, Found, Partial } kind = Kind::Nothing;
    std::size_t position = 0;  // absolute offset of the key in pending
    std::size_t length = 0;
    FilterMode mode = FilterMode::Text;
  };
  // Segment of pending prepared for a text mode: UTF-8 checked, then trimmed.
  struct Prepared {
    bool hold = false;          // invalid UTF-8 under 4 bytes: consume nothing
    std::string_view segment;   // the (possibly repaired) segment
    std::string_view text;      // the segment without trimmed white space
    std::size_t lead = 0;       // leading white space removed (consumed)
    std::size_t trail = 0;      // trailing white space held
  };

  void run_loop(std::vector<FilterOutput>& out);
  TokenHit scan_tokens();
  TokenHit scan_tokens_in(std::string_view text, std::size_t from) const;
  void emit_stop(const TokenHit& hit, std::vector<FilterOutput>& out);
  void enter_mode(FilterMode key_mode);
  void release(std::vector<FilterOutput>& out);
  std::size_t citation_path(FilterMode mode, std::string_view segment, bool final, std::vector<FilterOutput>& out);
  std::size_t search_query_path(std::string_view segment, std::vector<FilterOutput>& out);
  Prepared prepare_text(std::string_view segment);
  // parse_citations appending to `output` (text and citations) instead of making an output of its
  // own; returns the bytes consumed and sets `emitted` when the parser released an output.
  std::size_t parse_citations_into(std::string_view text, FilterMode mode, FilterOutput& output, bool& emitted);
  std::size_t map_back(std::string_view original, std::size_t repaired_consumed) const;
  bool in_pending(std::string_view text) const;
  void invalidate_from(std::size_t position);
  void reset_memos(std::size_t position);
  void compact();
  // Swaps in this thread's spare buffer when it holds `size` bytes, which pending cannot (held text
  // is copied).
  void adopt_spare(std::size_t size);
  // Empties pending and frees it, or keeps its buffer as this thread's spare.
  void release_pending();

};

}  // namespace lumira::parsing
