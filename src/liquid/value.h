// The values a template works on: nil, booleans, integers, floats, strings, arrays, objects,
// integer ranges, drops (the forloop and tablerowloop objects) and the condition literals
// `blank` and `empty`.
//
// A Value is small (24 bytes) and cheap to copy: strings, arrays and objects live behind shared
// immutable pointers, so reading a variable shares the data instead of copying it. Integers are 64
// bits wide; arithmetic that leaves that range fails instead of growing into a big number. Objects
// keep the insertion order of their keys, like Ruby hashes and the JSON objects they come from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace lumira::liquid {

class Value;
class Object;
using Array = std::vector<Value>;

// An inclusive integer range, as `(1..5)` makes it; empty when last < first.
struct Range {
  std::int64_t first = 0;
  std::int64_t last = -1;
  // Returns the number of integers in the range (0 when empty), saturated at INT64_MAX.
  std::int64_t size() const;
};

// The literals `blank` and `empty`, which only mean something as an operand of == and != in a
// condition; elsewhere they are the empty string.
enum class MethodLiteral : std::uint8_t { Blank, Empty };

// An object whose attributes are computed: forloop and tablerowloop.
class Drop {
 public:
  virtual ~Drop() = default;
  // Returns the attribute named by `key`, nil for an unknown one.
  virtual Value get(std::string_view key) const = 0;
  // The class name Ruby's Liquid prints for the object ("Liquid::ForloopDrop").
  virtual std::string_view class_name() const = 0;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Nil, Bool, Int, Float, String, Array, Object, Range, Drop, MethodLiteral };

  Value() = default;
  static Value boolean(bool b) { return Value(Data(std::in_place_index<1>, b)); }
  static Value integer(std::int64_t i) { return Value(Data(std::in_place_index<2>, i)); }
  static Value number(double d) { return Value(Data(std::in_place_index<3>, d)); }
  static Value string(std::string s) {
    return Value(Data(std::in_place_index<4>, std::make_shared<const std::string>(std::move(s))));
  }
  static Value string(std::string_view s) { return string(std::string(s)); }
  static Value string(const char* s) { return string(std::string(s)); }
  static Value array(Array a);
  static Value object(Object o);
  static Value range(Range r) { return Value(Data(std::in_place_index<7>, r)); }
  static Value drop(std::shared_ptr<const Drop> d) { return Value(Data(std::in_place_index<8>, std::move(d))); }
  static Value method_literal(MethodLiteral m) { return Value(Data(std::in_place_index<9>, m)); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_nil() const { return kind() == Kind::Nil; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_numeric() const { return kind() == Kind::Int || kind() == Kind::Float; }
  // Only nil and false are false.
  bool truthy() const {
    return !(kind() == Kind::Nil || (kind() == Kind::Bool && !std::get<1>(data_)));
  }

  // REQUIRES: the matching kind.
  bool as_bool() const { return std::get<1>(data_); }
  std::int64_t as_int() const { return std::get<2>(data_); }
  double as_float() const { return std::get<3>(data_); }
  const std::string& as_string() const { return *std::get<4>(data_); }
  const Array& as_array() const { return *std::get<5>(data_); }
  const Object& as_object() const { return *std::get<6>(data_); }
  const Range& as_range() const { return std::get<7>(data_); }
  const Drop& as_drop() const { return *std::get<8>(data_); }
  MethodLiteral as_method_literal() const { return std::get<9>(data_); }
  // The identity of a drop, for the equality of two drops. REQUIRES: kind() == Kind::Drop.
  const void* drop_identity() const { return std::get<8>(data_).get(); }

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, double, std::shared_ptr<const std::string>,
                            std::shared_ptr<const Array>, std::shared_ptr<const Object>, Range,
                            std::shared_ptr<const Drop>, MethodLiteral>;
  explicit Value(Data data) : data_(std::move(data)) {}
  Data data_;
};

// An insertion-ordered map from string keys to values. Small objects are searched linearly;
// larger ones keep a hash index beside the entries.
class Object {
 public:
  using Entry = std::pair<std::string, Value>;

  // Sets `key` to `value`, in place when the key exists, else appended at the end.
  void set(std::string key, Value value);
  // Returns the value of `key`, or nullptr when the key is absent.
  const Value* find(std::string_view key) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  void reserve(std::size_t count) { entries_.reserve(count); }

 private:
  static constexpr std::size_t kIndexFrom = 12;  // below this a linear scan is faster
  std::vector<Entry> entries_;
  // Searched by a view of the name, without a string made for each lookup.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

inline Value Value::array(Array a) {
  return Value(Data(std::in_place_index<5>, std::make_shared<const Array>(std::move(a))));
}
inline Value Value::object(Object o) {
  return Value(Data(std::in_place_index<6>, std::make_shared<const Object>(std::move(o))));
}

class Context;

// Ruby's ==: numbers by value across Int and Float, strings by bytes, arrays element-wise, objects
// by their key-value sets regardless of order, ranges by bounds, drops by identity. Charges
// `context` an operation per element compared and the bytes of the strings compared.
bool equals(Context& context, const Value& a, const Value& b);

// Ruby's eql?, used by uniq: like equals() except that an Int never equals a Float.
bool strictly_equals(Context& context, const Value& a, const Value& b);

// Returns true iff `value` is "empty?" in Ruby's sense: an empty string, array or object.
// `responds` is set to whether the value has an emptiness at all.
bool is_empty(const Value& value, bool* responds = nullptr);

}  // namespace lumira::liquid
