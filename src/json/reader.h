// The typed JSON reader: turns a document-model value into plain C++ values and reports where
// and why it failed.
//
// Reading is type-directed. FieldReader<T>::read(value, out) reads `value` into `out` and returns a
// ReadStatus; FieldReader<T>::read_flat(reader, out) reads the same from a flat value (json/flat.h)
// with the same outcome and messages; the readers of strings, objects, containers and records also
// have a FieldReader<T>::take(value, out) for a value the caller gives up, which moves its strings
// and objects out instead of copying them (read_field picks by the value's constness); readers of
// containers call the readers of their elements and, when one fails, add the element's key or
// index to the failure's path on the way out. Nothing is built on the success path: a ReadStatus
// is one null pointer until something fails. Records specialize FieldReader through the record
// layer (json/record_reader.h); enumerations are read through their static
// `try_from` (see TextEnumeration).
//
// Messages follow one scheme: "invalid type: <found>, expected <what>", "invalid value: <found>,
// expected <what>", "invalid length <n>, expected <what>", "missing field `<key>`", "unknown field
// `<key>`, expected <keys>". <found> is describe(value). The error's text is "<path>: <message>",
// or the message alone when the value handed to the reader is itself at fault.
#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "errors/result.h"
#include "json/flat.h"
#include "json/value.h"

namespace lumira::json {

// A failed read: the path of the value at fault ("messages[2].role", "[0].content", or empty) and
// the message.
struct ReadError {
  std::string path;
  std::string message;

  // "<path>: <message>", or the message alone for an empty path.
  std::string to_string() const;
  bool operator==(const ReadError&) const = default;
};

// The outcome of one read: success, or a message with the path collected so far (innermost
// segment first, as the failure travels outwards).
class [[nodiscard]] ReadStatus {
 public:
  ReadStatus() = default;
  static ReadStatus fail(std::string message);

  bool ok() const { return failure_ == nullptr; }
  // Adds the segment of the enclosing object member or array element. REQUIRES: !ok().
  ReadStatus at_key(std::string_view key) &&;
  ReadStatus at_index(std::size_t index) &&;
  // REQUIRES: !ok().
  ReadError into_error() &&;

 private:
  struct Failure {
    std::vector<std::variant<std::string, std::size_t>> path;  // innermost first
    std::string message;
  };
  std::unique_ptr<Failure> failure_;
};

// The description of a found value in messages: "null", "boolean `true`", "integer `-3`",
// "floating point `1.5`", "string \"a\\\"b\"", "sequence", "map".
std::string describe(const Value& value);

// "invalid type: <describe(found)>, expected <expected>".
ReadStatus invalid_type(const Value& found, std::string_view expected);
// "invalid value: <describe(found)>, expected <expected>".
ReadStatus invalid_value(const Value& found, std::string_view expected);
// "invalid length <length>, expected <expected>".
ReadStatus invalid_length(std::size_t length, std::string_view expected);

// The reader of T. Specialized below for the basic types and containers, by the record layer for
// records, and for every TextEnumeration.
template <class T, class Enable = void>
struct FieldReader;

// Reads `value` into `out` with FieldReader<T>: `value` is a const Value (read) or a Value that
// the caller gives up (take, where T's reader has one; what remains of `value` is only fit to be
// freed).
template <class T>
ReadStatus read_field(const Value& value, T& out) {
  return FieldReader<T>::read(value, out);
}
template <class T>
ReadStatus read_field(Value& value, T& out) {
  if constexpr (requires { FieldReader<T>::take(value, out); }) {
    return FieldReader<T>::take(value, out);
  } else {
    return FieldReader<T>::read(std::as_const(value), out);
  }
}

// Reads the value at `reader` into `out` with FieldReader<T>::read_flat, moving past it. A custom
// mapping's value (FlatKind::Mapping, whose keys may repeat) and a T without a flat reader are built
// as a document and read from that, so that every outcome is the document's.
template <class T>
ReadStatus read_flat_field(FlatReader& reader, T& out) {
  if constexpr (requires { FieldReader<T>::read_flat(reader, out); }) {
    if (reader.peek().kind != FlatKind::Mapping) [[likely]] {
      return FieldReader<T>::read_flat(reader, out);
    }
  }
  Value value = reader.build();
  return read_field(value, out);
}

// "invalid type: <describe(found)>, expected <expected>" for a flat value.
ReadStatus invalid_type(const FlatToken& found, std::string_view expected);

template <>
struct FieldReader<std::string> {
  static ReadStatus read(const Value& value, std::string& out);
  static ReadStatus take(Value& value, std::string& out);
  static ReadStatus read_flat(FlatReader& reader, std::string& out);
};

// A view of the string inside `value`. CAVEAT: valid only while that value lives unchanged.
template <>
struct FieldReader<std::string_view> {
  static ReadStatus read(const Value& value, std::string_view& out);
  static ReadStatus read_flat(FlatReader& reader, std::string_view& out);
};

template <>
struct FieldReader<bool> {
  static ReadStatus read(const Value& value, bool& out);
  static ReadStatus read_flat(FlatReader& reader, bool& out);
};

// A non-negative integer of the platform's size type, named "usize" in messages.
template <>
struct FieldReader<std::size_t> {
  static ReadStatus read(const Value& value, std::size_t& out);
  static ReadStatus read_flat(FlatReader& reader, std::size_t& out);
};

// A JSON object, kept whole with its members in order. Every free-form JSON field of a request
// (documents, tool parameter schemas, extra template fields) is an object, so this reader accepts
// objects only ("expected a map").
template <>
struct FieldReader<Value> {
  static ReadStatus read(const Value& value, Value& out);
  static ReadStatus take(Value& value, Value& out);
  static ReadStatus read_flat(FlatReader& reader, Value& out);
};

// null reads as absent; anything else as T.
template <class T>
struct FieldReader<std::optional<T>> {
  static ReadStatus read(const Value& value, std::optional<T>& out) { return read_any(value, out); }
  static ReadStatus take(Value& value, std::optional<T>& out) { return read_any(value, out); }
  static ReadStatus read_flat(FlatReader& reader, std::optional<T>& out) {
    if (reader.peek().kind == FlatKind::Null) {
      reader.next();
      out.reset();
      return {};
    }
    T inner{};
    ReadStatus status = read_flat_field(reader, inner);
    if (status.ok()) out = std::move(inner);
    return status;
  }

