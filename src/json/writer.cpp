// The canonical JSON writer. Floats go through std::to_chars, which gives the shortest digit
// string that reads back to the same double; the layout is then chosen from the digit count and
// the decimal exponent. Strings are copied in runs between the bytes that need an escape.
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lumira::json {
namespace {

// Nesting is written recursively; the readers that build values cap the depth well below this.
void write_value(const Value& value, std::string& out, bool spaced) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      write_double(value.get<double>(), out);
      return;
    case Value::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return;
    case Value::value_t::binary:
      out += "null";
      return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += spaced ? ", " : ",";
        first = false;
        write_value(element, out, spaced);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += spaced ? ", " : ",";
        first = false;
        write_string(key, out);
        out += spaced ? ": " : ":";
        write_value(member, out, spaced);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void write(const Value& value, std::string& out, bool spaced) { write_value(value, out, spaced); }

std::string write_compact(const Value& value) {
  std::string out;
  write_value(value, out, false);
  return out;
}

std::string write_spaced(const Value& value) {
  std::string out;
  write_value(value, out, true);
  return out;
}

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void write_double(double number, std::string& out) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  if (number == 0) {
    out += std::signbit(number) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]x".
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  digits.reserve(20);
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  // to_chars gives no trailing zeros in the mantissa, so `digits` is the shortest digit string.
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int e = exp10 + 1;  // magnitude = 0.d1d2...dn * 10^e
  const int n = static_cast<int>(digits.size());
  if (e > 0 && e <= 16) {
    if (n <= e) {
      out += digits;
      out.append(static_cast<size_t>(e - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(e));
      out += '.';
      out.append(digits, static_cast<size_t>(e));
    }
  } else if (e > -5 && e <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-e), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(e - 1);
  }
}

std::string format_double(double number) {
  std::string out;
  write_double(number, out);
  return out;
}

std::string add_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool in_string = false;
  bool escape = false;
  for (char c : text) {
    out += c;
    if (c == '"' && !escape) {
      in_string = !in_string;
    } else if (!in_string && (c == ',' || c == ':')) {
      out += ' ';
    }
    escape = (c == '\\' && !escape);
  }
  return out;
}

}  // namespace lumira::json
