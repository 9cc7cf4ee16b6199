// Ruby's text forms of values: to_s, the {{ }} output form, inspect, and Float#to_s.
#include "liquid/value_text.h"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "liquid/context.h"
#include "liquid/error.h"
#include "liquid/limits.h"
#include "liquid/unicode.h"

namespace lumira::liquid {
namespace {

void append_int(std::int64_t value, std::string& out) {
  // Twenty characters cover INT64_MIN, so 24 bytes always fit.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Ruby's String#inspect on a UTF-8 string. An escape is longer than its character, so the size
// is checked as the text grows.
void append_string_inspect(std::string_view text, std::string& out) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The size is checked each round, because escapes make the output longer than the input.
    Context::check_text(out);
    // A run of printable ASCII that needs no escape is copied at once.
    std::size_t plain = pos;
    // '"', '\\' and '#' end the plain run, because each may need an escape.
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
           text[plain] != '\\' && text[plain] != '#') {
      ++plain;
    }
    if (plain > pos) {
      Context::check_room(out, plain - pos);
      out.append(text.substr(pos, plain - pos));
      pos = plain;
      continue;
    }
    const std::size_t start = pos;
    const std::int32_t cp = next_codepoint(text, pos);
    if (cp < 0) {
      char buffer[8];
      // An invalid byte is written as \x and two uppercase hex digits, one byte at a time.
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(text[start]));
      out += buffer;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\f': out += "\\f"; continue;
      case '\v': out += "\\v"; continue;
      case '\b': out += "\\b"; continue;
      case '\a': out += "\\a"; continue;
      case 0x1B: out += "\\e"; continue;
      case '#':
        // "#{", "#$" and "#@" would interpolate in a Ruby literal.
        if (pos < text.size() && (text[pos] == '{' || text[pos] == '$' || text[pos] == '@')) out += '\\';
        out += '#';
        continue;
      default:
        break;
    }
    bool printable = true;
    if (cp < 0x80) {
      // ASCII is printable from 0x20 up to 0x7E.
      printable = cp >= 0x20 && cp != 0x7F;
    } else {
      // Non-ASCII characters are escaped when they are control characters (except U+0085),
      // unassigned, line or paragraph separators, or surrogates.
      switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC:
          printable = cp == 0x85;
          break;
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_CS:
          printable = false;
          break;
        default:
          break;
      }
    }
    if (printable) {
      out.append(text.substr(start, pos - start));
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, cp > 0xFFFF ? "\\u{%X}" : "\\u%04X", static_cast<unsigned>(cp));
      out += buffer;
    }
  }
  out += '"';
}

}  // namespace

