// The filter core: token search, mode switching, the release step, trimming, chunking, stops, the
// text and search-query paths, the citation path (the parser itself is in citations_filter.cpp),
// the flush and the whole-generation operations.
//
// The token search walks pending once: at each byte that can start a key it tries the keys of that
// first byte, longest first, so the earliest key wins and, at one position, the longest. Positions
// already proven free of keys are remembered in token_scan_from (up to the first place where the
// end of pending could still grow into a key), so held text is never searched again. Consumed text
// stays in pending behind `head` and is cut away only when it outweighs the held text, so neither
// a write that holds many switches nor a stream of small writes moves the buffer each time.
//
// A finished filter leaves a large pending buffer to the next filter of its thread that comes to
// hold much text, so a server whose streams now and then hold megabytes does not fault in fresh
// pages for every such stream. One buffer per thread is kept, of bounded size.
#include "parsing/filter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "errors/diagnostics.h"

namespace lumira::parsing {
namespace {

constexpr const char* kTarget = "tavrin_lumira::parsing::filter";
// The longest mark-up pattern the citation memos search for ("</qv: ").
constexpr std::size_t kLongestMarkup = 6;
// Consumed text is kept in front of `head` up to this size before it is cut away.
constexpr std::size_t kCompactBytes = 4096;

[[maybe_unused]] std::string format_bytes(std::string_view bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return s + "]";
}

// Pending buffers from kSpareMin to kSpareMax bytes of capacity are kept for reuse: smaller ones
// cost malloc nothing, larger ones would hold too much memory idle. A filter is not a render (it
// lives across writes, on any thread), so render memory does not serve it; this is the one place
// a filter keeps memory for the next. Measured with bench_filter: a 4 MB stream held whole takes
// about 2,900 page faults without it and none with it (median 338 against 417 ms with its
// citations held, 94 against 120 ms with its text ignored).
constexpr std::size_t kSpareMin = 64 << 10;
constexpr std::size_t kSpareMax = 16 << 20;

// A thread's spare buffer. Filters destroyed during thread exit, after it, find `spare_gone` set
// (a flag without destructor stays readable) and free their buffer as usual.
thread_local bool spare_gone = false;
struct SpareBuffer {
  std::string text;
  ~SpareBuffer() { spare_gone = true; }
};
thread_local SpareBuffer spare;

bool is_stop(FilterMode mode) { return mode == FilterMode::InclusiveStop || mode == FilterMode::ExclusiveStop; }

void shift(std::size_t& position, std::size_t by) { position = position > by ? position - by : 0; }

void shift(ScanMemo& memo, std::size_t by) {
  shift(memo.lo, by);
  shift(memo.hi, by);
}

// Content at and after `position` changed: nothing the memo says about it holds any more.
void clip(ScanMemo& memo, std::size_t position, std::size_t pattern_length) {
  const std::size_t limit = position >= pattern_length - 1 ? position - (pattern_length - 1) : 0;
  memo.hi = std::min(memo.hi, limit);
  memo.lo = std::min(memo.lo, memo.hi);
}

}  // namespace

// --- Search ---

PartialSearch find_partial(std::string_view text, std::span<const std::string_view> tokens) {
  PartialSearch result;
  bool found = false;
  bool partial = false;
  std::size_t best_partial = text.size();
  for (std::string_view token : tokens) {
    if (token.empty()) continue;
    const std::size_t at = text.find(token);
    if (at != std::string_view::npos) {
      if (!found || at < result.match.position) {
        found = true;
        result.match.token.assign(token);
        result.match.position = at;
      }
      continue;
    }
    // Longest trailing proper prefix first: its start is the smallest for this token.
    for (std::size_t k = std::min(token.size() - 1, text.size()); k >= 1; --k) {
      if (is_utf8_continuation(static_cast<unsigned char>(token[k]))) continue;
      if (text.substr(text.size() - k) == token.substr(0, k)) {
        best_partial = std::min(best_partial, text.size() - k);
        partial = true;
        break;
      }
    }
  }
  if (found) {
    result.kind = PartialSearch::Kind::Found;
  } else if (partial) {
    result.kind = PartialSearch::Kind::Partial;
    result.partial_position = best_partial;
  }
  return result;
}

// --- Aggregation ---

void OutputFold::add(FilterOutput& output) {
  if (!output.text.empty()) {
    auto& field = output.is_reasoning ? result_.reasoning : result_.content;
    if (field) {
      *field += output.text;
    } else {
      field = std::move(output.text);
    }
  }
  for (FilterCitation& citation : output.citations) result_.citations.push_back(std::move(citation));
  if (output.tool_call) {
    FilterToolCallDelta& delta = *output.tool_call;
    auto [it, inserted] = calls_.try_emplace(delta.index);
    AccumulatedToolCall& call = it->second;
    if (inserted) call.index = delta.index;
    if (!delta.id.empty()) call.id = std::move(delta.id);
    if (!delta.name.empty()) call.name = std::move(delta.name);
    call.arguments += delta.arguments;
    if (delta.param) {
      if (!call.processed_params.empty() && call.processed_params.back().name == delta.param->name) {
        call.processed_params.back().value_delta += delta.param->value_delta;
      } else {
        call.processed_params.push_back(std::move(*delta.param));
      }
    }
  }
  if (output.search_query) result_.search_queries.push_back(std::move(*output.search_query));
}

FilterAggregatedResult OutputFold::finish() && {
  result_.tool_calls.reserve(calls_.size());
  for (auto& [index, call] : calls_) result_.tool_calls.push_back(std::move(call));
  return std::move(result_);
}

FilterAggregatedResult aggregate(std::vector<FilterOutput> outputs) {
  OutputFold fold;
  for (FilterOutput& output : outputs) fold.add(output);
  return std::move(fold).finish();
}

// --- Options ---

void FilterImpl::apply_options(FilterOptions options) {
  static_cast<FilterFlags&>(*this) = static_cast<const FilterFlags&>(options);
  chunk_size = options.chunk_size;
  initial_mode = options.initial_mode;
  mode = options.initial_mode;
  document_ids = std::move(options.document_ids);
  for (auto& [token, token_mode] : options.special_tokens) special_tokens.insert_or_assign(token, token_mode);
  for (auto& stop : options.inclusive_stops) special_tokens.insert_or_assign(stop, FilterMode::InclusiveStop);
  for (auto& stop : options.exclusive_stops) special_tokens.insert_or_assign(stop, FilterMode::ExclusiveStop);

  // An empty key would match everywhere without consuming anything; it takes no part in searches.
  for (auto& bucket : keys_by_first_byte) bucket.clear();
  max_key_length = 0;
  for (const auto& [token, token_mode] : special_tokens) {
    if (token.empty()) continue;
    const auto first = static_cast<unsigned char>(token[0]);
    first_byte_table[first] = true;
    keys_by_first_byte[first].emplace_back(token, token_mode);
    max_key_length = std::max(max_key_length, token.size());
  }
  for (auto& bucket : keys_by_first_byte) {
    std::sort(bucket.begin(), bucket.end(), [](const auto& a, const auto& b) {
      return a.first.size() != b.first.size() ? a.first.size() > b.first.size() : a.first < b.first;
    });
  }
  reset_memos(head);
}

// --- The streaming loop ---

std::vector<FilterOutput> FilterImpl::write_text(std::string_view text) {
  std::vector<FilterOutput> out;
  write_text_into(text, out);
  return out;
}

void FilterImpl::write_text_into(std::string_view text, std::vector<FilterOutput>& out) {
  if (stopped) return;
  const std::size_t size = pending.size() + text.size();
  if (size > pending.capacity() && size >= kSpareMin) adopt_spare(size);
  pending.append(text);
  run_loop(out);
  compact();
}

void FilterImpl::run_loop(std::vector<FilterOutput>& out) {
  for (;;) {
    const TokenHit hit = scan_tokens();
    if (hit.kind == TokenHit::Kind::Partial) return;  // the whole buffer waits for the next piece
    if (hit.kind == TokenHit::Kind::Nothing) {
      release(out);
      return;
    }
    // The text before the key goes to the current mode first. At a switch, what the handler
    // holds back is dropped. At a stop, what reasoning or a tool call holds back is ended as by
    // the flush (it is not content); what the other modes hold becomes the stop's text.
    const bool stop = is_stop(hit.mode);
    const bool end_mode = stop && (mode == FilterMode::Reasoning || mode == FilterMode::ToolAction);
    TokenHit key = hit;
    if (key.position > head) {
      const std::size_t size_before = pending.size();
      const std::size_t consumed =
          handle_token(mode, std::string_view(pending).substr(head, key.position - head), end_mode, out);
      key.position += pending.size() - size_before;  // a UTF-8 repair may have lengthened that text
      if (stop) head = end_mode ? key.position : head + std::min(consumed, key.position - head);
    }
    if (end_mode) streamed_offset.reset();
    if (stop) {
      emit_stop(key, out);
      stopped = true;
      release_pending();
      head = 0;
      reset_memos(0);
      return;
    }
    head = key.position + key.length;
    reset_memos(head);
    streamed_offset.reset();
    enter_mode(hit.mode);
  }
}

FilterImpl::TokenHit FilterImpl::scan_tokens() {
  TokenHit hit;
  const std::size_t end = pending.size();
  const auto* data = reinterpret_cast<const unsigned char*>(pending.data());
  const std::size_t start = std::max({head, token_scan_from, token_skip_to});
  std::size_t p = start;
  const bool in_answer = mode == FilterMode::Answer || mode == FilterMode::GroundedAnswer;
  while (p < end) {
    if (!first_byte_table[data[p]]) {
      ++p;
      continue;
    }
    bool skipped = false;
    for (const auto& [key, key_mode] : keys_by_first_byte[data[p]]) {
      if (key.size() > end - p || std::memcmp(data + p, key.data(), key.size()) != 0) continue;
      if (key_mode == FilterMode::Answer && in_answer) {
        // Inside an answer an answer label is text, not a switch; the search goes on after it.
        token_skip_to = p + key.size();
        skipped = true;
        break;
      }
      token_scan_from = p;
      hit.kind = TokenHit::Kind::Found;
      hit.position = p;
      hit.length = key.size();
      hit.mode = key_mode;
      return hit;
    }
    p = skipped ? token_skip_to : p + 1;
  }
  // No key. One can still start only where the rest of pending is a proper prefix of it (a
  // candidate), so only near the end; the next search begins at the first candidate. Only a prefix
  // cut at a character boundary of its key holds the buffer.
  const std::size_t back_off = max_key_length > 0 ? max_key_length - 1 : 0;
  const std::size_t settled = end > back_off ? end - back_off : 0;
  std::size_t first_candidate = end;
  for (std::size_t q = std::max({start, token_skip_to, settled}); q < end; ++q) {
    if (!first_byte_table[data[q]]) continue;
    const std::size_t rest = end - q;
    for (const auto& [key, key_mode] : keys_by_first_byte[data[q]]) {
      if (rest >= key.size() || std::memcmp(data + q, key.data(), rest) != 0) continue;
      first_candidate = std::min(first_candidate, q);
      if (is_utf8_continuation(static_cast<unsigned char>(key[rest]))) continue;
      token_scan_from = first_candidate;
      hit.kind = TokenHit::Kind::Partial;
      hit.position = q;
      return hit;
    }
  }
  token_scan_from = first_candidate;
  return hit;
}

FilterImpl::TokenHit FilterImpl::scan_tokens_in(std::string_view text, std::size_t from) const {
  TokenHit hit;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t p = from; p < text.size(); ++p) {
    if (!first_byte_table[data[p]]) continue;
    for (const auto& [key, key_mode] : keys_by_first_byte[data[p]]) {
      if (key.size() > text.size() - p || std::memcmp(data + p, key.data(), key.size()) != 0) continue;
      hit.kind = TokenHit::Kind::Found;
      hit.position = p;
      hit.length = key.size();
      hit.mode = key_mode;
      return hit;
    }
  }
  return hit;
}

