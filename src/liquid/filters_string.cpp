// String filters: case, whitespace, concatenation, replacing, slicing, truncating, splitting, and
// default. Every input goes through Ruby's to_s first; lengths and offsets count characters.
#include <algorithm>
#include <limits>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/filter_support.h"
#include "liquid/filters.h"
#include "liquid/limits.h"
#include "liquid/number.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"
#include "text/search.h"

namespace lumira::liquid {
namespace {

using Args = std::span<const Value>;

// The filters read their operands as text without copying them (operand_text).
Value filter_downcase(Context& c, const Value& input, Args) {
  std::string scratch;
  return text_result(c, downcase(operand_text(c, input, scratch)));
}
Value filter_upcase(Context& c, const Value& input, Args) {
  std::string scratch;
  return text_result(c, upcase(operand_text(c, input, scratch)));
}
Value filter_capitalize(Context& c, const Value& input, Args) {
  std::string scratch;
  return text_result(c, capitalize(operand_text(c, input, scratch)));
}

Value filter_strip(Context& c, const Value& input, Args) {
  std::string scratch;
  return text_result(c, std::string(strip(operand_text(c, input, scratch))));
}
Value filter_lstrip(Context& c, const Value& input, Args) {
  std::string scratch;
  return text_result(c, std::string(lstrip(operand_text(c, input, scratch))));
}
Value filter_rstrip(Context& c, const Value& input, Args) {
  std::string scratch;
  return text_result(c, std::string(rstrip(operand_text(c, input, scratch))));
}

Value filter_strip_newlines(Context& c, const Value& input, Args) {
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') continue;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return text_result(c, std::move(out));
}

// `first` followed by `second`, failing before the text would pass the limit.
Value joined_text(Context& c, std::string_view first, std::string_view second) {
  std::string out;
  Context::check_room(out, first.size());
  Context::check_room(out, first.size() + second.size());
  out.reserve(first.size() + second.size());
  out += first;
  out += second;
  return text_result(c, std::move(out));
}

Value filter_append(Context& c, const Value& input, Args args) {
  std::string input_scratch, arg_scratch;
  return joined_text(c, operand_text(c, input, input_scratch), operand_text(c, arg(args, 0), arg_scratch));
}

Value filter_prepend(Context& c, const Value& input, Args args) {
  std::string input_scratch, arg_scratch;
  return joined_text(c, operand_text(c, arg(args, 0), arg_scratch), operand_text(c, input, input_scratch));
}

// Appends `piece` to `out`, failing instead when the text would pass the limit.
void append_checked(std::string_view piece, std::string& out) {
  Context::check_room(out, piece.size());
  out.append(piece);
}

// Appends a String#sub/gsub replacement for the match text[start, start + length): \0 and \&
// give the match, \` the text before it, \' the text after it, \\ a backslash, \1-\9 nothing.
void append_replacement(std::string_view replacement, std::string_view text, std::size_t start, std::size_t length,
                        std::string& out) {
  if (replacement.find('\\') == std::string_view::npos) {
    append_checked(replacement, out);
    return;
  }
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '\\' || i + 1 >= replacement.size()) {
      out += c;
      continue;
    }
    const char next = replacement[++i];
    if (next == '0' || next == '&') {
      append_checked(text.substr(start, length), out);
    } else if (next == '`') {
      append_checked(text.substr(0, start), out);
    } else if (next == '\'') {
      append_checked(text.substr(start + length), out);
    } else if (next == '\\') {
      out += '\\';
    } else if (next >= '1' && next <= '9') {
      // no groups in a plain-text pattern
    } else {
      out += '\\';
      out += next;
    }
  }
  Context::check_text(out);
}

// String#gsub (all) or #sub (first) with a plain-text pattern. Returns false, leaving `out` alone,
// when the pattern does not occur. The text is searched in linear time, whatever the pattern.
bool substitute(std::string_view text, std::string_view pattern, std::string_view replacement, bool all,
                std::string& out) {
  if (pattern.empty()) {
    // An empty pattern matches before every character and at the end.
    std::size_t pos = 0;
    while (true) {
      append_replacement(replacement, text, pos, 0, out);
      if (pos >= text.size() || !all) break;
      const std::size_t start = pos;
      next_codepoint(text, pos);
      append_checked(text.substr(start, pos - start), out);
    }
    if (!all) append_checked(text, out);
    return true;
  }
  const text::TextSearch search(pattern);
  std::size_t pos = 0;
  std::size_t found = search.find(text);
  if (found == text::TextSearch::npos) return false;
  do {
    append_checked(text.substr(pos, found - pos), out);
    append_replacement(replacement, text, found, pattern.size(), out);
    pos = found + pattern.size();
  } while (all && (found = search.find(text, pos)) != text::TextSearch::npos);
  append_checked(text.substr(pos), out);
  return true;
}