// Takes the shortest round-trip digits from to_chars in scientific form, then places the decimal
// point as Ruby does. NaN and the infinities are written as words.
void append_float(double number, std::string& out) {
  if (std::isnan(number)) {
    out += "NaN";
    return;
  }
  if (std::isinf(number)) {
    out += number < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buffer[32];
  // Shortest scientific output looks like "1.2345e+02" or "5e+00", where the mantissa has no point
  // when it is a single digit.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  digits += text[0];
  // e > 2 means fraction digits follow "d.". For example, "1.2345e+02" gives digits "12345", and
  // "5e+00" gives "5".
  if (e > 2) digits.append(text.substr(2, e - 2));
  int exponent = 0;
  // The '+' is skipped because from_chars does not accept a leading plus sign.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  // Ruby writes 16 integer digits in plain notation only when a fraction follows them.
  const bool plain = point > 0 ? point <= 16 && (point < count || point <= 15) : point > -4;
  if (plain) {
    // 0.0012 gives digits "12" and point -2, so "0." is followed by two zeros and then "12".
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= count) {
      out += digits;
      out.append(static_cast<std::size_t>(point - count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
    return;
  }
  out += digits[0];
  out += '.';
  if (count > 1) {
    out.append(digits, 1);
  } else {
    out += '0';
  }
  char exp_text[8];
  // "%+03d" writes a sign and at least two digits, as in e+16 or e-05.
  std::snprintf(exp_text, sizeof exp_text, "e%+03d", point - 1);
  out += exp_text;
}

std::string format_float(double number) {
  std::string out;
  append_float(number, out);
  return out;
}

// Arrays and objects are written recursively and strings quoted, and every other kind falls back
// to to_s. A null context skips charging, but the size checks still apply.
void append_inspect(const Value& value, std::string& out, Context* context) {
  switch (value.kind()) {
    case Value::Kind::Nil:
      out += "nil";
      return;
    case Value::Kind::String:
      append_string_inspect(value.as_string(), out);
      return;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (context != nullptr) context->charge(1);
        if (!first) out += ", ";
        first = false;
        append_inspect(item, out, context);
        // The size is checked after each element, since nesting can make one element's text large.
        Context::check_text(out);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_object().entries()) {
        if (context != nullptr) context->charge(1);
        if (!first) out += ", ";
        first = false;
        // Keys are always quoted strings with "=>" before the value, as in {"a"=>1}.
        append_string_inspect(key, out);
        out += "=>";
        append_inspect(item, out, context);
        Context::check_text(out);
      }
      out += '}';
      return;
    }
    default:
      append_to_s(value, out, context);
  }
}

void append_to_s(const Value& value, std::string& out, Context* context) {
  switch (value.kind()) {
    case Value::Kind::Nil:
    // Nil and the blank/empty literals print as the empty string.
    case Value::Kind::MethodLiteral:
      return;
    case Value::Kind::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      append_int(value.as_int(), out);
      return;
    case Value::Kind::Float:
      append_float(value.as_float(), out);
      return;
    case Value::Kind::String:
      // Room is checked before the whole string is copied in.
      Context::check_room(out, value.as_string().size());
      out += value.as_string();
      return;
    case Value::Kind::Array:
    case Value::Kind::Object:
      append_inspect(value, out, context);
      return;
    case Value::Kind::Range:
      // A range prints with its bounds, as in "1..5", even when it is empty.
      append_int(value.as_range().first, out);
      out += "..";
      append_int(value.as_range().last, out);
      return;
    case Value::Kind::Drop:
      out += value.as_drop().class_name();
      return;
  }
}

// Nested arrays are flattened with the same glue at every level. [[1,2],3] with "-" gives "1-2-3",
// and an empty inner array still adds glue after it.
void append_joined(const Array& items, std::string_view glue, std::string& out, Context* context) {
  bool first = true;
  for (const Value& item : items) {
    if (context != nullptr) context->charge(1);
    if (!first) {
      Context::check_room(out, glue.size());
      out += glue;
    }
    first = false;
    if (item.kind() == Value::Kind::Array) {
      append_joined(item.as_array(), glue, out, context);
    } else {
      const std::size_t begin = out.size();
      append_to_s(item, out, context);
      // Each printed non-array item is passed to note_print along with the offset where its text
      // starts in out.
      if (context != nullptr) context->note_print(item, out, begin);
    }
    Context::check_text(out);
  }
}

void append_output(const Value& value, std::string& out, Context* context) {
  if (value.kind() == Value::Kind::Array) {
    // Output joins arrays with no glue, so [1,2] prints "12".
    append_joined(value.as_array(), {}, out, context);
  } else {
    const std::size_t begin = out.size();
    append_to_s(value, out, context);
    if (context != nullptr) context->note_print(value, out, begin);
  }
}

std::string to_s(const Value& value) {
  // A string value is returned as a copy without going through append_to_s.
  if (value.is_string()) return value.as_string();
  std::string out;
  append_to_s(value, out);
  return out;
}

// For strings, the view points into the value's own string, and otherwise into scratch. It stays
// valid only while that storage is alive and unmodified.
std::string_view text_view(const Value& value, std::string& scratch, Context* context) {
  if (value.is_string()) return value.as_string();
  scratch.clear();
  append_to_s(value, scratch, context);
  return scratch;
}

}  // namespace lumira::liquid
