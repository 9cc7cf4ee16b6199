// Object storage and the equality relations of values.
#include "liquid/value.h"

#include <limits>

#include "liquid/context.h"

namespace lumira::liquid {

// Keys are matched by a linear scan until the object holds kIndexFrom entries. From then on, the
// hash index finds them.
void Object::set(std::string key, Value value) {
  if (index_.empty()) {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
  } else if (auto it = index_.find(key); it != index_.end()) {
    // Entries are never removed, so the stored positions stay valid.
    entries_[it->second].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (!index_.empty()) {
    index_.emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() >= kIndexFrom) {
    index_.reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }
}

const Value* Object::find(std::string_view key) const {
  if (index_.empty()) {
    for (const auto& entry : entries_) {
      // The size and first byte are compared before the full string. The key.empty() test keeps
      // key[0] from being read on an empty key.
      if (entry.first.size() == key.size() && (key.empty() || (entry.first[0] == key[0] && entry.first == key))) {
        return &entry.second;
      }
    }
    return nullptr;
  }
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::int64_t Range::size() const {
  if (last < first) return 0;
  // The span is computed in 128 bits because last - first + 1 can exceed int64. For example,
  // INT64_MIN..INT64_MAX gives 2^64, which saturates to INT64_MAX.
  const unsigned __int128 span = static_cast<unsigned __int128>(static_cast<__int128>(last) - first) + 1;
  const auto max = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(span > max ? max : span);
}

namespace {

bool numeric_equals(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::Int && b.kind() == Value::Kind::Int) return a.as_int() == b.as_int();
  if (a.kind() == Value::Kind::Float && b.kind() == Value::Kind::Float) return a.as_float() == b.as_float();
  // Ruby compares an Integer and a Float exactly, not through a rounded double.
  const std::int64_t i = a.kind() == Value::Kind::Int ? a.as_int() : b.as_int();
  const double d = a.kind() == Value::Kind::Float ? a.as_float() : b.as_float();
  // Doubles outside the int64 range, and NaN, which fails both comparisons, never equal an Int.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  const auto truncated = static_cast<std::int64_t>(d);
  // The truncation must round-trip, so the double has to be integral. For example, 2^53+1 against
  // the double 2^53 is false here, although converting the Int to double would make them equal.
  return static_cast<double>(truncated) == d && truncated == i;
}

bool equals_impl(Context& context, const Value& a, const Value& b, bool strict) {
  using Kind = Value::Kind;
  if (a.is_numeric() && b.is_numeric()) {
    // Under strict comparison, an Int never equals a Float, even when their values agree.
    if (strict && a.kind() != b.kind()) return false;
    return numeric_equals(a, b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Nil:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::String:
      // Strings of different lengths are rejected before any bytes are charged.
      if (a.as_string().size() != b.as_string().size()) return false;
      context.charge_text(a.as_string().size());
      return a.as_string() == b.as_string();
    case Kind::Array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      // The same shared array compares equal without walking its elements.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        context.charge(1);
        if (!equals_impl(context, x[i], y[i], strict)) return false;
      }
      return true;
    }
    case Kind::Object: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      if (&x == &y) return true;
      // Keys in an object are unique. Equal sizes plus each key of x found in y with an equal
      // value therefore means equal key sets, whatever their order.
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x.entries()) {
        context.charge(1);
        const Value* other = y.find(key);
        if (other == nullptr || !equals_impl(context, value, *other, strict)) return false;
      }
      return true;
    }
    case Kind::Range:
      return a.as_range().first == b.as_range().first && a.as_range().last == b.as_range().last;
    case Kind::Drop:
      // Drops compare by pointer identity, so two drops with the same attributes differ.
      return a.drop_identity() == b.drop_identity();
    case Kind::MethodLiteral:
      return a.as_method_literal() == b.as_method_literal();
    // Numbers were handled before the switch, so these cases only fall through to false.
    case Kind::Int:
    case Kind::Float:
      break;
  }
  return false;
}

}  // namespace

bool equals(Context& context, const Value& a, const Value& b) { return equals_impl(context, a, b, false); }

bool strictly_equals(Context& context, const Value& a, const Value& b) { return equals_impl(context, a, b, true); }

// Only strings, arrays and objects respond. Any other kind returns false with *responds set to
// false.
bool is_empty(const Value& value, bool* responds) {
  bool has = true;
  bool empty = false;
  switch (value.kind()) {
    case Value::Kind::String:
      empty = value.as_string().empty();
      break;
    case Value::Kind::Array:
      empty = value.as_array().empty();
      break;
    case Value::Kind::Object:
      empty = value.as_object().empty();
      break;
    default:
      has = false;
  }
  if (responds != nullptr) *responds = has;
  return empty;
}

}  // namespace lumira::liquid