// replace, replace_first, remove and remove_first. A text without the pattern comes back as it is.
Value substitute_filter(Context& c, const Value& input, const Value& pattern, const Value* replacement, bool all) {
  std::string input_scratch, pattern_scratch, replacement_scratch;
  const std::string_view text = operand_text(c, input, input_scratch);
  std::string out;
  if (!substitute(text, operand_text(c, pattern, pattern_scratch),
                  replacement == nullptr ? std::string_view() : operand_text(c, *replacement, replacement_scratch),
                  all, out)) {
    return input.is_string() ? input : text_result(c, std::string(text));
  }
  return text_result(c, std::move(out));
}

Value filter_replace(Context& c, const Value& input, Args args) {
  return substitute_filter(c, input, arg(args, 0), &arg(args, 1), true);
}
Value filter_replace_first(Context& c, const Value& input, Args args) {
  return substitute_filter(c, input, arg(args, 0), &arg(args, 1), false);
}
Value filter_remove(Context& c, const Value& input, Args args) {
  return substitute_filter(c, input, arg(args, 0), nullptr, true);
}
Value filter_remove_first(Context& c, const Value& input, Args args) {
  return substitute_filter(c, input, arg(args, 0), nullptr, false);
}

// The last occurrence replaced literally (no backslash sequences, unlike replace).
Value replace_last(Context& c, const Value& input, const Value& pattern_value, std::string_view replacement) {
  std::string input_scratch, pattern_scratch;
  const std::string_view text = operand_text(c, input, input_scratch);
  const std::string_view pattern = operand_text(c, pattern_value, pattern_scratch);
  const std::size_t found = text::rfind_text(text, pattern);
  if (found == text::TextSearch::npos) return text_result(c, std::string(text));
  std::string out;
  append_checked(text.substr(0, found), out);
  append_checked(replacement, out);
  append_checked(text.substr(found + pattern.size()), out);
  return text_result(c, std::move(out));
}

Value filter_replace_last(Context& c, const Value& input, Args args) {
  std::string scratch;
  return replace_last(c, input, arg(args, 0), operand_text(c, arg(args, 1), scratch));
}
Value filter_remove_last(Context& c, const Value& input, Args args) { return replace_last(c, input, arg(args, 0), ""); }

// Ruby's slice(start, length) bounds on a sequence of `size`: false when the result is nil.
bool slice_bounds(std::int64_t size, std::int64_t start, std::int64_t length, std::int64_t& from, std::int64_t& count) {
  if (length < 0) return false;
  if (start < 0) {
    start += size;
    if (start < 0) return false;
  }
  if (start > size) return false;
  from = start;
  count = std::min(length, size - start);
  return true;
}

Value filter_slice(Context& c, const Value& input, Args args) {
  const std::int64_t start = operand_integer(c, arg(args, 0));
  const std::int64_t length = args.size() > 1 && args[1].truthy() ? operand_integer(c, args[1]) : 1;
  std::int64_t from = 0;
  std::int64_t count = 0;
  if (input.kind() == Value::Kind::Array) {
    const Array& items = input.as_array();
    if (!slice_bounds(static_cast<std::int64_t>(items.size()), start, length, from, count)) return Value::array({});
    return array_result(c, Array(items.begin() + from, items.begin() + from + count));
  }
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  if (!slice_bounds(static_cast<std::int64_t>(char_count(text)), start, length, from, count)) {
    return Value::string("");
  }
  const std::size_t begin = char_offset(text, static_cast<std::size_t>(from));
  const std::size_t end = begin + char_offset(text.substr(begin), static_cast<std::size_t>(count));
  return text_result(c, std::string(text.substr(begin, end - begin)));
}

Value filter_truncate(Context& c, const Value& input, Args args) {
  if (input.is_nil()) return Value();
  std::string text_scratch, ellipsis_scratch;
  const std::string_view text = operand_text(c, input, text_scratch);
  const std::int64_t length = args.empty() ? 50 : operand_integer(c, args[0]);
  const std::string_view ellipsis = args.size() > 1 ? operand_text(c, args[1], ellipsis_scratch) : "...";
  const auto size = static_cast<std::int64_t>(char_count(text));
  if (size <= length) return input.is_string() ? input : Value::string(text);
  // What is kept before the ellipsis: none when the length leaves no room for it (Ruby computes
  // length - ellipsis size with big integers; here it is compared first, so it cannot overflow).
  const auto ellipsis_size = static_cast<std::int64_t>(char_count(ellipsis));
  const std::int64_t keep = length > ellipsis_size ? length - ellipsis_size : 0;
  std::string out(text.substr(0, char_offset(text, static_cast<std::size_t>(keep))));
  append_checked(ellipsis, out);
  return text_result(c, std::move(out));
}

