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
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parsing/action_filter.h"
#include "parsing/options.h"
#include "parsing/ruvo_filter.h"
#include "parsing/ruvo_nested_filter.h"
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

// The interface through which a caller ends a stream.
class Filter {
 public:
  virtual ~Filter() = default;
  // Ends the stream: releases what is held in the current mode. Later calls return empty results.
  virtual FilterAggregatedResult flush_partials() = 0;
};

// A range of pending proven free of occurrences of one pattern: no occurrence starts in [lo, hi).
// Positions are byte offsets into `pending`.
struct ScanMemo {
  std::size_t lo = 0;
  std::size_t hi = 0;
};

// The answer of the citation parser: an optional output (text and citations only) and the bytes
// of its text consumed.
struct CitationParse {
  std::optional<FilterOutput> output;
  std::size_t consumed = 0;
};

// One occurrence of a citation tag: where its "<" (or a trailing prefix of the tag) starts, where
// its closing ">" is (absent while unfinished), and the sources its list names.
struct CitationElement {
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
  std::vector<Source> sources;
};

class FilterImpl final : public Filter {
 public:
  FilterImpl() = default;

  // Takes over the options: flags, chunking, initial mode, document ids, and the token map with
  // the stops added (an exclusive stop overwrites an equal inclusive stop or token).
  void apply_options(FilterOptions options);

  // Appends `text` and returns what it released, in order (possibly nothing). After a stop or a
  // flush it returns nothing.
  std::vector<FilterOutput> write_text(std::string_view text);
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

  // --- State: plain data owned by the filter. ---
  // Text received; pending[head, end) is held (neither released nor discarded), what lies before
  // `head` is consumed and waits to be cut away.
  std::string pending;
  std::unordered_map<std::string, FilterMode> special_tokens;
  std::array<bool, 256> first_byte_table{};
  FilterMode mode = FilterMode::Text;
  FilterMode initial_mode = FilterMode::Text;
  std::size_t chunk_size = 1;
  std::size_t chunk_counter = 0;
  bool left_trimmed = false;
  bool right_trimmed = false;
  bool stream_non_grounded_answer = false;
  bool stream_tool_actions = false;
  bool stream_processed_params = false;
  bool tool_call_id_first = false;
  bool qv_short_tags = false;
  bool ruvo_tool_calls = false;
  bool ruvo_decode_xml_text = true;
  bool ruvo_nested_xml = false;
  bool stopped = false;
  std::optional<std::size_t> streamed_offset;
  std::size_t segment_chars = 0;
  std::size_t segment_bytes = 0;
  std::size_t search_query_index = 0;
  bool query_emitted = false;
  std::vector<std::vector<std::string>> document_ids;

  // Tool-call parser states: live for the whole filter, never reset at mode switches.
  FilterAction action;
  // Line state of raw (unprocessed) JSON-action arguments.
  std::size_t raw_indent = 0;
  bool raw_line_has_content = false;
  FilterRuvoAction ruvo_action;
  FilterRuvoNestedAction ruvo_nested_action;

  // --- Search tables, built by apply_options. ---
  // Non-empty keys grouped by first byte, longest first: at one position the longest key wins.
  std::array<std::vector<std::pair<std::string, FilterMode>>, 256> keys_by_first_byte;
  std::size_t max_key_length = 0;

  // --- Scan memos. Positions are byte offsets into `pending`; text before `head` is consumed
  // (it is erased at the end of a write once it outweighs the held text). ---
  std::size_t head = 0;
  std::size_t token_scan_from = 0;  // no switching key starts in [head, token_scan_from)
  std::size_t token_skip_to = 0;    // end of the last answer label passed over as text
  std::size_t utf8_valid_to = 0;    // pending[head, utf8_valid_to) is valid UTF-8
  ScanMemo white_space;             // here: pending[lo, hi) is all white space
  // Citation mark-up: "<", the opening tag, its ">", the closing tag, its ">".
  ScanMemo lt_memo, open_tag_memo, open_end_memo, close_tag_memo, close_end_memo;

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

  // Repaired text of a segment that does not lie in pending.
  std::string scratch_;
  bool scratch_used_ = false;
};

}  // namespace lumira::parsing
