// The built-in filters: default, items, lower, replace and upper, one function each, registered
// in the table at the end. Other filters come from the environment (Environment::add_filter).
#include <algorithm>
#include <limits>

#include "jinja/builtins.h"
#include "jinja/runtime.h"
#include "jinja/unicode.h"
#include "text/search.h"

namespace lumira::jinja::detail {
namespace {

// The text form of a filter's operand: a string as it is, anything else written into `scratch`
// within the output limit and charged as a text built.
std::string_view text_of(Runtime& rt, const Value& value, std::string& scratch) {
  if (value.is_string()) return value.as_string();
  scratch.clear();
  if (!append_text(value, scratch, rt.limits().max_output_bytes, &rt)) text_too_long(rt.limits().max_output_bytes);
  rt.charge_bytes(scratch.size());
  return scratch;
}

// A text mapped by `map` (unicode::to_lower, to_upper) within the output limit.
template <class Map>
Value mapped_text(Runtime& rt, const Value& input, Map map) {
  std::string scratch;
  std::string_view text = text_of(rt, input, scratch);
  std::string out;
  if (!map(text, out, rt.limits().max_output_bytes)) text_too_long(rt.limits().max_output_bytes);
  return rt.make_string(std::move(out));
}

// default(default_value='', boolean=false): the default replaces an undefined value, and with
// `boolean` also any false value. None is defined and stays.
Value filter_default(Runtime&, const Value& input, const ArgValues& args) {
  const Value* bound[2];
  bind_args("default", args, {"default_value", "boolean"}, bound);
  bool replace_false = bound[1] != nullptr && truthy(*bound[1]);
  if (input.is_undefined() || (replace_false && !truthy(input))) {
    return bound[0] != nullptr ? *bound[0] : Value::borrowed_string("");
  }
  return input;
}

// items: the [key, value] pairs of a map, in order. Anything else is an invalid operation.
Value filter_items(Runtime& rt, const Value& input, const ArgValues& args) {
  bind_args("items", args, {}, nullptr);
  if (!input.is_map()) {
    fail(ErrorKind::InvalidOperation, "items expects a map, got " + std::string(input.kind_name()));
  }
  std::size_t size = container_size(input);
  rt.charge_items(size * 2);
  Value pairs = rt.new_list(size);
  for (std::size_t i = 0; i < size; ++i) {
    Value pair = rt.new_list(2);
    pair.list().items.push_back(map_key(input, i));
    pair.list().items.push_back(map_value(input, i));
    seal(pair);
    pairs.list().items.push_back(std::move(pair));
  }
  seal(pairs);
  return pairs;
}

// The common case of lower and upper: an ASCII string (role names, types). Plain ASCII case
// mapping gives the same text as the Unicode one there; a string already in the wanted case is
// returned as it is instead of copied, and a recent mapping of the same text is shared. Charges
// the bytes as the general path does, so the budget is spent the same way. Returns false (and
// does nothing) for anything else.
bool ascii_case(Runtime& rt, const Value& input, char from, Value& result) {
  if (!input.is_string()) return false;
  std::string_view text = input.as_string();
  bool change = false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    change = change || (c >= from && c <= from + 25);
  }
  if (!change) {
    rt.charge_bytes(text.size());
    result = input;
    return true;
  }
  if (const Value* known = rt.find_mapped(from, text)) {
    rt.charge_bytes(text.size());
    result = *known;
    return true;
  }
  std::string mapped(text);
  for (char& c : mapped) {
    if (c >= from && c <= from + 25) c = static_cast<char>(c ^ 0x20);
  }
  result = rt.make_string(std::move(mapped));
  rt.remember_mapped(from, input, result);
  return true;
}

Value filter_lower(Runtime& rt, const Value& input, const ArgValues& args) {
  bind_args("lower", args, {}, nullptr);
  Value result;
  if (ascii_case(rt, input, 'A', result)) return result;
  return mapped_text(rt, input, unicode::to_lower);
}

Value filter_upper(Runtime& rt, const Value& input, const ArgValues& args) {
  bind_args("upper", args, {}, nullptr);
  Value result;
  if (ascii_case(rt, input, 'a', result)) return result;
  return mapped_text(rt, input, unicode::to_upper);
}

// replace(old, new, count=none): Python's str.replace over the text forms; an empty `old` inserts
// `new` before every character and at the end.
Value filter_replace(Runtime& rt, const Value& input, const ArgValues& args) {
  const Value* bound[3];
  bind_args("replace", args, {"old", "new", "count"}, bound);
  if (bound[0] == nullptr || bound[1] == nullptr) {
    fail(ErrorKind::MissingArgument, "replace needs the arguments 'old' and 'new'");
  }
  std::int64_t count = -1;
  if (bound[2] != nullptr && !bound[2]->is_none() && !bound[2]->is_undefined()) {
    if (bound[2]->type() == Value::Type::Int) {
      count = bound[2]->int_value();
    } else if (bound[2]->type() == Value::Type::Bool) {
      count = bound[2]->bool_value() ? 1 : 0;
    } else if (bound[2]->type() != Value::Type::UInt) {
      fail(ErrorKind::InvalidOperation, "replace count must be an integer, got " + std::string(bound[2]->kind_name()));
    }
  }
  std::uint64_t limit = count < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(count);
  std::string text_scratch, old_scratch, new_scratch;
  std::string_view text = text_of(rt, input, text_scratch);
  std::string_view old_text = text_of(rt, *bound[0], old_scratch);
  std::string_view new_text = text_of(rt, *bound[1], new_scratch);
  const std::size_t max_bytes = rt.limits().max_output_bytes;
  std::string out;
  std::uint64_t done = 0;
  // Fails before the text would grow past the limit.
  auto grow = [&](std::size_t more) {
    if (more > max_bytes - std::min(max_bytes, out.size())) text_too_long(max_bytes);
  };
  if (old_text.empty()) {
    std::size_t pos = 0;
    while (pos < text.size() && done < limit) {
      grow(new_text.size() + 4);
      out += new_text;
      ++done;
      std::size_t start = pos;
      unicode::decode(text, pos);
      out.append(text, start, pos - start);
    }
    rt.charge_scan(pos);
    if (pos >= text.size() && done < limit) {
      grow(new_text.size());
      out += new_text;
    } else {
      grow(text.size() - pos);
      out.append(text, pos, std::string::npos);
    }
    return rt.make_string(std::move(out));
  }
  rt.charge_scan(old_text.size());  // preparing the search reads the pattern, however short the text
  const text::TextSearch search(old_text);
  std::size_t pos = 0;
  while (done < limit) {
    std::size_t found = search.find(text, pos);
    if (found == text::TextSearch::npos) break;
    grow(found - pos + new_text.size());
    out.append(text, pos, found - pos);
    out += new_text;
    pos = found + old_text.size();
    ++done;
  }
  rt.charge_scan(done < limit ? text.size() : pos);
  if (done == 0) return input.is_string() ? input : rt.make_string(std::string(text));
  grow(text.size() - pos);
  out.append(text, pos, std::string::npos);
  return rt.make_string(std::move(out));
}

struct FilterEntry {
  std::string_view name;
  BuiltinFilterFn fn;
};

constexpr FilterEntry kFilters[] = {
    {"default", filter_default},
    {"items", filter_items},
    {"lower", filter_lower},
    {"replace", filter_replace},
    {"upper", filter_upper},
};

}  // namespace

BuiltinFilterFn find_filter(std::string_view name) {
  for (const FilterEntry& entry : kFilters) {
    if (entry.name == name) return entry.fn;
  }
  return nullptr;
}

}  // namespace lumira::jinja::detail
