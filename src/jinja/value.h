// The values a template computes with: undefined, none, booleans, numbers, strings, lists, maps,
// namespaces, macros, loop objects and the built-in functions.
//
// A Value is 16 bytes and cheap to copy. The variables object is never copied: a Value made from
// JSON reads arrays, objects and strings in place (the caller keeps the JSON alive during the
// render). Strings, lists and maps the engine builds live in an arena (memory/arena.h) that their
// maker names, and are reference-counted: when the last value lets go, a list or map releases
// what it holds (a large buffer goes back to its arena for reuse), and the memory itself goes
// with the arena. A list or map is at most kMaxValueDepth levels deep, so releasing one never
// recurses far. Namespaces and macros live in the render's arena (runtime.h) and are freed
// together when the render ends: values that refer to each other always do so through a
// namespace, so they cannot leak. The reference counts are not atomic: a Value belongs to one
// render on one thread.
//
// Text form (how a value prints): undefined prints nothing, none "none", booleans "true" and
// "false", integers in decimal, floats in the JSON writer's number form, strings as they are, and
// lists and maps as their spaced JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errors/result.h"
#include "jinja/error.h"
#include "jinja/limits.h"
#include "json/writer.h"
#include "memory/arena.h"

namespace lumira::jinja {

// The header of everything a Value holds by reference count: owned strings (the characters follow
// the header in the same allocation), lists and maps. Counts are not atomic.
struct RefCounted {
  std::uint32_t refs = 1;
};

struct ListData;
struct MapData;
struct NamespaceData;
struct MacroData;
struct LoopData;

enum class ValueKind : std::uint8_t {
  Undefined,
  None,
  Bool,
  Int,
  Float,
  String,
  List,
  Map,
  Namespace,
  Macro,
  Loop,
  Function,
};

// The functions a template can call without defining them.
enum class Builtin : std::uint8_t { Namespace, Range, Dict };

class Value;
// The items of a list and the entries of a map.
// They, the lists' and maps' headers and owned strings live in the arena of their maker.
using ValueItems = std::vector<Value, memory::ArenaAllocator<Value>>;
using ValueEntries = std::vector<std::pair<Value, Value>, memory::ArenaAllocator<std::pair<Value, Value>>>;

// The keys of a record: a map whose keys are fixed when it is made, named once for every map of
// its kind (the messages of a conversation), so that each record holds only its values. Names are
// distinct; the keys and their names outlive every record made with them (static objects).
struct RecordKeys {
  const std::string_view* names;
  std::uint32_t size;

  template <std::size_t N>
  constexpr explicit RecordKeys(const std::string_view (&keys)[N]) noexcept
      : names(keys), size(static_cast<std::uint32_t>(N)) {}
};

class Value {
 public:
  // The representation. Lists and maps are either read in place from JSON (JsonList, JsonMap) or
  // built by the template (List, Map). Integers above INT64_MAX exist only as JSON input (UInt).
  enum class Type : std::uint8_t {
    Undefined,
    None,
    Bool,
    Int,
    UInt,
    Float,
    JsonList,
    JsonMap,
    String,  // String, List and Map are reference-counted (a borrowed string has no owner)
    List,
    Map,
    Namespace,
    Macro,
    Loop,
    Function,
  };

