// Values: construction, reference counting of owned strings, truth, equality, the text form and
// the conversion to JSON. Recursive walks over lists and maps carry a depth and stop at
// kMaxValueDepth, since a namespace can hold itself.
#include "jinja/value.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <new>

#include "jinja/limits.h"
#include "jinja/runtime.h"
#include "jinja/undefined.h"

namespace lumira::jinja {

// The memory of a counted value is its arena's: what is left to do is releasing what a list or
// map holds.
void Value::destroy(Type type, RefCounted* owned) noexcept {
  // Only lists and maps hold other values, and running their destructors releases those
  // references, including a record's trailing values. Strings and the other types have nothing to
  // release, and no memory is freed here because the arena owns it.
  switch (type) {
    case Type::List:
      static_cast<ListData*>(owned)->~ListData();
      return;
    case Type::Map:
      static_cast<MapData*>(owned)->~MapData();
      return;
    default:
      return;
  }
}

// Valid only on a List (map() only on a Map); the counted owner is cast back to the data it heads.
ListData& Value::list() const noexcept { return *static_cast<ListData*>(owner()); }
MapData& Value::map() const noexcept { return *static_cast<MapData*>(owner()); }

Value Value::boolean(bool b) noexcept {
  Value v(Type::Bool);
  v.v_.b = b;
  return v;
}

Value Value::integer(std::int64_t i) noexcept {
  Value v(Type::Int);
  v.v_.i = i;
  return v;
}

Value Value::unsigned_integer(std::uint64_t u) noexcept {
  // An unsigned value that fits in int64 becomes an Int, so UInt holds only values above
  // INT64_MAX. For example, 5u becomes Int 5 and behaves like any other 5.
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return integer(static_cast<std::int64_t>(u));
  }
  Value v(Type::UInt);
  v.v_.u = u;
  return v;
}

Value Value::number(double f) noexcept {
  Value v(Type::Float);
  v.v_.f = f;
  return v;
}

Value Value::string(std::string_view text, memory::Arena& arena) {
  Value v(Type::String);
  // One arena block holds a reference-count header followed at once by the characters, with no
  // terminating null. The value points at the characters and keeps the length in its number field.
  void* block = arena.allocate(sizeof(RefCounted) + text.size());
  auto* buf = new (block) RefCounted;
  char* chars = reinterpret_cast<char*>(buf + 1);
  // The copy is skipped for an empty text, whose data() may be null.
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  v.v_.chars = chars;
  v.set_number(text.size());
  v.h_.flags = kCounted;
  return v;
}

// Points into `text` without copying or counting, so the caller keeps the text alive as long as
// the value is used.
Value Value::borrowed_string(std::string_view text) noexcept {
  Value v(Type::String);
  v.v_.chars = text.data();
  v.set_number(text.size());
  return v;
}

// Scalars are copied into the value. Strings, arrays and objects refer into `json`, which must
// outlive the value. Any other JSON type, null among them, becomes none.
Value Value::from_json(const json::Value& json) noexcept {
  switch (json.type()) {
    case json::Value::value_t::boolean:
      return boolean(json.get<bool>());
    case json::Value::value_t::number_integer:
      return integer(json.get<std::int64_t>());
    case json::Value::value_t::number_unsigned:
      return unsigned_integer(json.get<std::uint64_t>());
    case json::Value::value_t::number_float:
      return number(json.get<double>());
    case json::Value::value_t::string:
      return borrowed_string(json.get_ref<const std::string&>());
    case json::Value::value_t::array: {
      Value v(Type::JsonList);
      v.v_.json = &json;
      return v;
    }
    case json::Value::value_t::object: {
      Value v(Type::JsonMap);
      v.v_.json = &json;
      return v;
    }
    default:
      return none();
  }
}

// Folds storage variants into what templates see: Int and UInt are both int, built and JSON-backed
// lists are both list, and likewise for maps.
ValueKind Value::kind() const noexcept {
  switch (h_.type) {
    case Type::Undefined: return ValueKind::Undefined;
    case Type::None: return ValueKind::None;
    case Type::Bool: return ValueKind::Bool;
    case Type::Int:
    case Type::UInt: return ValueKind::Int;
    case Type::Float: return ValueKind::Float;
    case Type::String: return ValueKind::String;
    case Type::List:
    case Type::JsonList: return ValueKind::List;
    case Type::Map:
    case Type::JsonMap: return ValueKind::Map;
    case Type::Namespace: return ValueKind::Namespace;
    case Type::Macro: return ValueKind::Macro;
    case Type::Loop: return ValueKind::Loop;
    case Type::Function: return ValueKind::Function;
  }
  return ValueKind::Undefined;
}

