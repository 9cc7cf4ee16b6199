// The streaming loop: each write made valid UTF-8, the token search, switches and stops, the
// release step with chunking, the flush and the whole-generation operations.
//
// pending[head, end) is text not yet handed to the current mode's handler. After every write the
// token search has read all of it: text before the first place where a key may still begin goes
// to the handler (at once, or at the next chunk), the rest waits for the next write. A key that
// wins ends the segment of the current mode: the text before it is handed over, the handler ends
// its segment (releasing text that never became mark-up), and the key switches the mode or stops
// the stream. Since handlers keep what they cannot decide themselves, pending holds at most a
// possible key prefix and the text of the writes a chunk delays.
#include "parsing/filter.h"

#include <algorithm>
#include <utility>

#include "errors/diagnostics.h"
#include "parsing/spare_buffer.h"

namespace lumira::parsing {
namespace {

constexpr const char* kTarget = "tavrin_lumira::parsing::filter";
// Text handed over is cut from the front of pending once it outweighs what is left and this size
// (or nothing is left), so a stream of small writes does not move the buffer each time.
constexpr std::size_t kCompactBytes = 4096;

bool is_stop(FilterMode mode) { return mode == FilterMode::InclusiveStop || mode == FilterMode::ExclusiveStop; }

[[maybe_unused]] std::string format_bytes(std::string_view bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return s + "]";
}

}  // namespace

// --- Options ---

void FilterImpl::apply_options(FilterOptions options) {
  static_cast<FilterFlags&>(*this) = static_cast<const FilterFlags&>(options);
  chunk_size = options.chunk_size;
  initial_mode = options.initial_mode;
  mode = options.initial_mode;
  document_ids = std::move(options.document_ids);
  // Keys are matched against repaired text, so a key is repaired the same way.
  const auto insert = [&](const std::string& key, FilterMode key_mode) {
    if (valid_utf8_prefix(key) == key.size()) {
      special_tokens.insert_or_assign(key, key_mode);
    } else {
      special_tokens.insert_or_assign(utf8_lossy(key), key_mode);
    }
  };
  for (const auto& [token, token_mode] : options.special_tokens) insert(token, token_mode);
  for (const auto& stop : options.inclusive_stops) insert(stop, FilterMode::InclusiveStop);
  for (const auto& stop : options.exclusive_stops) insert(stop, FilterMode::ExclusiveStop);
  tokens = TokenAutomaton(special_tokens);
  token_search.restart(head);
}

// --- The streaming loop ---

std::vector<FilterOutput> FilterImpl::write_text(std::string_view text) {
  std::vector<FilterOutput> out;
  write_text_into(text, out);
  return out;
}

void FilterImpl::write_text_into(std::string_view text, std::vector<FilterOutput>& out) {
  if (stopped) return;
  if (utf8.append(text, pending)) LUMIRA_DIAG(Warning, kTarget, "emitting invalid utf8: " + format_bytes(text));
  run_loop(false, out);
  compact();
}

void FilterImpl::run_loop(bool at_end, std::vector<FilterOutput>& out) {
  for (;;) {
    TokenSearch::Result hit;
    if (tokens.empty()) {
      hit.settled = pending.size();
    } else {
      hit = token_search.next(tokens, pending, at_end);
    }
    if (!hit.found) {
      // The release step: text that can no longer begin a key goes to the handler, every
      // chunk_size-th write that finds text waiting (every write for 0 and 1).
      if (head < pending.size()) {
        ++chunk_counter;
        if (at_end || chunk_size <= 1 || chunk_counter >= chunk_size) {
          hand_over(hit.settled, out);
          chunk_counter = 0;
        }
      }
      return;
    }
    // Inside an answer an answer label is text, not a switch; the search goes on after it.
    if (hit.mode == FilterMode::Answer && (mode == FilterMode::Answer || mode == FilterMode::GroundedAnswer)) {
      token_search.restart(hit.position + hit.length);
      continue;
    }
    // Switches and stops are never delayed: the text before the key goes over at once.
    hand_over(hit.position, out);
    if (is_stop(hit.mode)) {
      stop(hit.mode, std::string_view(pending).substr(hit.position, hit.length), out);
      return;
    }
    end_segment(mode, out);
    head = hit.position + hit.length;
    token_search.restart(head);
    enter_mode(hit.mode);
  }
}

void FilterImpl::hand_over(std::size_t end, std::vector<FilterOutput>& out) {
  if (end <= head) return;
  const std::size_t start = head;
  head = end;
  handle_token(mode, std::string_view(pending).substr(start, end - start), out);
}

void FilterImpl::stop(FilterMode stop_mode, std::string_view stop_text, std::vector<FilterOutput>& out) {
  // What the mode holds (text it has not released) becomes the stop's text; reasoning and tool
  // calls end as at the end of the stream instead, since their text is not content, and ignored
  // text was dropped as it came.
  std::string before;
  switch (mode) {
    case FilterMode::Reasoning:
    case FilterMode::ToolAction:
      end_segment(mode, out);
      break;
    case FilterMode::GroundedAnswer:
      before = take_citation_text();
      break;
    case FilterMode::Text:
    case FilterMode::SearchQuery:
    case FilterMode::Answer:
      before = std::move(held);
      break;
    default:
      break;
  }
  if (stop_mode == FilterMode::InclusiveStop) {
    before.append(stop_text);
    out.emplace_back().text = std::move(before);
  } else if (!before.empty()) {
    std::string_view kept = before;
    if (right_trimmed) kept.remove_suffix(trailing_white_space(kept));
    if (left_trimmed) {
      kept.remove_prefix(leading_white_space(kept));
      if (!kept.empty()) left_trimmed = false;
    }
    out.emplace_back().text.assign(kept);  // one output even when trimming left nothing
  }
  stopped = true;
  release_held();
}

void FilterImpl::enter_mode(FilterMode key_mode) {
  switch (key_mode) {
    case FilterMode::Answer:
    case FilterMode::SearchQuery:
      left_trimmed = true;
      break;
    case FilterMode::NextSearchQuery:
      left_trimmed = true;
      if (query_emitted) {
        query_emitted = false;
        ++search_query_index;
      }
      key_mode = FilterMode::SearchQuery;
      break;
    case FilterMode::Reasoning:
      left_trimmed = true;
      right_trimmed = true;
      segment_chars = 0;
      segment_bytes = 0;
      break;
    case FilterMode::GroundedAnswer:
      segment_chars = 0;
      segment_bytes = 0;
      if (stream_non_grounded_answer) left_trimmed = true;
      break;
    default:
      break;
  }
  mode = key_mode;
}

// --- Mode handlers ---

void FilterImpl::handle_token(FilterMode token_mode, std::string_view text, std::vector<FilterOutput>& out) {
  switch (token_mode) {
    case FilterMode::Text:
      process_text(text, out);
      return;
    case FilterMode::Ignore:
    case FilterMode::NextSearchQuery:
      return;  // dropped as it comes
    case FilterMode::ToolAction:
      if (ruvo_tool_calls) {
        parse_ruvo_actions(text, out);
      } else {
        parse_actions(text, out);
      }
      return;
    case FilterMode::Reasoning:
    case FilterMode::GroundedAnswer:
      parse_citations(text, token_mode, out);
      return;
    case FilterMode::Answer:
      if (stream_non_grounded_answer) process_text(text, out);
      return;
    case FilterMode::InclusiveStop:
    case FilterMode::ExclusiveStop:
      LUMIRA_DIAG(Error, kTarget, "in stop mode but we should have already stopped");
      return;
    case FilterMode::SearchQuery:
      process_search_query(text, out);
      return;
  }
}

void FilterImpl::end_segment(FilterMode segment_mode, std::vector<FilterOutput>& out) {
  switch (segment_mode) {
    case FilterMode::ToolAction:
      end_tool_block();
      return;
    case FilterMode::Reasoning:
    case FilterMode::GroundedAnswer: {
      // Mark-up that never completed is text, as it was written; trailing white space goes.
      std::string rest = take_citation_text();
      if (right_trimmed) rest.resize(rest.size() - trailing_white_space(rest));
      if (rest.empty() || (segment_mode == FilterMode::Reasoning && !stream_tool_actions)) return;
      FilterOutput& output = out.emplace_back();
      output.text = std::move(rest);
      output.is_reasoning = segment_mode == FilterMode::Reasoning;
      return;
    }
    default:
      held.clear();  // trailing white space, dropped with the segment
      return;
  }
}

std::size_t FilterImpl::held_bytes() const {
  std::size_t bytes = pending.size() - head + held.size() + utf8.held();
  if (citation.whole) bytes += citation.opening.size() + citation.cited.size();
  return bytes;
}

// --- End of stream and whole generations ---

FilterAggregatedResult FilterImpl::flush_partials() {
  std::vector<FilterOutput> out;
  flush_partials_into(out);
  return aggregate(std::move(out));
}

void FilterImpl::flush_partials_into(std::vector<FilterOutput>& out) {
  if (stopped) return;
  utf8.finish(pending);
  run_loop(true, out);
  if (!stopped) end_segment(mode, out);
  stopped = true;
  release_held();
}

namespace {

// The whole-generation operations fold each write's outputs at once: no list of every output of
// the generation is built, and one small list is reused for every write.
class StepFold {
 public:
  // Runs `step` (a write or the flush) into the reused list and folds what it released.
  template <class Step>
  void run(Step step) {
    out_.clear();
    step(out_);
    for (FilterOutput& output : out_) fold_.add(output);
  }
  FilterAggregatedResult finish() && { return std::move(fold_).finish(); }

