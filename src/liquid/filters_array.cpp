// Array filters: size, first, last, join, reverse, concat, compact, uniq, map, where, sort and
// sort_natural. Except for size, first and last, the input is read as Ruby's InputIterator reads
// it: arrays flattened, nil as nothing, any other value as a one-item list.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "liquid/collection.h"
#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/filter_support.h"
#include "liquid/filters.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"

namespace lumira::liquid {
namespace {

using Args = std::span<const Value>;

// Implements the array filters: each reads its input, most of them through to_items, builds a new
// Array or text, and returns it through array_result or text_result, which check the limits and
// charge the budget. The filters that select a property (compact, where, uniq, map and sort) go
// through select_property. When an item has no [], compact, where and uniq give nil for the whole
// result, sort checks the item kinds itself, and map ignores the outcome. uniq finds duplicates
// with hash_value and first_of_each, and sort and sort_natural share sort_items with their own
// three-way comparison. Text and nested elements are charged to the Context as they are read.
Value filter_size(Context& c, const Value& input, Args) {
  switch (input.kind()) {
    case Value::Kind::String:
      // The whole text is charged by its bytes, but the result is char_count of the text rather
      // than its byte length.
      c.charge_text(input.as_string().size());
      return Value::integer(static_cast<std::int64_t>(char_count(input.as_string())));
    case Value::Kind::Array:
      return Value::integer(static_cast<std::int64_t>(input.as_array().size()));
    case Value::Kind::Object:
      return Value::integer(static_cast<std::int64_t>(input.as_object().size()));
    case Value::Kind::Range:
      return Value::integer(input.as_range().size());
    case Value::Kind::Int:
      return Value::integer(8);  // Integer#size
    default:
      // Every other kind gives 0: nil, booleans, floats, drops and method literals.
      return Value::integer(0);
  }
}

Value filter_first(Context&, const Value& input, Args) {
  switch (input.kind()) {
    case Value::Kind::Array:
      return input.as_array().empty() ? Value() : input.as_array().front();
    case Value::Kind::Object: {
      const Object& object = input.as_object();
      if (object.empty()) return Value();
      // An object's first entry comes back as a two-item array [key, value], the way a Ruby Hash
      // yields its pairs, and an empty object gives nil.
      return Value::array(Array{Value::string(object.entries().front().first), object.entries().front().second});
    }
    case Value::Kind::Range:
      // A range gives its start bound without being expanded, and last gives its end bound the
      // same way.
      return Value::integer(input.as_range().first);
    default:
      return Value();
  }
}

Value filter_last(Context&, const Value& input, Args) {
  switch (input.kind()) {
    case Value::Kind::Array:
      return input.as_array().empty() ? Value() : input.as_array().back();
    case Value::Kind::Range:
      return Value::integer(input.as_range().last);
    // last has no case for objects, so an object gives nil here while first gives its first pair.
    default:
      return Value();
  }
}

Value filter_join(Context& c, const Value& input, Args args) {
  const Array items = to_items(c, input);
  std::string scratch;
  // Without an argument the glue is one space. An argument that is not a string is joined by its
  // text form, so `join: 0` puts "0" between the items.
  const std::string_view glue = args.empty() ? std::string_view(" ") : operand_text(c, args[0], scratch);
  std::string out;
  append_joined(items, glue, out, &c);
  return text_result(c, std::move(out));
}

Value filter_reverse(Context& c, const Value& input, Args) {
  Array items = to_items(c, input);
  std::reverse(items.begin(), items.end());
  return array_result(c, std::move(items));
}

Value filter_concat(Context& c, const Value& input, Args args) {
  // The argument is checked before the input is read. A missing argument becomes nil through arg
  // and fails the check, even when the input is nil.
  if (arg(args, 0).kind() != Value::Kind::Array) {
    detail::fail(ErrorKind::InvalidArgument, "concat filter requires an array argument");
  }
  Array items = to_items(c, input);
  const Array& more = args[0].as_array();
  // Only the input is flattened by to_items. The argument's items are appended as they are, so an
  // argument [[1]] adds one nested item.
  items.insert(items.end(), more.begin(), more.end());
  return array_result(c, std::move(items));
}

// Keeps the items for which `keep` holds. `keep` returns false to reject, and sets `no_index` when
// an item has no [] (then the whole filter gives nil, as Ruby's does).
template <class Keep>
Value select_items(Context& c, const Array& items, Keep keep) {
  Array kept;
  for (const Value& item : items) {
    bool no_index = false;
    const bool take = keep(item, no_index);
    // The first item without [] discards the items kept so far, and no later item is read.
    if (no_index) return Value();
    if (take) kept.push_back(item);
  }
  return array_result(c, std::move(kept));
}

Value filter_compact(Context& c, const Value& input, Args args) {
  const Array items = to_items(c, input);
  // With no property, or a nil one, only nil items are dropped and no item is asked for [].
  if (args.empty() || args[0].is_nil()) {
    return select_items(c, items, [](const Value& item, bool&) { return !item.is_nil(); });
  }
  // An empty list returns before any property is read, so it gives [] rather than nil.
  if (items.empty()) return Value::array({});
  return select_items(c, items, [&](const Value& item, bool& no_index) {
    Value selected;
    // An item without [] ends the whole filter with nil through select_items. An item whose
    // property is nil is dropped.
    no_index = !select_property(c, item, args[0], selected);
    return !selected.is_nil();
  });
}

Value filter_where(Context& c, const Value& input, Args args) {
  const Array items = to_items(c, input);
  // An empty input gives [] whatever the arguments are, because no item is asked for its property.
  if (items.empty()) return Value::array({});
  const Value& property = arg(args, 0);
  const Value& target = arg(args, 1);
  return select_items(c, items, [&](const Value& item, bool& no_index) {
    Value selected;
    no_index = !select_property(c, item, property, selected);
    // Without a target, an item stays when its selected value is truthy. With a target, equals
    // decides, which is the looser comparison, not the strictly_equals that uniq uses.
    return target.is_nil() ? selected.truthy() : equals(c, selected, target);
  });
}

// A hash consistent with strictly_equals, for uniq, charged for the text and elements it reads.
std::size_t hash_value(Context& c, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Nil:
      return 0x9e37;
    case Value::Kind::Bool:
      return value.as_bool() ? 3 : 5;
    case Value::Kind::Int:
      return std::hash<std::int64_t>()(value.as_int());
    case Value::Kind::Float: {
      // Negative zero is folded into 0.0 before its bits are hashed, so -0.0 and 0.0, which
      // compare equal, land in the same bucket.
      const double d = value.as_float() == 0 ? 0.0 : value.as_float();
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return std::hash<std::uint64_t>()(bits) ^ 0x51;
    }
    case Value::Kind::String:
      c.charge_text(value.as_string().size());
      return std::hash<std::string>()(value.as_string());
    case Value::Kind::Array: {
      std::size_t h = value.as_array().size();
      // The charge is one unit per element before the recursion, so the cost follows the number of
      // elements visited at every depth.
      c.charge(value.as_array().size());
      for (const Value& item : value.as_array()) h = h * 31 + hash_value(c, item);
      return h;
    }
    case Value::Kind::Object: {
      std::size_t h = value.as_object().size();  // order-independent: objects equal in any order
      c.charge(value.as_object().size());
      for (const auto& entry : value.as_object().entries()) {
        c.charge_text(entry.first.size());
        // Only the keys feed the hash, and they are summed so that their order does not matter.
        // Values are left to strictly_equals, so objects with the same keys share a hash and are
        // told apart there.
        h += std::hash<std::string>()(entry.first);
      }
      return h;
    }
    case Value::Kind::Range:
      return std::hash<std::int64_t>()(value.as_range().first) * 7 + std::hash<std::int64_t>()(value.as_range().last);
    case Value::Kind::Drop:
      // A drop hashes by identity, so two drops share a hash only when they share drop_identity.
      return std::hash<const void*>()(value.drop_identity());
    case Value::Kind::MethodLiteral:
      return 11;
  }
  return 0;
}

// The positions of the first of each run of keys equal under strictly_equals, in order. A table
// of chains that keeps the hashes, where every step along a chain costs an operation: keys made
// to collide spend the budget instead of time.
std::vector<std::size_t> first_of_each(Context& c, const Array& keys) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // There are twice as many buckets as keys, rounded up to a power of two so that a mask picks the
  // bucket: 5 keys give bit_ceil(10) = 16 buckets and the mask 15.
  const std::size_t buckets = std::bit_ceil(keys.size() * 2);
  std::vector<std::size_t> heads(buckets, kNone);
  std::vector<std::size_t> next(keys.size(), kNone);
  std::vector<std::size_t> hashes(keys.size());
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    hashes[i] = hash_value(c, keys[i]);
    std::size_t& head = heads[hashes[i] & (buckets - 1)];
    bool seen = false;
    // Each step along the chain costs one unit. The stored hash is compared first, so
    // strictly_equals runs only on keys whose full hashes match.
    for (std::size_t j = head; j != kNone && !seen; j = next[j]) {
      c.charge(1);
      seen = hashes[j] == hashes[i] && strictly_equals(c, keys[j], keys[i]);
    }
    if (seen) continue;
    // A new key goes to the front of its chain. Duplicates are never inserted, so every chain
    // holds only first occurrences.
    next[i] = head;
    head = i;
    firsts.push_back(i);
  }
  return firsts;
}