std::string_view Value::kind_name() const noexcept {
  switch (kind()) {
    case ValueKind::Undefined: return "undefined";
    case ValueKind::None: return "none";
    case ValueKind::Bool: return "bool";
    case ValueKind::Int: return "int";
    case ValueKind::Float: return "float";
    case ValueKind::String: return "string";
    case ValueKind::List: return "list";
    case ValueKind::Map: return "map";
    case ValueKind::Namespace: return "namespace";
    case ValueKind::Macro: return "macro";
    case ValueKind::Loop: return "loop";
    case ValueKind::Function: return "function";
  }
  return "value";
}

// Tests identity, not equality. Built lists and maps compare by storage pointer. JSON-backed ones
// also compare their slice flag and packed start and size, so two different slices of one array
// are different objects. Loop values also compare the generation they captured.
bool Value::same_object(const Value& other) const noexcept {
  if (h_.type != other.h_.type) return false;
  switch (h_.type) {
    case Type::List:
    case Type::Map: return v_.chars == other.v_.chars;
    case Type::JsonList:
    case Type::JsonMap:
      return v_.json == other.v_.json && h_.flags == other.h_.flags && number() == other.number();
    case Type::Namespace: return v_.ns == other.v_.ns;
    case Type::Macro: return v_.macro == other.v_.macro;
    case Type::Loop: return v_.loop == other.v_.loop && h_.low == other.h_.low;
    case Type::Function: return v_.builtin == other.v_.builtin;
    default: return false;
  }
}

// Makes a view of `size` items from `start`, counted from this value's own start, so slicing a
// slice stays relative to the array. The whole array keeps no slice flag. Otherwise the size sits
// above bit 24 and the start below it: start 3 and size 5 pack as (5 << 24) | 3.
Value Value::json_slice(std::size_t start, std::size_t size) const noexcept {
  Value v(Type::JsonList);
  v.v_.json = v_.json;
  start += json_start();
  if (start == 0 && size == v_.json->size()) return v;  // the whole array
  v.h_.flags = kSlice;
  v.set_number((std::uint64_t{size} << 24) | start);
  return v;
}

Value Value::make_list(ListData* list) noexcept {
  Value v(Type::List);
  v.v_.chars = past(list);
  v.h_.flags = kCounted;
  return v;
}
Value Value::make_map(MapData* map) noexcept {
  Value v(Type::Map);
  v.v_.chars = past(map);
  v.h_.flags = kCounted;
  return v;
}
// Namespaces, macros and builtins are plain uncounted pointers; the runtime keeps namespaces and
// macros until it ends.
Value Value::make_namespace(NamespaceData* ns) noexcept {
  Value v(Type::Namespace);
  v.v_.ns = ns;
  return v;
}
Value Value::make_macro(const MacroData* macro) noexcept {
  Value v(Type::Macro);
  v.v_.macro = macro;
  return v;
}
// Captures the loop object's current generation so that loop() can tell later whether the object
// still serves the same loop.
Value Value::make_loop(LoopData* loop) noexcept {
  Value v(Type::Loop);
  v.v_.loop = loop;
  v.h_.low = loop->generation;
  return v;
}

// Returns null once the object has served another loop, so a `loop` value kept past its loop reads
// as gone instead of showing a later loop's state.
LoopData* Value::loop() const noexcept {
  return v_.loop->generation == h_.low ? v_.loop : nullptr;
}
Value Value::make_builtin(Builtin builtin) noexcept {
  Value v(Type::Function);
  v.v_.builtin = builtin;
  return v;
}

