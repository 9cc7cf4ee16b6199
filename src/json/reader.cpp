// The typed JSON reader's messages, value descriptions, path building and basic field readers.
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "json/writer.h"

namespace lumira::json {
namespace {

// Writes `text` between double quotes with the quote, the backslash and the control characters
// as backslash escapes (\n, \r, \t, \0, else \u{hex}).
void append_quoted(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string describe_double(double number) {
  // NaN and the infinities are named here, so format_double is only given finite numbers.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  return format_double(number);
}

}  // namespace

// With an empty path the message stands alone; otherwise the path leads, as in "messages[2].role:
// ...".
std::string ReadError::to_string() const { return path.empty() ? message : path + ": " + message; }

// Only fail makes a Failure; the `{}` that successful readers return carries none.
ReadStatus ReadStatus::fail(std::string message) {
  ReadStatus status;
  status.failure_ = std::make_unique<Failure>();
  status.failure_->message = std::move(message);
  return status;
}

// Dereferences failure_, so it may only be called on a failed status. Segments are added as the
// failure travels outward, so the innermost comes first.
ReadStatus ReadStatus::at_key(std::string_view key) && {
  failure_->path.emplace_back(std::string(key));
  return std::move(*this);
}

ReadStatus ReadStatus::at_index(std::size_t index) && {
  failure_->path.emplace_back(index);
  return std::move(*this);
}

// Walks the path backwards to print it outermost first: pushed as "role", 2, "messages", it prints
// messages[2].role. A dot goes only between keys, never before an index.
ReadError ReadStatus::into_error() && {
  ReadError error;
  error.message = std::move(failure_->message);
  for (auto it = failure_->path.rbegin(); it != failure_->path.rend(); ++it) {
    if (const auto* key = std::get_if<std::string>(&*it)) {
      if (!error.path.empty()) error.path += '.';
      error.path += *key;
    } else {
      error.path += '[';
      error.path += std::to_string(std::get<std::size_t>(*it));
      error.path += ']';
    }
  }
  return error;
}

// Builds error-message text; a container is named only by its kind and its contents are never
// printed.
std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Both integer storages read "integer", so whether a number was held signed or unsigned does
    // not show in messages.
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + describe_double(value.get<double>()) + "`";
    case Value::value_t::string: {
      std::string out = "string ";
      append_quoted(value.get_ref<const std::string&>(), out);
      return out;
    }
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:  // binary and discarded never come from JSON
      return "unit value";
  }
}

// Used when the value has the wrong kind; invalid_value is for the right kind with an unacceptable
// value.
ReadStatus invalid_type(const Value& found, std::string_view expected) {
  std::string message = "invalid type: " + describe(found) + ", expected ";
  message += expected;
  return ReadStatus::fail(std::move(message));
}

ReadStatus invalid_value(const Value& found, std::string_view expected) {
  std::string message = "invalid value: " + describe(found) + ", expected ";
  message += expected;
  return ReadStatus::fail(std::move(message));
}

ReadStatus invalid_length(std::size_t length, std::string_view expected) {
  std::string message = "invalid length " + std::to_string(length) + ", expected ";
  message += expected;
  return ReadStatus::fail(std::move(message));
}

ReadStatus FieldReader<std::string>::read(const Value& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get_ref<const std::string&>();
  return {};
}

ReadStatus FieldReader<std::string>::take(Value& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  // Moves the text out, so the source Value must not be relied on afterwards.
  out = std::move(value.get_ref<std::string&>());
  return {};
}

ReadStatus FieldReader<std::string_view>::read(const Value& value, std::string_view& out) {
  if (!value.is_string()) return invalid_type(value, "a borrowed string");
  // The view points into the Value's own string, which must outlive `out` and stay unchanged.
  out = value.get_ref<const std::string&>();
  return {};
}

ReadStatus FieldReader<bool>::read(const Value& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return {};
}

// A negative integer is an invalid value, not an invalid type; a float such as 3.0 is an invalid
// type.
ReadStatus FieldReader<std::size_t>::read(const Value& value, std::size_t& out) {
  static constexpr std::string_view kName = "usize";
  switch (value.type()) {
    case Value::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // This bound check exists only where size_t is narrower than 64 bits; elsewhere every uint64
      // fits.
      if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
        if (number > std::numeric_limits<std::size_t>::max()) return invalid_value(value, kName);
      }
      out = static_cast<std::size_t>(number);
      return {};
    }
    case Value::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      if (number < 0) return invalid_value(value, kName);
      out = static_cast<std::size_t>(number);
      return {};
    }
    default:
      return invalid_type(value, kName);
  }
}

// A Value field must be a map; read copies the whole tree, take moves it.
ReadStatus FieldReader<Value>::read(const Value& value, Value& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  out = value;
  return {};
}

ReadStatus FieldReader<Value>::take(Value& value, Value& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  out = std::move(value);
  return {};
}

ReadStatus invalid_type(const FlatToken& found, std::string_view expected) {
  return invalid_type(found_value(found), expected);
}

// Each scalar is a single token, so one next() consumes the whole value.
ReadStatus FieldReader<std::string>::read_flat(FlatReader& reader, std::string& out) {
  const FlatToken& token = reader.next();
  if (token.kind != FlatKind::Text) return invalid_type(token, "a string");
  // Copies the bytes, since the token only points at text it does not own.
  out.assign(token.data, token.size);
  return {};
}

ReadStatus FieldReader<std::string_view>::read_flat(FlatReader& reader, std::string_view& out) {
  const FlatToken& token = reader.next();
  if (token.kind != FlatKind::Text) return invalid_type(token, "a borrowed string");
  // The view points at the captured UTF-8, which must outlive the reading.
  out = std::string_view(token.data, token.size);
  return {};
}

ReadStatus FieldReader<bool>::read_flat(FlatReader& reader, bool& out) {
  const FlatToken& token = reader.next();
  if (token.kind != FlatKind::Bool) return invalid_type(token, "a boolean");
  out = token.flag;
  return {};
}

ReadStatus FieldReader<std::size_t>::read_flat(FlatReader& reader, std::size_t& out) {
  const FlatToken& token = reader.next();
  if (token.kind != FlatKind::Unsigned && token.kind != FlatKind::Int) return invalid_type(token, "usize");
  // Goes through a Value so the sign and range checks of read are shared: an Int token of -1 gives
  // "invalid value: integer `-1`, expected usize".
  return read(found_value(token), out);
}

ReadStatus FieldReader<Value>::read_flat(FlatReader& reader, Value& out) {
  // Peeks first so that a non-object is reported from its own token; an object is built whole,
  // consuming all of its tokens.
  if (reader.peek().kind != FlatKind::Object) return invalid_type(reader.next(), "a map");
  out = reader.build();
  return {};
}

}  // namespace lumira::json