void FilterImpl::emit_stop(const TokenHit& hit, std::vector<FilterOutput>& out) {
  // Text already released from an open citation is not released again.
  const std::size_t start = head + streamed_offset.value_or(0);
  if (hit.mode == FilterMode::InclusiveStop) {
    const std::size_t end = hit.position + hit.length;
    FilterOutput output;
    output.text = utf8_lossy(std::string_view(pending).substr(std::min(start, end), end - std::min(start, end)));
    out.push_back(std::move(output));
    return;
  }
  if (hit.position == head) return;
  const std::size_t from = std::min(start, hit.position);
  std::string lossy = utf8_lossy(std::string_view(pending).substr(from, hit.position - from));
  std::string_view kept = lossy;
  if (right_trimmed) kept.remove_suffix(trailing_white_space(kept));
  if (left_trimmed) {
    kept.remove_prefix(leading_white_space(kept));
    if (!kept.empty()) left_trimmed = false;
  }
  FilterOutput output;
  output.text.assign(kept);
  out.push_back(std::move(output));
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

void FilterImpl::release(std::vector<FilterOutput>& out) {
  if (head >= pending.size()) return;
  ++chunk_counter;
  if (chunk_size > 1 && chunk_counter < chunk_size) return;
  const std::size_t consumed = handle_token(mode, std::string_view(pending).substr(head), false, out);
  head += std::min(consumed, pending.size() - head);
  chunk_counter = 0;
}

// --- Mode handlers ---

std::size_t FilterImpl::handle_token(FilterMode token_mode, std::string_view segment, bool final,
                                     std::vector<FilterOutput>& out) {
  switch (token_mode) {
    case FilterMode::Text:
      return process_text(segment, out);
    case FilterMode::Ignore:
    case FilterMode::NextSearchQuery:
      return 0;
    case FilterMode::ToolAction: {
      const std::size_t consumed =
          ruvo_tool_calls ? parse_ruvo_actions(segment, out) : parse_actions(segment, out);
      return std::min(consumed, segment.size());
    }
    case FilterMode::Reasoning:
    case FilterMode::GroundedAnswer:
      return citation_path(token_mode, segment, final, out);
    case FilterMode::Answer:
      return stream_non_grounded_answer ? process_text(segment, out) : segment.size();
    case FilterMode::InclusiveStop:
    case FilterMode::ExclusiveStop:
      LUMIRA_DIAG(Error, kTarget, "in stop mode but we should have already stopped");
      return 0;
    case FilterMode::SearchQuery:
      return search_query_path(segment, out);
  }
  return 0;
}

bool FilterImpl::in_pending(std::string_view text) const {
  const std::less<const char*> before;
  const char* begin = pending.data();
  const char* end = begin + pending.size();
  return !before(text.data(), begin) && !before(end, text.data() + text.size());
}

FilterImpl::Prepared FilterImpl::prepare_text(std::string_view segment) {
  Prepared prepared;
  scratch_used = false;
  const bool own = in_pending(segment) && segment.data() == pending.data() + head;
  const std::size_t base = own ? head : 0;

  // The UTF-8 rule. Text before utf8_valid_to was checked by an earlier call.
  const std::size_t checked = own && utf8_valid_to > base ? std::min(utf8_valid_to - base, segment.size()) : 0;
  const std::size_t valid = checked + valid_utf8_prefix(segment.substr(checked));
  if (valid < segment.size()) {
    if (own) utf8_valid_to = base + valid;
    if (segment.size() < 4) {
      prepared.hold = true;  // most likely a character cut by the piece boundary
      return prepared;
    }
    LUMIRA_DIAG(Warning, kTarget, "emitting invalid utf8: " + format_bytes(segment));
    std::string repaired = utf8_lossy(segment.substr(valid));
    if (own) {
      const std::size_t old_size = segment.size();
      pending.replace(base + valid, old_size - valid, repaired);
      invalidate_from(base + valid);
      segment = std::string_view(pending).substr(base, valid + repaired.size());
    } else {
      scratch.assign(segment.substr(0, valid));
      scratch += repaired;
      scratch_used = true;
      segment = scratch;
    }
  }
  if (own) utf8_valid_to = std::max(utf8_valid_to, base + segment.size());
  prepared.segment = segment;

  // Trailing white space is held (not consumed); with the memo a long run is walked only once.
  std::size_t keep = segment.size();
  if (right_trimmed) {
    if (own) {
      const std::string_view all(pending);
      std::size_t p = base + segment.size();
      const std::size_t end = p;
      while (p > base) {
        if (white_space.lo < white_space.hi && p == white_space.hi) {
          p = std::max(white_space.lo, base);
          continue;
        }
        const std::size_t length = white_space_at_back(all.substr(base, p - base));
        if (length == 0) break;
        p -= length;
      }
      white_space = {p, end};
      keep = p - base;
    } else {
      keep -= trailing_white_space(segment);
    }
  }
  prepared.trail = segment.size() - keep;
  std::string_view text = segment.substr(0, keep);
  if (left_trimmed) {
    prepared.lead = leading_white_space(text);
    text.remove_prefix(prepared.lead);
    if (!text.empty()) left_trimmed = false;
  }
  prepared.text = text;
  return prepared;
}

std::size_t FilterImpl::map_back(std::string_view original, std::size_t repaired_consumed) const {
  if (!scratch_used) return repaired_consumed;
  std::size_t i = 0, j = 0;
  while (j < repaired_consumed && i < original.size()) {
    const Utf8Sequence s = decode_utf8(original, i);
    j += s.valid ? s.length : 3;
    i += s.length;
  }
  return i;
}

std::size_t FilterImpl::process_text(std::string_view segment, std::vector<FilterOutput>& out) {
  const std::string_view original = segment;
  const Prepared prepared = prepare_text(segment);
  if (prepared.hold) return 0;
  if (!prepared.text.empty()) {
    FilterOutput output;
    output.text.assign(prepared.text);
    out.push_back(std::move(output));
  }
  return map_back(original, prepared.segment.size() - prepared.trail);
}

std::size_t FilterImpl::search_query_path(std::string_view segment, std::vector<FilterOutput>& out) {
  const std::string_view original = segment;
  const Prepared prepared = prepare_text(segment);
  if (prepared.hold) return 0;
  if (!prepared.text.empty()) {
    FilterOutput output;
    output.search_query = SearchQueryDelta{search_query_index, std::string(prepared.text)};
    out.push_back(std::move(output));
    query_emitted = true;
  }
  return map_back(original, prepared.segment.size() - prepared.trail);
}

std::size_t FilterImpl::citation_path(FilterMode token_mode, std::string_view segment, bool final,
                                      std::vector<FilterOutput>& out) {
  const std::string_view original = segment;
  const Prepared prepared = prepare_text(segment);
  if (prepared.hold) return 0;
  FilterOutput output;
  bool emitted = false;
  const std::size_t parsed = parse_citations_into(prepared.text, token_mode, output, emitted);
  if (final) {
    // End of stream: text held for unfinished mark-up is released as it is, after whatever the
    // parser released, so held writes that reach the flush together lose nothing.
    const std::size_t rest = parsed + streamed_offset.value_or(0);
    if (rest < prepared.text.size()) output.text.append(prepared.text.substr(rest));
  }
  // Reasoning is released only to callers that asked for tool actions and reasoning.
  const bool keep = token_mode != FilterMode::Reasoning || stream_tool_actions;
  if (keep && (!output.text.empty() || !output.citations.empty())) {
    output.is_reasoning = token_mode == FilterMode::Reasoning;
    out.push_back(std::move(output));
  }
  return map_back(original, prepared.lead + parsed);
}

// --- End of stream and whole generations ---

FilterAggregatedResult FilterImpl::flush_partials() {
  std::vector<FilterOutput> out;
  flush_partials_into(out);
  return aggregate(std::move(out));
}

void FilterImpl::flush_partials_into(std::vector<FilterOutput>& out) {
  stopped = true;
  if (head < pending.size() && !is_stop(mode)) {
    handle_token(mode, std::string_view(pending).substr(head), true, out);
  }
  release_pending();
  head = 0;
  reset_memos(0);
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
  // The text is cut after every key, as if each key had arrived as a token of its own.
  StepFold fold;
  std::size_t position = 0;
  while (position < text.size() && !stopped) {
    const TokenHit hit = scan_tokens_in(text, position);
    const std::size_t end = hit.kind == TokenHit::Kind::Found ? hit.position + hit.length : text.size();
    fold.run([&](auto& out) { write_text_into(text.substr(position, end - position), out); });
    position = end;
  }
  fold.run([&](auto& out) { flush_partials_into(out); });
  return std::move(fold).finish();
}

std::vector<bool> FilterImpl::classify_content_chunks(std::span<const std::string> token_strings) {
  std::vector<bool> result;
  result.reserve(token_strings.size());
  for (const std::string& piece : token_strings) result.push_back(aggregate(write_text(piece)).content.has_value());
  return result;
}

// --- Buffer reuse ---

FilterImpl::~FilterImpl() { release_pending(); }

void FilterImpl::adopt_spare(std::size_t size) {
  // A spare too small for this write would be outgrown at once: it stays for a later filter.
  if (spare_gone || spare.text.capacity() < size) return;
  spare.text.assign(pending);
  pending.swap(spare.text);
  spare.text = std::string();
}

void FilterImpl::release_pending() {
  pending.clear();
  const std::size_t capacity = pending.capacity();
  if (!spare_gone && capacity >= kSpareMin && capacity <= kSpareMax && capacity > spare.text.capacity()) {
    pending.swap(spare.text);
  }
  pending = std::string();
}

// --- Memo upkeep ---

void FilterImpl::invalidate_from(std::size_t position) {
  const std::size_t back_off = max_key_length > 0 ? max_key_length - 1 : 0;
  token_scan_from = std::min(token_scan_from, position > back_off ? position - back_off : 0);
  token_skip_to = std::min(token_skip_to, position);
  white_space.hi = std::min(white_space.hi, position);
  white_space.lo = std::min(white_space.lo, white_space.hi);
  for (ScanMemo* memo : {&lt_memo, &open_tag_memo, &open_end_memo, &close_tag_memo, &close_end_memo}) {
    clip(*memo, position, kLongestMarkup);
  }
}

void FilterImpl::reset_memos(std::size_t position) {
  token_scan_from = token_skip_to = utf8_valid_to = position;
  for (ScanMemo* memo : {&white_space, &lt_memo, &open_tag_memo, &open_end_memo, &close_tag_memo, &close_end_memo}) {
    *memo = {position, position};
  }
}

void FilterImpl::compact() {
  // Consumed text is cut away only once it outweighs both the held text and kCompactBytes, so the
  // held text moves at most once per byte consumed, and a write that releases a few bytes costs
  // nothing here.
  if (head < kCompactBytes || head < pending.size() - head) return;
  pending.erase(0, head);
  for (std::size_t* position : {&token_scan_from, &token_skip_to, &utf8_valid_to}) shift(*position, head);
  for (ScanMemo* memo : {&white_space, &lt_memo, &open_tag_memo, &open_end_memo, &close_tag_memo, &close_end_memo}) {
    shift(*memo, head);
  }
  head = 0;
}

}  // namespace lumira::parsing