namespace detail {
namespace {

// Depth starts at 0 for the outermost container, so a walk fails on the first container nested
// deeper than kMaxValueDepth.
void check_depth(std::uint32_t depth) {
  if (depth > kMaxValueDepth) {
    fail(ErrorKind::LimitExceeded, "value nested more than " + std::to_string(kMaxValueDepth) + " levels deep");
  }
}

[[noreturn]] void no_text_form(const Value& value) {
  fail(ErrorKind::InvalidOperation, "cannot convert " + std::string(value.kind_name()) + " to text");
}

// Appends `text` as a JSON string while `out` stays within `max_bytes` (see append_text). An
// escape takes at most 6 bytes: a text that fits even so is written at once, a longer one a
// piece at a time (escaping is per byte, so the pieces join into the same text).
bool append_json_string(std::string_view text, std::string& out, std::size_t max_bytes) {
  // `room` is what is left below `max_bytes`, or zero when `out` is already past it. Even
  // unescaped, the text and its two quotes must fit. When six bytes per input byte still fits, the
  // text is written at once. With max_bytes 100 and 40 bytes already out, room is 60: texts of up
  // to 9 bytes go at once, 10 to 58 go piecewise, and longer ones fail.
  const std::size_t room = max_bytes > out.size() ? max_bytes - out.size() : 0;
  if (room < 2 || text.size() > room - 2) return false;
  if (text.size() <= (room - 2) / 6) {
    json::write_string(text, out);
    return true;
  }
  // Each 64 KiB piece is escaped into `piece` with its own quotes, which are dropped on appending.
  // Only the opening quote is written before the loop and the closing one after it.
  constexpr std::size_t kPiece = 1 << 16;
  std::string piece;
  out += '"';
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    piece.clear();
    json::write_string(text.substr(at, kPiece), piece);
    // piece.size() - 1 is the escaped content (piece.size() - 2) plus the one closing quote still
    // to come.
    if (out.size() + piece.size() - 1 > max_bytes) return false;  // the piece's closing quote: 1 byte
    out.append(piece, 1, piece.size() - 2);
  }
  out += '"';
  return true;
}

// A map key inside printed JSON: strings as they are, other scalars in their JSON spelling.
bool append_json_key(const Value& key, std::string& out, std::size_t max_bytes) {
  switch (key.type()) {
    case Value::Type::String:
      return append_json_string(key.as_string(), out, max_bytes);
    case Value::Type::None:
    case Value::Type::Undefined:
      // Undefined and none keys are written as the quoted word null.
      out += "\"null\"";
      return out.size() <= max_bytes;
    default: {
      // Keys are scalars: their text is short.
      std::string text;
      (void)append_json_text(key, text, kMaxValueDepth, kDefaultMaxOutputBytes, nullptr);
      return append_json_string(text, out, max_bytes);
    }
  }
}

// Throws directly with a fixed message and `cause` as its detail, rather than going through
// fail().
[[noreturn]] void not_serializable(std::string cause) {
  throw Failure{Error{ErrorKind::InvalidOperation, "cannot serialize to JSON", {}, 0, std::move(cause)}};
}

}  // namespace

// UInt is always true because it holds only values above INT64_MAX. A container is true when it
// has any items, whatever they are. Namespaces, macros, loops and functions are always true.
bool truthy(const Value& value) noexcept {
  using T = Value::Type;
  switch (value.type()) {
    case T::Undefined: return undefined_truth();
    case T::None: return false;
    case T::Bool: return value.bool_value();
    case T::Int: return value.int_value() != 0;
    case T::UInt: return true;
    case T::Float: return value.float_value() != 0.0;
    case T::String: return !value.as_string().empty();
    case T::List:
    case T::JsonList:
    case T::Map:
    case T::JsonMap: return container_size(value) != 0;
    default: return true;
  }
}

void text_too_long(std::size_t max_bytes) {
  fail(ErrorKind::LimitExceeded, "a text would exceed the output limit of " + std::to_string(max_bytes) + " bytes");
}

// Strings are written raw, not quoted, and none prints as the word none. Numbers and containers
// use the JSON form from depth 0 and charge one step per item when given a runtime. Any other kind
// fails.
bool append_text(const Value& value, std::string& out, std::size_t max_bytes, Runtime* rt) {
  using T = Value::Type;
  switch (value.type()) {
    case T::Undefined:
      out += undefined_text();
      return out.size() <= max_bytes;
    case T::None:
      out += "none";
      return out.size() <= max_bytes;
    case T::String:
      // The subtraction gives the room left, which is zero rather than wrapping when `out` is
      // already past the bound. The string is appended only if it fits whole.
      if (value.as_string().size() > max_bytes - std::min(max_bytes, out.size())) return false;
      out += value.as_string();
      return true;
    case T::Bool:
    case T::Int:
    case T::UInt:
    case T::Float:
    case T::List:
    case T::JsonList:
    case T::Map:
    case T::JsonMap:
      return append_json_text(value, out, 0, max_bytes, rt);
    default:
      no_text_form(value);
  }
}