  // The undefined value.
  Value() noexcept : Value(Type::Undefined) {}
  Value(const Value& other) noexcept : h_(other.h_), v_(other.v_) { retain(); }
  Value(Value&& other) noexcept : h_(other.h_), v_(other.v_) { other.forget(); }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) {
      Value copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      release();
      h_ = other.h_;
      v_ = other.v_;
      other.forget();
    }
    return *this;
  }
  ~Value() { release(); }

  // Lets go of the value without releasing what it holds, for a value whose arena ends next: the
  // arena's end gives back its memory, where releasing it value by value walks every list, map
  // and string it holds once more, memory long gone from the caches (the message lists of a long
  // conversation: 6-8% of a 1,001- or 10,001-message render). Every counted value lives in an
  // arena, so nothing it holds needs more than its memory to go.
  void let_go() noexcept { forget(); }

  static Value none() noexcept { return Value(Type::None); }
  static Value boolean(bool b) noexcept;
  static Value integer(std::int64_t i) noexcept;
  static Value unsigned_integer(std::uint64_t u) noexcept;
  static Value number(double f) noexcept;
  // A string that owns a copy of its text, in `arena`.
  static Value string(std::string_view text, memory::Arena& arena);
  // A string that refers to `text`. REQUIRES: `text` outlives the value and all its copies.
  static Value borrowed_string(std::string_view text) noexcept;
  // A view of `json`: scalars become values, strings, arrays and objects are read in place.
  // REQUIRES: `json` outlives the value and all its copies.
  static Value from_json(const json::Value& json) noexcept;

  ValueKind kind() const noexcept;
  // The kind's name for messages: "undefined", "none", "bool", "int", "float", "string", ...
  std::string_view kind_name() const noexcept;
  bool is_undefined() const noexcept { return h_.type == Type::Undefined; }
  bool is_none() const noexcept { return h_.type == Type::None; }
  bool is_string() const noexcept { return h_.type == Type::String; }
  bool is_list() const noexcept { return h_.type == Type::List || h_.type == Type::JsonList; }
  bool is_map() const noexcept { return h_.type == Type::Map || h_.type == Type::JsonMap; }
  // Bool, Int, UInt or Float.
  bool is_number() const noexcept { return h_.type >= Type::Bool && h_.type <= Type::Float; }
  bool is_integral() const noexcept { return h_.type >= Type::Bool && h_.type <= Type::UInt; }

  // REQUIRES: is_string().
  std::string_view as_string() const noexcept { return {v_.chars, number()}; }

  // This string, traced: a text from outside the template (a caller's message) whose places in the
  // output a render records where it prints the string as it stands (Template::render's `traced`).
  // Copies of the value keep the mark; a text made from it (a slice, a filter's result, a
  // concatenation, its JSON form) is the template's own. REQUIRES: is_string().
  Value traced() const noexcept {
    Value copy(*this);
    copy.h_.flags |= kTraced;
    return copy;
  }
  bool is_traced() const noexcept { return (h_.flags & kTraced) != 0; }

  // Engine-internal accessors of the representation; each REQUIRES the matching type().
  Type type() const noexcept { return h_.type; }
  bool bool_value() const noexcept { return v_.b; }
  std::int64_t int_value() const noexcept { return v_.i; }
  std::uint64_t uint_value() const noexcept { return v_.u; }
  double float_value() const noexcept { return v_.f; }
  const json::Value& json() const noexcept { return *v_.json; }
  // A JsonList may be a slice of its array: items [json_start(), json_start() + container size).
  std::size_t json_start() const noexcept { return is_json_slice() ? h_.low & kSliceMask : 0; }
  std::size_t json_size() const noexcept { return is_json_slice() ? number() >> 24 : v_.json->size(); }
  bool is_json_slice() const noexcept { return (h_.flags & kSlice) != 0; }
  // Whether json_slice() takes these bounds (a slice's are kept in 24 bits each).
  static bool json_slice_fits(std::size_t start, std::size_t size) noexcept {
    return start <= kSliceMask && size <= kSliceMask;
  }
  // The items [start, start + size) of this JsonList. REQUIRES: they exist, and
  // json_slice_fits(json_start() + start, size).
  Value json_slice(std::size_t start, std::size_t size) const noexcept;
  ListData& list() const noexcept;
  MapData& map() const noexcept;
  NamespaceData& namespace_data() const noexcept { return *v_.ns; }
  const MacroData& macro() const noexcept { return *v_.macro; }
  // The loop object, or null once its loop has ended (loop objects are reused).
  LoopData* loop() const noexcept;
  Builtin builtin() const noexcept { return v_.builtin; }
  // True iff both values are the same object (lists, maps, namespaces, macros, loops).
  bool same_object(const Value& other) const noexcept;

  // Each adopts one reference to `list` or `map` (which is born with one).
  static Value make_list(ListData* list) noexcept;
  static Value make_map(MapData* map) noexcept;
  static Value make_namespace(NamespaceData* ns) noexcept;
  static Value make_macro(const MacroData* macro) noexcept;
  static Value make_loop(LoopData* loop) noexcept;
  static Value make_builtin(Builtin builtin) noexcept;

  // A list or map owning `items` or `entries`, made in their arena (variables a caller builds as
  // values rather than JSON); its depth is recorded as the engine records its own. REQUIRES: the
  // items nest less than kMaxValueDepth levels deep.
  static Value list_of(ValueItems items);
  static Value map_of(ValueEntries entries);
  // A map with the keys `keys` names, in their order, and the values `values` gives (moved from).
  // A record reads, prints, compares and costs as the map of those entries would, in one block
  // of its values alone (four keys: 112 bytes against 184). REQUIRES: values.size() == keys.size,
  // and the values nest less than kMaxValueDepth levels deep.
  static Value record_of(const RecordKeys& keys, std::span<Value> values, memory::Arena& arena);

 private:
  // Sixteen bytes, half of a pointer, a size and an owner beside the type: the type, flags and a
  // 48-bit number (a string's size, a loop's generation, a slice's bounds) beside one word. A long
  // conversation's values are mostly lists and records of values: the render memory the values
  // step of a 10,001-message render takes (blocks with their tags) went from 6.4 to 4.5 MiB.
  union Storage {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
    // String: its characters; List, Map: just past the ListData's or MapData's RefCounted. A
    // counted value's header is so always the word before: retain and release need no type.
    const char* chars;
    const json::Value* json;  // JsonList, JsonMap
    NamespaceData* ns;
    const MacroData* macro;
    LoopData* loop;  // and in h_.low, LoopData::generation when the value was made
    Builtin builtin;
  };
  static constexpr std::uint8_t kCounted = 1;  // an owned string, a list or a map
  static constexpr std::uint8_t kSlice = 2;    // a JsonList of part of its array
  static constexpr std::uint8_t kTraced = 4;   // a traced string
  static constexpr std::uint32_t kSliceMask = (1u << 24) - 1;

  explicit Value(Type type) noexcept : h_{type} { v_.i = 0; }
  std::uint64_t number() const noexcept { return (std::uint64_t{h_.high} << 32) | h_.low; }
  void set_number(std::uint64_t n) noexcept {
    h_.low = static_cast<std::uint32_t>(n);
    h_.high = static_cast<std::uint16_t>(n >> 32);
  }
  // Leaves the value undefined without releasing what it held (moved from, or let go).
  void forget() noexcept {
    h_.type = Type::Undefined;
    h_.flags = 0;
  }
  bool counted() const noexcept { return (h_.flags & kCounted) != 0; }
  RefCounted* owner() const noexcept { return reinterpret_cast<RefCounted*>(const_cast<char*>(v_.chars)) - 1; }
  static const char* past(RefCounted* owned) noexcept { return reinterpret_cast<const char*>(owned + 1); }
  void retain() noexcept {
    if (counted()) ++owner()->refs;
  }
  void release() noexcept {
    if (counted()) {
      RefCounted* owned = owner();
      if (--owned->refs == 0) destroy(h_.type, owned);
    }
  }
  static void destroy(Type type, RefCounted* owned) noexcept;

  struct Head {
    Type type;
    std::uint8_t flags = 0;
    std::uint16_t high = 0;  // the number's top 16 bits
    std::uint32_t low = 0;
  };
  Head h_;
  Storage v_;
};
static_assert(sizeof(Value) == 16);