Value filter_uniq(Context& c, const Value& input, Args args) {
  const Array items = to_items(c, input);
  // A nil argument counts as no argument, as in compact and sort.
  const bool by_property = !args.empty() && !args[0].is_nil();
  // Ruby's uniq does not look at the items of a list of one.
  if (items.size() <= 1) return array_result(c, items);
  Array keys;
  keys.reserve(items.size());
  for (const Value& item : items) {
    if (!by_property) {
      keys.push_back(item);
      continue;
    }
    Value selected;
    // An item without [] makes the whole result nil, even after earlier keys were collected.
    if (!select_property(c, item, args[0], selected)) return Value();
    keys.push_back(std::move(selected));
  }
  Array unique;
  // The positions come back in input order, and the items themselves are kept, not their keys.
  // uniq by a property returns the first whole item for each distinct value of that property.
  for (std::size_t i : first_of_each(c, keys)) unique.push_back(items[i]);
  return array_result(c, std::move(unique));
}

Value filter_map(Context& c, const Value& input, Args args) {
  const Array items = to_items(c, input);
  const Value& property = arg(args, 0);
  // The property "to_liquid" maps each item to itself, and no key is selected.
  const bool itself = property.is_string() && property.as_string() == "to_liquid";
  Array mapped;
  mapped.reserve(items.size());
  for (const Value& item : items) {
    if (itself) {
      mapped.push_back(item);
      continue;
    }
    Value selected;
    // The result of select_property is not checked. An item without [] adds whatever `selected`
    // holds afterwards, instead of ending the filter as where and uniq do.
    select_property(c, item, property, selected);
    mapped.push_back(std::move(selected));
  }
  return array_result(c, std::move(mapped));
}