 private:
  template <class V>
  static ReadStatus read_any(V& value, std::optional<T>& out) {
    if (value.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    ReadStatus status = read_field(value, inner);
    if (status.ok()) out = std::move(inner);
    return status;
  }
};

template <class T>
struct FieldReader<std::vector<T>> {
  static ReadStatus read(const Value& value, std::vector<T>& out) { return read_any(value, out); }
  static ReadStatus take(Value& value, std::vector<T>& out) { return read_any(value, out); }
  static ReadStatus read_flat(FlatReader& reader, std::vector<T>& out) {
    const FlatToken& token = reader.next();
    if (token.kind != FlatKind::Array) return invalid_type(token, "a sequence");
    std::vector<T> result(token.size);
    for (std::size_t i = 0; i < result.size(); ++i) {
      ReadStatus status = read_flat_field(reader, result[i]);
      if (!status.ok()) return std::move(status).at_index(i);
    }
    out = std::move(result);
    return {};
  }

 private:
  template <class V>
  static ReadStatus read_any(V& value, std::vector<T>& out) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    auto& elements = value.template get_ref<std::conditional_t<std::is_const_v<V>, const Value::array_t&, Value::array_t&>>();
    std::vector<T> result(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      ReadStatus status = read_field(elements[i], result[i]);
      if (!status.ok()) return std::move(status).at_index(i);
    }
    out = std::move(result);
    return {};
  }
};

// An object read into a map from member key to T (sorted by key, byte order).
template <class T>
struct FieldReader<std::map<std::string, T>> {
  static ReadStatus read(const Value& value, std::map<std::string, T>& out) { return read_any(value, out); }
  static ReadStatus take(Value& value, std::map<std::string, T>& out) { return read_any(value, out); }
  // An Object's keys are distinct (a Mapping's are built as a document first: read_flat_field).
  static ReadStatus read_flat(FlatReader& reader, std::map<std::string, T>& out) {
    const FlatToken& token = reader.next();
    if (token.kind != FlatKind::Object) return invalid_type(token, "a map");
    std::map<std::string, T> result;
    const std::size_t size = token.size;
    for (std::size_t i = 0; i < size; ++i) {
      const FlatToken& key = reader.next();
      std::string name(key.data, key.size);
      T inner{};
      ReadStatus status = read_flat_field(reader, inner);
      if (!status.ok()) return std::move(status).at_key(name);
      result.insert_or_assign(std::move(name), std::move(inner));
    }
    out = std::move(result);
    return {};
  }

 private:
  template <class V>
  static ReadStatus read_any(V& value, std::map<std::string, T>& out) {
    if (!value.is_object()) return invalid_type(value, "a map");
    std::map<std::string, T> result;
    auto& members = value.template get_ref<std::conditional_t<std::is_const_v<V>, const Value::object_t&, Value::object_t&>>();
    for (auto& [key, member] : members) {
      T inner{};
      ReadStatus status = read_field(member, inner);
      if (!status.ok()) return std::move(status).at_key(key);
      result.insert_or_assign(key, std::move(inner));
    }
    out = std::move(result);
    return {};
  }
};

// An enumeration read from its text: E::try_from gives the value or the enumeration's message.
template <class E>
concept TextEnumeration = requires(std::string_view text) {
  { E::try_from(text) } -> std::same_as<Result<E, std::string>>;
};

template <TextEnumeration E>
struct FieldReader<E, void> {
  static ReadStatus read(const Value& value, E& out) {
    if (!value.is_string()) return invalid_type(value, "a string");
    auto converted = E::try_from(value.get_ref<const std::string&>());
    if (!converted.ok()) return ReadStatus::fail(std::move(converted).error());
    out = converted.value();
    return {};
  }
  static ReadStatus read_flat(FlatReader& reader, E& out) {
    const FlatToken& token = reader.next();
    if (token.kind != FlatKind::Text) return invalid_type(token, "a string");
    auto converted = E::try_from(std::string_view(token.data, token.size));
    if (!converted.ok()) return ReadStatus::fail(std::move(converted).error());
    out = converted.value();
    return {};
  }
};

// Reads `value` as a T, starting from a value-initialized T (for records: their defaults).
template <class T>
Result<T, ReadError> read_as(const Value& value) {
  T out{};
  ReadStatus status = FieldReader<T>::read(value, out);
  if (!status.ok()) return Err{std::move(status).into_error()};
  return out;
}

// Reads a flat value as a T, starting from a value-initialized T.
template <class T>
Result<T, ReadError> read_flat_as(const FlatTokens& tokens) {
  T out{};
  FlatReader reader(tokens);
  ReadStatus status = read_flat_field(reader, out);
  if (!status.ok()) return Err{std::move(status).into_error()};
  return out;
}

// Reads a value whose owner drops it afterwards: its strings and free-form objects are moved into
// the record instead of copied (FieldReader<T>::take).
template <class T>
Result<T, ReadError> take_as(Value&& value) {
  T out{};
  ReadStatus status = read_field(value, out);
  if (!status.ok()) return Err{std::move(status).into_error()};
  return out;
}

}  // namespace lumira::json