// Converts `value` to JSON: none, booleans, numbers, strings, lists and maps with string keys.
// Fails with "invalid operation" ("cannot serialize to JSON") for anything else: undefined values
// become null, but a map with non-string keys, a namespace, a macro or a loop object has no JSON
// form.
Result<json::Value, Error> to_json(const Value& value);

// Returns the spaced JSON text of to_json(value) (json::write_spaced), written directly from the
// value without building a JSON document first; fails as to_json does. This is what a `tojson`
// filter wants. Fails with "limit exceeded" once the text would pass `max_bytes`, before it grows
// further: a list that holds one long text many times does not turn into gigabytes.
Result<std::string, Error> to_json_text(const Value& value, std::size_t max_bytes = kDefaultMaxOutputBytes);
// The same text appended to `out`, failing once `out` as a whole would pass `max_bytes`; on
// failure `out` may hold part of it.
Result<std::monostate, Error> append_json_text(const Value& value, std::string& out,
                                               std::size_t max_bytes = kDefaultMaxOutputBytes);

// Returns the text form of `value` (see the top of this file); fails for macros, namespaces and
// the other values that have no text form, and as to_json_text once it would pass `max_bytes`.
Result<std::string, Error> to_text(const Value& value, std::size_t max_bytes = kDefaultMaxOutputBytes);