bool is_awk_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// String#split(" ", limit): words separated by runs of whitespace, leading whitespace skipped.
// With a limit (> 0) the last field is the rest of the text, and text ending in whitespace gives a
// last empty field; without one (0) trailing empty fields are dropped. Calls `field` for each
// field in order; stops early when it returns false.
template <class Field>
void awk_split(std::string_view text, std::int64_t limit, Field field) {
  std::int64_t count = 0;
  std::size_t pos = 0;
  while (true) {
    while (pos < text.size() && is_awk_space(text[pos])) ++pos;
    if (pos >= text.size()) break;
    if (limit > 0 && count == limit - 1) {
      field(text.substr(pos));
      return;
    }
    const std::size_t start = pos;
    while (pos < text.size() && !is_awk_space(text[pos])) ++pos;
    ++count;
    if (!field(text.substr(start, pos - start))) return;
    if (pos >= text.size()) return;
  }
  if (limit > 0 && !text.empty()) field(text.substr(text.size()));
}

Value filter_truncatewords(Context& c, const Value& input, Args args) {
  if (input.is_nil()) return Value();
  std::string scratch;
  const std::string_view text = operand_text(c, input, scratch);
  std::int64_t words = args.empty() ? 15 : operand_integer(c, args[0]);
  if (words <= 0) words = 1;
  if (words >= std::numeric_limits<std::int32_t>::max()) {
    detail::fail(ErrorKind::InvalidArgument, "integer " + std::to_string(words) + " too big for truncatewords");
  }
  // The first `words` fields, joined by single spaces, when there are more of them: counted first,
  // so that nothing is built for a text that stays as it is.
  std::int64_t fields = 0;
  awk_split(text, words + 1, [&](std::string_view) { return ++fields <= words; });
  if (fields <= words) return input.is_string() ? input : Value::string(text);
  std::string out;
  fields = 0;
  awk_split(text, words + 1, [&](std::string_view field) {
    if (++fields > words) return false;
    if (fields > 1) out += ' ';
    out.append(field);
    return true;
  });
  std::string ellipsis_scratch;
  append_checked(args.size() > 1 ? operand_text(c, args[1], ellipsis_scratch) : "...", out);
  return text_result(c, std::move(out));
}

Value filter_split(Context& c, const Value& input, Args args) {
  std::string text_scratch, pattern_scratch;
  const std::string_view text = operand_text(c, input, text_scratch);
  const std::string_view pattern = operand_text(c, arg(args, 0), pattern_scratch);
  Array parts;
  const auto add = [&](std::string_view part) {
    if (parts.size() >= kMaxArrayLength) {
      detail::fail(ErrorKind::LimitExceeded, "split makes more than " + std::to_string(kMaxArrayLength) + " parts");
    }
    c.charge_text(kNewStringBytes + part.size());
    parts.push_back(Value::string(part));
    return true;
  };
  if (pattern == " ") {
    awk_split(text, 0, add);
  } else if (pattern.empty()) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t start = pos;
      next_codepoint(text, pos);
      add(text.substr(start, pos - start));
    }
  } else if (!text.empty()) {
    // Trailing empty fields are dropped: empty fields are counted until a field follows them.
    const text::TextSearch search(pattern);
    std::size_t pending_empty = 0;
    std::size_t pos = 0;
    while (true) {
      const std::size_t found = search.find(text, pos);
      const std::string_view field =
          text.substr(pos, found == text::TextSearch::npos ? std::string_view::npos : found - pos);
      if (field.empty()) {
        ++pending_empty;
      } else {
        for (; pending_empty > 0; --pending_empty) add({});
        add(field);
      }
      if (found == text::TextSearch::npos) break;
      pos = found + pattern.size();
    }
  }
  return array_result(c, std::move(parts));
}

Value filter_default(Context&, const Value& input, Args args) {
  const Value fallback = args.empty() ? Value::string("") : args[0];
  bool allow_false = false;
  if (args.size() > 1 && args[1].kind() == Value::Kind::Object) {
    const Value* option = args[1].as_object().find("allow_false");
    allow_false = option != nullptr && option->truthy();
  }
  const bool missing = allow_false ? input.is_nil() : !input.truthy();
  return missing || is_empty(input) ? fallback : input;
}

constexpr FilterSpec kStringFilters[] = {
    {"downcase", filter_downcase, 0, 0},
    {"upcase", filter_upcase, 0, 0},
    {"capitalize", filter_capitalize, 0, 0},
    {"strip", filter_strip, 0, 0},
    {"lstrip", filter_lstrip, 0, 0},
    {"rstrip", filter_rstrip, 0, 0},
    {"strip_newlines", filter_strip_newlines, 0, 0},
    {"append", filter_append, 1, 1},
    {"prepend", filter_prepend, 1, 1},
    {"replace", filter_replace, 1, 2},
    {"replace_first", filter_replace_first, 1, 2},
    {"replace_last", filter_replace_last, 2, 2},
    {"remove", filter_remove, 1, 1},
    {"remove_first", filter_remove_first, 1, 1},
    {"remove_last", filter_remove_last, 1, 1},
    {"slice", filter_slice, 1, 2},
    {"truncate", filter_truncate, 0, 2},
    {"truncatewords", filter_truncatewords, 0, 2},
    {"split", filter_split, 1, 1},
    {"default", filter_default, 0, 2},
};

}  // namespace

std::span<const FilterSpec> string_filters() { return kStringFilters; }

}  // namespace lumira::liquid