// Returns false once `out` passes `max_bytes`, and the caller turns that into an error. The bound
// is tested after each piece, so `out` can overshoot by one scalar first. With `strict`,
// non-string map keys and kinds with no JSON form are serialization errors; without it, keys are
// turned into strings and other kinds fail through no_text_form.
bool append_json_text(const Value& value, std::string& out, std::uint32_t depth, std::size_t max_bytes, Runtime* rt,
                      bool strict) {
  using T = Value::Type;
  switch (value.type()) {
    case T::Undefined:
    case T::None:
      out += "null";
      return out.size() <= max_bytes;
    case T::Bool:
      out += value.bool_value() ? "true" : "false";
      return out.size() <= max_bytes;
    case T::Int: {
      // 24 bytes hold any int64 or uint64 in decimal: at most 20 digits and a sign.
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, value.int_value()).ptr;
      out.append(buf, end);
      return out.size() <= max_bytes;
    }
    case T::UInt: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, value.uint_value()).ptr;
      out.append(buf, end);
      return out.size() <= max_bytes;
    }
    case T::Float:
      json::write_double(value.float_value(), out);
      return out.size() <= max_bytes;
    case T::String:
      return append_json_string(value.as_string(), out, max_bytes);
    case T::JsonList:
    case T::JsonMap:
      // The JSON writer can only emit a whole value, so a slice falls through and is walked item
      // by item like a built list.
      if (!value.is_json_slice()) {
        // The caller's own data, written at once: it may pass the bound by its own size, once.
        json::write(value.json(), out, true);
        return out.size() <= max_bytes;
      }
      [[fallthrough]];
    case T::List: {
      check_depth(depth);
      out += '[';
      std::size_t size = container_size(value);
      for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) out += ", ";
        // With a runtime, each item costs one step, so printing a large value spends the render's
        // budget.
        if (rt != nullptr) rt->step();
        if (!append_json_text(list_item(value, i), out, depth + 1, max_bytes, rt, strict)) return false;
      }
      out += ']';
      return out.size() <= max_bytes;
    }
    case T::Map: {
      check_depth(depth);
      out += '{';
      const MapData& map = value.map();
      for (std::size_t i = 0; i < map.size(); ++i) {
        if (i > 0) out += ", ";
        if (rt != nullptr) rt->step();
        const Value key = map.key(i);
        const Value& member = map.value(i);
        // Strict output is real JSON, whose object keys must be strings; lenient printing turns
        // such keys into strings instead.
        if (strict && !key.is_string()) {
          not_serializable("a map key of type " + std::string(key.kind_name()) + " is not a string");
        }
        if (!append_json_key(key, out, max_bytes)) return false;
        out += ": ";
        if (!append_json_text(member, out, depth + 1, max_bytes, rt, strict)) return false;
      }
      out += '}';
      return out.size() <= max_bytes;
    }
    default:
      if (strict) not_serializable("a " + std::string(value.kind_name()) + " has no JSON form");
      no_text_form(value);
  }
}

// Builds a JSON tree with no size bound and no runtime charge. A JSON-backed value that is not a
// slice is copied back whole. Undefined becomes null, and a map key that is not a string is an
// error.
json::Value to_json_value(const Value& value, std::uint32_t depth) {
  using T = Value::Type;
  switch (value.type()) {
    case T::Undefined:
    case T::None:
      return nullptr;
    case T::Bool:
      return value.bool_value();
    case T::Int:
      return value.int_value();
    case T::UInt:
      return value.uint_value();
    case T::Float:
      return value.float_value();
    case T::String:
      return std::string(value.as_string());
    case T::JsonList:
    case T::JsonMap:
      if (!value.is_json_slice()) return value.json();
      [[fallthrough]];
    case T::List: {
      check_depth(depth);
      json::Value array = json::Value::array();
      std::size_t size = container_size(value);
      for (std::size_t i = 0; i < size; ++i) array.push_back(to_json_value(list_item(value, i), depth + 1));
      return array;
    }
    case T::Map: {
      check_depth(depth);
      json::Value object = json::Value::object();
      const MapData& map = value.map();
      for (std::size_t i = 0; i < map.size(); ++i) {
        const Value key = map.key(i);
        const Value& member = map.value(i);
        if (!key.is_string()) {
          not_serializable("a map key of type " + std::string(key.kind_name()) + " is not a string");
        }
        object[std::string(key.as_string())] = to_json_value(member, depth + 1);
      }
      return object;
    }
    default:
      not_serializable("a " + std::string(value.kind_name()) + " has no JSON form");
  }
}