// Ruby's <=>: 0, -1, 1, or no order (returns false). Charged for the text and elements compared.
bool spaceship(Context& c, const Value& a, const Value& b, int& order) {
  if (a.is_numeric() && b.is_numeric()) {
    // Integers and floats are both widened to long double, so 2 and 2.0 compare equal and mixed
    // kinds are ordered by value.
    const long double x = a.kind() == Value::Kind::Int ? a.as_int() : a.as_float();
    const long double y = b.kind() == Value::Kind::Int ? b.as_int() : b.as_float();
    // x != x holds only for NaN. A NaN on either side has no order, so nil_safe_compare goes on to
    // its nil checks and then fails.
    if (x != x || y != y) return false;
    order = x < y ? -1 : x > y ? 1 : 0;
    return true;
  }
  if (a.is_string() && b.is_string()) {
    // Only the shorter text is charged, since a byte-wise compare reads at most that many bytes
    // before it decides.
    c.charge_text(std::min(a.as_string().size(), b.as_string().size()));
    const int cmp = a.as_string().compare(b.as_string());
    order = cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
    return true;
  }
  if (a.kind() == Value::Kind::Array && b.kind() == Value::Kind::Array) {
    const Array& x = a.as_array();
    const Array& y = b.as_array();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      c.charge(1);
      if (!spaceship(c, x[i], y[i], order)) return false;
      if (order != 0) return true;
    }
    // When one array is a prefix of the other, the shorter one comes first: [1, 2] sorts before
    // [1, 2, 0].
    order = x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    return true;
  }
  // Values of any other kinds are ordered only when they are equal, giving 0. Anything else has no
  // order.
  if (equals(c, a, b)) {
    order = 0;
    return true;
  }
  return false;
}