 private:
  OutputFold fold_;
  std::vector<FilterOutput> out_;
};

}  // namespace

FilterAggregatedResult FilterImpl::process_full(std::span<const std::string> token_strings) {
  StepFold fold;
  for (const std::string& piece : token_strings) fold.run([&](auto& out) { write_text_into(piece, out); });
  fold.run([&](auto& out) { flush_partials_into(out); });
  return std::move(fold).finish();
}

FilterAggregatedResult FilterImpl::process_full_text(std::string_view text) {
  // However a stream is cut the result is the same, so the text goes in as one write.
  StepFold fold;
  if (!text.empty()) fold.run([&](auto& out) { write_text_into(text, out); });
  fold.run([&](auto& out) { flush_partials_into(out); });
  return std::move(fold).finish();
}

std::vector<bool> FilterImpl::classify_content_chunks(std::span<const std::string> token_strings) {
  std::vector<bool> result;
  result.reserve(token_strings.size());
  for (const std::string& piece : token_strings) result.push_back(aggregate(write_text(piece)).content.has_value());
  return result;
}

// --- Buffer upkeep ---

FilterImpl::~FilterImpl() { release_held(); }

void FilterImpl::release_held() {
  pending = std::string();
  head = 0;
  token_search.restart(0);
  spare_buffer::give_back(held);
  spare_buffer::give_back(citation.cited);
}

void FilterImpl::compact() {
  const std::size_t left = pending.size() - head;
  if (left == 0) {
    token_search.shift(head);
    pending.clear();
    head = 0;
    return;
  }
  // Each byte left is moved at most once per byte handed over, and never for a few bytes.
  if (head < kCompactBytes || head < left) return;
  pending.erase(0, head);
  token_search.shift(head);
  head = 0;
}

}  // namespace lumira::parsing