namespace {

// Integral values as a wide integer, for exact comparison of int64 against uint64.
__int128 wide(const Value& v) {
  switch (v.type()) {
    case Value::Type::Bool: return v.bool_value() ? 1 : 0;
    case Value::Type::Int: return v.int_value();
    default: return static_cast<__int128>(v.uint_value());
  }
}

double as_double(const Value& v) {
  // Mixed comparisons go through double, so a large integer compared with a float may lose
  // precision.
  return v.type() == Value::Type::Float ? v.float_value() : static_cast<double>(wide(v));
}

}  // namespace

// Numbers compare by value across storage: Int -1 and UInt 18446744073709551615 differ as 128-bit
// integers, while Int 2 and Float 2.0 both become 2.0 and are equal. Strings compare lengths
// first, so unequal lengths cost nothing, and equal-length strings are charged per byte.
bool equals(Runtime& rt, const Value& a, const Value& b, std::uint32_t depth) {
  using T = Value::Type;
  if (a.is_number() && b.is_number()) {
    if (a.is_integral() && b.is_integral()) return wide(a) == wide(b);
    return as_double(a) == as_double(b);
  }
  if (a.is_string() && b.is_string()) {
    std::string_view x = a.as_string();
    std::string_view y = b.as_string();
    if (x.size() != y.size()) return false;
    rt.charge_scan(x.size());
    return x == y;
  }
  if (a.is_list() && b.is_list()) {
    // A list is always equal to itself without a walk, whatever it holds.
    if (a.same_object(b)) return true;
    std::size_t size = container_size(a);
    if (size != container_size(b)) return false;
    check_depth(depth);
    for (std::size_t i = 0; i < size; ++i) {
      rt.step();
      if (!equals(rt, list_item(a, i), list_item(b, i), depth + 1)) return false;
    }
    return true;
  }
  // Maps compare regardless of order: each key of `a` is looked up in `b`. Keys are unique and the
  // sizes already match, so this also covers every entry of `b`.
  if (a.is_map() && b.is_map()) {
    if (a.same_object(b)) return true;
    std::size_t size = container_size(a);
    if (size != container_size(b)) return false;
    check_depth(depth);
    for (std::size_t i = 0; i < size; ++i) {
      rt.step();
      Value other;
      if (!map_find(rt, b, map_key(a, i), other) || !equals(rt, map_value(a, i), other, depth + 1)) return false;
    }
    return true;
  }
  // Values of the remaining kinds are equal only to the same type: undefined to undefined, none to
  // none, and otherwise by identity.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::Undefined: return undefined_equals_undefined();
    case T::None: return true;
    default: return a.same_object(b);
  }
}

// Non-containers report 0, so truthy and loops treat them as empty.
std::size_t container_size(const Value& value) noexcept {
  switch (value.type()) {
    case Value::Type::List: return value.list().items.size();
    case Value::Type::Map: return value.map().size();
    case Value::Type::JsonList: return value.json_size();
    case Value::Type::JsonMap: return value.json().size();
    default: return 0;
  }
}

// The caller keeps `i` below container_size. For a JSON list, the index is offset by the slice's
// start.
Value list_item(const Value& value, std::size_t i) {
  if (value.type() == Value::Type::List) return value.list().items[i];
  return Value::from_json(value.json()[value.json_start() + i]);
}

namespace {
const json::Value::object_t& json_object(const Value& value) {
  return value.json().get_ref<const json::Value::object_t&>();
}
}  // namespace

// A JSON key is borrowed from the object, which must outlive the returned value; `i` counts in the
// object's iteration order.
Value map_key(const Value& value, std::size_t i) {
  if (value.type() == Value::Type::Map) return value.map().key(i);
  return Value::borrowed_string((json_object(value).begin() + static_cast<std::ptrdiff_t>(i))->first);
}

Value map_value(const Value& value, std::size_t i) {
  if (value.type() == Value::Type::Map) return value.map().value(i);
  return Value::from_json((json_object(value).begin() + static_cast<std::ptrdiff_t>(i))->second);
}