int nil_safe_compare(Context& c, const Value& a, const Value& b) {
  int order = 0;
  if (spaceship(c, a, b, order)) return order;
  // Without an order, nil goes after the other value, so sort puts nil items last. Any other
  // unordered pair stops the render with an error.
  if (a.is_nil()) return 1;
  if (b.is_nil()) return -1;
  detail::fail(ErrorKind::InvalidArgument, "cannot sort values of incompatible types");
}

// String#casecmp: byte order after folding ASCII letters to lower case.
int casecmp(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only ASCII letters are folded. The bytes of multibyte characters are compared as they are,
    // so "É" and "é" stay different.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // When the common length is equal, the shorter text comes first: casecmp("ab", "ABC") is -1.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int nil_safe_casecmp(Context& c, const Value& a, const Value& b) {
  // A nil on either side is placed after the other value before any text is read. Two nils give 1
  // whichever way round they are.
  if (a.is_nil() || b.is_nil()) return a.is_nil() ? 1 : -1;
  std::string a_scratch, b_scratch;
  // Other values are compared by their text form, so 10 sorts before 9 here, because "1" is below
  // "9".
  return casecmp(operand_text(c, a, a_scratch), operand_text(c, b, b_scratch));
}

// sort and sort_natural. The sort is a stable merge sort, which stays well defined even for the
// inconsistent orders that nil and NaN make.
template <class Compare>
Value sort_items(Context& c, const Value& input, Args args, Compare compare) {
  Array items = to_items(c, input);
  if (items.empty()) return Value::array({});
  // A flat charge of eight units per item is taken before sorting, on top of what each comparison
  // charges.
  c.charge(items.size() * 8);
  if (args.empty() || args[0].is_nil()) {
    std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) { return compare(c, a, b) < 0; });
    return array_result(c, std::move(items));
  }
  // Every item must have a [] (else the result is nil); a list of one is not compared at all.
  Value ignored;
  for (const Value& item : items) {
    // These kinds are rejected by kind alone, before any property is read, so a single such item
    // anywhere makes the result nil.
    if (item.kind() == Value::Kind::Nil || item.kind() == Value::Kind::Bool || item.kind() == Value::Kind::Float ||
        item.kind() == Value::Kind::Range || item.kind() == Value::Kind::MethodLiteral) {
      return Value();
    }
  }
  if (items.size() == 1) return array_result(c, std::move(items));
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(items.size());
  for (const Value& item : items) {
    Value key;
    // Each key is selected once per item, not in every comparison, and stable_sort keeps items
    // with equal keys in their input order.
    select_property(c, item, args[0], key);
    keyed.emplace_back(std::move(key), item);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const auto& a, const auto& b) { return compare(c, a.first, b.first) < 0; });
  Array sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  return array_result(c, std::move(sorted));
}

// sort orders by <=> with nil last, and sort_natural orders by case-folded text with nil last.
Value filter_sort(Context& c, const Value& input, Args args) { return sort_items(c, input, args, nil_safe_compare); }
Value filter_sort_natural(Context& c, const Value& input, Args args) {
  return sort_items(c, input, args, nil_safe_casecmp);
}

// Each entry gives a name, its function, and the fewest and most arguments after the input, which
// are checked at parse time. For example, where takes one or two arguments and concat takes
// exactly one.
constexpr FilterSpec kArrayFilters[] = {
    {"size", filter_size, 0, 0},
    {"first", filter_first, 0, 0},
    {"last", filter_last, 0, 0},
    {"join", filter_join, 0, 1},
    {"reverse", filter_reverse, 0, 0},
    {"concat", filter_concat, 1, 1},
    {"compact", filter_compact, 0, 1},
    {"uniq", filter_uniq, 0, 1},
    {"map", filter_map, 1, 1},
    {"where", filter_where, 1, 2},
    {"sort", filter_sort, 0, 1},
    {"sort_natural", filter_sort_natural, 0, 1},
};

}  // namespace

// find_filter keeps pointers into this table, which is a static array that lives for the whole
// program.
std::span<const FilterSpec> array_filters() { return kArrayFilters; }

}  // namespace lumira::liquid