// A filter added to an environment by name: called with the filtered value, the positional
// arguments (keyword arguments are refused before the call) and the render's arena. A returned
// error without a line gets the place of the filter in the template. The values passed are valid
// during the call only; the result should own its data (Value::string in `arena`) or refer to data
// that outlives the render.
using FilterFunction =
    std::function<Result<Value, Error>(const Value& input, std::span<const Value> args, memory::Arena& arena)>;

// A filter whose result is a string, written by appending it to `out` (which may hold text
// already: append only). Where its result is printed, the text goes straight into the output
// instead of through a string value. On error, what was appended is discarded with the render.
using TextFilterFunction =
    std::function<Result<std::monostate, Error>(const Value& input, std::span<const Value> args, std::string& out)>;

// An environment's filter: exactly one of the two forms is set.
struct CustomFilter {
  FilterFunction value;
  TextFilterFunction text;
};

namespace detail {

class Runtime;

// The throwing forms used inside the engine (they throw detail::Failure).
bool truthy(const Value& value) noexcept;
// Appends the text form of `value` to `out` while `out` stays within `max_bytes`: returns false
// as soon as it would pass them, leaving part of the text appended, so that the caller reports
// its own limit. A text is checked before it is copied, a list or map after each item. Each item
// of a list or map written costs `rt` a step (none without a runtime).
[[nodiscard]] bool append_text(const Value& value, std::string& out, std::size_t max_bytes, Runtime* rt);
// Appends the spaced JSON text of `value` as it appears inside a printed list or map, bounded and
// charged as append_text. Strict: fail as to_json does instead of writing non-string keys in their
// text form.
[[nodiscard]] bool append_json_text(const Value& value, std::string& out, std::uint32_t depth, std::size_t max_bytes,
                                    Runtime* rt, bool strict = false);
// The failure of a text that would pass `max_bytes`: "limit exceeded: a text would exceed the
// output limit of N bytes".
[[noreturn]] void text_too_long(std::size_t max_bytes);
json::Value to_json_value(const Value& value, std::uint32_t depth);
// Python's ==: numbers compare by value (true == 1 == 1.0), lists element by element, maps as
// unordered sets of pairs, two undefined values are equal. Charges `rt` a step per item compared
// and the bytes of the texts compared.
bool equals(Runtime& rt, const Value& a, const Value& b, std::uint32_t depth = 0);
// Number of items of a list, keys of a map.
std::size_t container_size(const Value& value) noexcept;
// The i-th item of a list. REQUIRES: is_list() and i < container_size(value).
Value list_item(const Value& value, std::size_t i);
// The i-th key / value of a map. REQUIRES: is_map() and i < container_size(value).
Value map_key(const Value& value, std::size_t i);
Value map_value(const Value& value, std::size_t i);
// Looks `key` up in a map; returns false when absent. Charges `rt` for the entries passed (see
// Runtime::charge_scan) and the keys compared.
bool map_find(Runtime& rt, const Value& map, const Value& key, Value& found);
bool map_find_name(const Value& map, std::string_view key, Value& found);
// map_find_name that first tries the key position in `hint` and, after a scan, leaves there the
// position where `key` was found. Gives the same result as map_find_name for any hint (keys of
// a map are unique).
bool map_find_name(const Value& map, std::string_view key, Value& found, std::uint32_t& hint);
// The same for a built map (type() Map), without a copy: the value of `key` in `map`, or null.
// The pointer is valid while the map is.
const Value* built_map_find_name(const Value& map, std::string_view key, std::uint32_t& hint) noexcept;

// Keys and attribute names are short: comparing them inline beats a call to memcmp.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace detail

}  // namespace lumira::jinja