// JSON objects have only string keys, so any other key misses at once, and the lookup is charged
// by entry count. Built maps are scanned in order with equals, charging the entries passed: i + 1
// on a hit, all of them on a miss.
bool map_find(Runtime& rt, const Value& map, const Value& key, Value& found) {
  if (map.type() == Value::Type::JsonMap) {
    if (!key.is_string()) return false;
    rt.charge_scan(container_size(map));
    return map_find_name(map, key.as_string(), found);
  }
  const MapData& data = map.map();
  const std::size_t size = data.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (equals(rt, data.key(i), key)) {
      rt.charge_scan(i + 1);
      found = data.value(i);
      return true;
    }
  }
  rt.charge_scan(size);
  return false;
}

bool map_find_name(const Value& map, std::string_view key, Value& found) {
  // UINT32_MAX is never below a map's size, so the hint is never tried.
  std::uint32_t no_hint = UINT32_MAX;
  return map_find_name(map, key, found, no_hint);
}

// `hint` holds the position of the last match, so looking up one name again in maps of the same
// shape hits at once. A miss there falls back to a scan from the start, which updates it.
bool map_find_name(const Value& map, std::string_view key, Value& found, std::uint32_t& hint) {
  if (map.type() == Value::Type::JsonMap) {
    const auto& object = json_object(map);
    if (hint < object.size()) {
      const auto& entry = *(object.begin() + static_cast<std::ptrdiff_t>(hint));
      if (same_name(entry.first, key)) {
        found = Value::from_json(entry.second);
        return true;
      }
    }
    std::uint32_t i = 0;
    for (const auto& [k, v] : object) {
      if (same_name(k, key)) {
        found = Value::from_json(v);
        hint = i;
        return true;
      }
      ++i;
    }
    return false;
  }
  const Value* value = built_map_find_name(map, key, hint);
  if (value == nullptr) return false;
  found = *value;
  return true;
}

const Value* built_map_find_name(const Value& map, std::string_view key, std::uint32_t& hint) noexcept {
  const MapData& data = map.map();
  if (const RecordKeys* keys = data.keys) {
    // A record's keys are all names, and its values sit after the header at the same index.
    if (hint < keys->size && same_name(keys->names[hint], key)) return &data.record_values()[hint];
    for (std::uint32_t i = 0; i < keys->size; ++i) {
      if (same_name(keys->names[i], key)) {
        hint = i;
        return &data.record_values()[i];
      }
    }
    return nullptr;
  }
  const auto& entries = data.entries;
  if (hint < entries.size()) {
    const auto& [k, v] = entries[hint];
    // Entries whose key is not a string never match a name.
    if (k.is_string() && same_name(k.as_string(), key)) return &v;
  }
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const auto& [k, v] = entries[i];
    if (k.is_string() && same_name(k.as_string(), key)) {
      hint = i;
      return &v;
    }
  }
  return nullptr;
}

}  // namespace detail

namespace {

// Runs `build`, returning its result or the failure it throws.
template <class T, class Build>
Result<T, Error> guarded(Build build) {
  // Turns the engine's thrown failures and allocation failure into an error result, so nothing
  // thrown by the build escapes the public functions.
  try {
    return build();
  } catch (detail::Failure& failure) {
    return Err{std::move(failure.error)};
  } catch (const std::bad_alloc&) {
    return Err{detail::out_of_memory()};
  }
}

}  // namespace

// Only a serialization or depth error can occur here, since this path has no size bound.
Result<json::Value, Error> to_json(const Value& value) {
  return guarded<json::Value>([&] { return detail::to_json_value(value, 0); });
}

Result<std::string, Error> to_json_text(const Value& value, std::size_t max_bytes) {
  std::string out;
  auto appended = append_json_text(value, out, max_bytes);
  if (!appended.ok()) return Err{std::move(appended).error()};
  return out;
}

Result<std::monostate, Error> append_json_text(const Value& value, std::string& out, std::size_t max_bytes) {
  return guarded<std::monostate>([&] {
    // Strict JSON with no runtime, so nothing is charged. A false result from the bound becomes a
    // limit error naming `max_bytes`.
    if (!detail::append_json_text(value, out, 0, max_bytes, nullptr, true)) detail::text_too_long(max_bytes);
    return std::monostate{};
  });
}

Result<std::string, Error> to_text(const Value& value, std::size_t max_bytes) {
  return guarded<std::string>([&] {
    std::string out;
    // Undefined prints as empty text here, and strings are unquoted, unlike in to_json_text.
    if (!detail::append_text(value, out, max_bytes, nullptr)) detail::text_too_long(max_bytes);
    return out;
  });
}

}  // namespace lumira::jinja
