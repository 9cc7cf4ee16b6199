// The canonical JSON writer. The walk over nested values keeps its own stack of open containers
// instead of recursing, so a value of any depth is written without touching the native stack.
// Floats go through std::to_chars in scientific form, which gives the shortest digit string that
// reads back to the same double; the layout is then chosen from the digit count and the decimal
// exponent. Strings are copied in runs between the bytes that need an escape.
//
// write_compact and write_spaced first walk the value to bound the length of its text (floats and
// control characters counted at their longest) and reserve it, so a large document is written into one
// block instead of a chain of ever larger copies, each on fresh pages.
#include "json/writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "memory/inline_stack.h"
#include "text/byte_scan.h"
#include "text/short_copy.h"

namespace lumira::json {
namespace {

// The text of write() gathered in a buffer on the stack and appended to the string a block at a
// time: a byte is then one store, where appending it to the string checked its capacity and wrote
// its terminator. Per render of the caller-template request of bench/python_render.py (tojson of 3
// schemas and 2 documents): 20 k -> 14.3 k instructions in the writer.
class Staged {
 public:
  static constexpr std::size_t kSize = 2048;

  explicit Staged(std::string& out) : out_(out) {}
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  // Where the next `n` bytes go (n <= kSize); advance() past what was written there.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(buffer_ + kSize - next_) < n) flush();
    return next_;
  }
  void advance(char* to) { next_ = to; }
  // The string itself, for a text too long for the buffer.
  std::string& out() {
    flush();
    return out_;
  }
  // Appends what the buffer holds (not in a destructor: a failing append would then end the
  // process instead of reaching the caller).
  void flush() {
    out_.append(buffer_, next_);
    next_ = buffer_;
  }

  std::string& out_;
  char* next_ = buffer_;
  char buffer_[kSize];
};

// The escape of a byte that needs one, written at `to`; returns its end (at most 6 bytes).
inline char* put_escape(char* to, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* shorthand = nullptr;
  switch (c) {
    case '"': shorthand = "\\\""; break;
    case '\\': shorthand = "\\\\"; break;
    case '\b': shorthand = "\\b"; break;
    case '\t': shorthand = "\\t"; break;
    case '\n': shorthand = "\\n"; break;
    case '\f': shorthand = "\\f"; break;
    case '\r': shorthand = "\\r"; break;
    default:
      std::memcpy(to, "\\u00", 4);
      to[4] = kHex[c >> 4];
      to[5] = kHex[c & 0xF];
      return to + 6;
  }
  to[0] = shorthand[0];
  to[1] = shorthand[1];
  return to + 2;
}

// The longest text that a string's escapes make of a text written into the buffer at once: each byte
// may become six; longer texts are appended to the string directly.
constexpr std::size_t kStagedText = (Staged::kSize - 2) / 6;

// `text` as a JSON string, quotation marks included.
void put_string(Staged& staged, std::string_view text) {
  if (text.size() > kStagedText) {
    std::string& out = staged.out();
    write_string(text, out);
    return;
  }
  char* to = staged.room(6 * text.size() + 2);
  *to++ = '"';
  std::size_t run = 0;
  for (std::size_t i = text::scan::next_escape(text, 0); i < text.size(); i = text::scan::next_escape(text, i + 1)) {
    to = text::copy_bytes(to, text.data() + run, i - run);
    to = put_escape(to, static_cast<unsigned char>(text[i]));
    run = i + 1;
  }
  to = text::copy_bytes(to, text.data() + run, text.size() - run);
  *to++ = '"';
  staged.advance(to);
}

// The longest text put_double makes: sign, 17 digits and "e-324", or sign, "0.", 4 zeros and 17
// digits.
constexpr std::size_t kLongestDouble = 24;

// Writes the canonical text of a float at `to` (at most kLongestDouble bytes); returns its end.
char* put_double(char* to, double number) {
  auto put = [&](std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
  };
  if (!std::isfinite(number)) return put("null");
  if (number == 0) return put(std::signbit(number) ? "-0.0" : "0.0");
  // Shortest round-trip digits in scientific form: "[-]d[.ddd]e[+-]x".
  char sci[40];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, number, std::chars_format::scientific).ptr;
  const char* p = sci;
  char text[48];  // sign, 17 digits, up to 21 zeros or "e-324", point
  char* t = text;
  if (*p == '-') *t++ = *p++;
  char digits[20];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;
  const bool negative_exponent = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int exp10 = 0;
  for (; p < sci_end; ++p) exp10 = exp10 * 10 + (*p - '0');
  if (negative_exponent) exp10 = -exp10;
  // The magnitude is 0.d1d2...dn times 10^e.
  const int e = exp10 + 1;
  auto put_digits = [&](int first, int last) {
    for (int i = first; i < last; ++i) *t++ = digits[i];
  };
  if (e > 0 && e <= 16) {
    if (n <= e) {
      put_digits(0, n);
      for (int i = n; i < e; ++i) *t++ = '0';
      *t++ = '.';
      *t++ = '0';
    } else {
      put_digits(0, e);
      *t++ = '.';
      put_digits(e, n);
    }
  } else if (e > -5 && e <= 0) {
    *t++ = '0';
    *t++ = '.';
    for (int i = 0; i < -e; ++i) *t++ = '0';
    put_digits(0, n);
  } else {
    *t++ = digits[0];
    if (n > 1) {
      *t++ = '.';
      put_digits(1, n);
    }
    *t++ = 'e';
    t = std::to_chars(t, text + sizeof text, e - 1).ptr;
  }
  return put(std::string_view(text, static_cast<std::size_t>(t - text)));
}

// Writes a value that holds no other values.
void put_scalar(Staged& staged, const Value& value) {
  switch (value.type()) {
    case Value::value_t::string:
      put_string(staged, value.get_ref<const std::string&>());
      return;
    case Value::value_t::number_integer: {
      char* to = staged.room(24);
      staged.advance(std::to_chars(to, to + 24, value.get_ref<const std::int64_t&>()).ptr);
      return;
    }
    case Value::value_t::number_unsigned: {
      char* to = staged.room(24);
      staged.advance(std::to_chars(to, to + 24, value.get_ref<const std::uint64_t&>()).ptr);
      return;
    }
    case Value::value_t::number_float:
      staged.advance(put_double(staged.room(kLongestDouble), value.get_ref<const double&>()));
      return;
    case Value::value_t::boolean: {
      char* to = staged.room(8);
      if (value.get_ref<const bool&>()) {
        std::memcpy(to, "true", 4);
        staged.advance(to + 4);
      } else {
        std::memcpy(to, "false", 5);
        staged.advance(to + 5);
      }
      return;
    }
    default: {  // null, and the binary and discarded states that JSON text cannot hold
      char* to = staged.room(4);
      std::memcpy(to, "null", 4);
      staged.advance(to + 4);
      return;
    }
  }
}

using text::scan::kOnes;
using text::scan::zero_bytes;

// The quotation marks and backslashes of `x`, and (control_bytes) its control characters: the bytes
// a JSON string escapes, each marked by its high bit.
std::uint64_t quoted_bytes(std::uint64_t x) { return zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')); }
std::uint64_t control_bytes(std::uint64_t x) { return zero_bytes(x & (kOnes * 0xE0)); }

using Member = Value::object_t::value_type;

// A non-empty container being walked: its children, reached by pointer rather than through the
// value's checked accessors at every step, and the index of the next one.
struct OpenContainer {
  const Member* members;  // an object's, or null
  const Value* elements;  // an array's, or null
  std::size_t next;
  std::size_t size;

  bool object() const { return members != nullptr; }
  bool done() const { return next == size; }
};

// The containers being written, innermost last. Most values nest a few levels: those live in the
// object itself (memory/inline_stack.h), so writing a small value allocates nothing. Entries have no
// member initializers: sixteen zeroed entries per write took 7% of tojson's time.
class OpenContainers {
 public:
  bool empty() const { return stack_.empty(); }
  OpenContainer& back() { return stack_.back(); }
  // Opens `container`, an object or an array with children.
  void open(const Value& container) {
    OpenContainer& entry = stack_.push();
    entry.next = 0;
    if (container.is_object()) {
      const auto& members = container.get_ref<const Value::object_t&>();
      entry.members = members.data();
      entry.elements = nullptr;
      entry.size = members.size();
    } else {
      const auto& elements = container.get_ref<const Value::array_t&>();
      entry.members = nullptr;
      entry.elements = elements.data();
      entry.size = elements.size();
    }
  }
  void pop() { stack_.pop(); }

 private:
  memory::InlineStack<OpenContainer, 16> stack_;
};

// The number of bytes of a zero_bytes mask with their high bit set: each byte's flag moved to its
// low bit, then all eight summed into the top byte by one multiplication.
std::size_t count_marked(std::uint64_t mask) { return static_cast<std::size_t>(((mask >> 7) * kOnes) >> 56); }

// A bound of the length of write_string's text for `text`: every control character is counted at
// its longest escape (\u00xx), so short escapes (\n, \t, ...) are over-counted by 4 bytes each.
// Branch-free over 8 bytes at a time.
std::size_t string_size(std::string_view text) {
  std::size_t extra = 0;
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    extra += count_marked(quoted_bytes(x)) + 5 * count_marked(control_bytes(x));
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    extra += c < 0x20 ? 5 : (c == '"' || c == '\\') ? 1 : 0;
  }
  return text.size() + 2 + extra;
}

std::size_t scalar_size(const Value& value) {
  char buf[24];
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    case Value::value_t::number_integer:
      return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>()).ptr - buf);
    case Value::value_t::number_unsigned:
      return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>()).ptr - buf);
    case Value::value_t::number_float:
      return kLongestDouble;
    case Value::value_t::string:
      return string_size(value.get_ref<const std::string&>());
    default:
      return 4;
  }
}

// An upper bound of the length of write's text for `value`; the walk is write's, without output.
std::size_t text_size_bound(const Value& value, bool spaced) {
  const std::size_t separator = spaced ? 2 : 1;
  std::size_t size = 0;
  OpenContainers open;
  const Value* current = &value;
  for (;;) {
    if ((current->is_object() || current->is_array()) && !current->empty()) {
      size += 2 + (current->size() - 1) * separator;
      open.open(*current);
    } else {
      size += current->is_object() || current->is_array() ? 2 : scalar_size(*current);
    }
    current = nullptr;
    while (!open.empty()) {
      OpenContainer& top = open.back();
      if (top.done()) {
        open.pop();
        continue;
      }
      if (top.object()) {
        const Member& member = top.members[top.next];
        size += string_size(member.first) + separator;
        current = &member.second;
      } else {
        current = &top.elements[top.next];
      }
      ++top.next;
      break;
    }
    if (current == nullptr) return size;
  }
}

}  // namespace

void write(const Value& value, std::string& out, bool spaced) {
  // A separator is stored as two bytes and advanced past one or both.
  const std::size_t separator = spaced ? 2 : 1;
  Staged staged(out);
  auto put_separator = [&](const char (&text)[3]) {
    char* to = staged.room(2);
    to[0] = text[0];
    to[1] = text[1];
    staged.advance(to + separator);
  };
  auto put_byte = [&](char c) {
    char* to = staged.room(1);
    *to = c;
    staged.advance(to + 1);
  };
  OpenContainers open;
  const Value* current = &value;
  for (;;) {
    // Write `current`, or open it when it has children.
    if (current->is_object() || current->is_array()) {
      const bool object = current->is_object();
      if (current->empty()) {
        char* to = staged.room(2);
        to[0] = object ? '{' : '[';
        to[1] = object ? '}' : ']';
        staged.advance(to + 2);
      } else {
        put_byte(object ? '{' : '[');
        open.open(*current);
      }
    } else {
      put_scalar(staged, *current);
    }
    // Find the next child to write, closing the containers that are done.
    current = nullptr;
    while (!open.empty()) {
      OpenContainer& top = open.back();
      if (top.done()) {
        put_byte(top.object() ? '}' : ']');
        open.pop();
        continue;
      }
      if (top.next > 0) put_separator(", ");
      if (top.object()) {
        const Member& member = top.members[top.next];
        put_string(staged, member.first);
        put_separator(": ");
        current = &member.second;
      } else {
        current = &top.elements[top.next];
      }
      ++top.next;
      break;
    }
    if (current == nullptr) {
      staged.flush();
      return;
    }
  }
}

std::string write_compact(const Value& value) {
  std::string out;
  out.reserve(text_size_bound(value, false));
  write(value, out, false);
  return out;
}

std::string write_spaced(const Value& value) {
  std::string out;
  out.reserve(text_size_bound(value, true));
  write(value, out, true);
  return out;
}

bool needs_escape(std::string_view text) { return text::scan::next_escape(text, 0) != text.size(); }

void write_string(std::string_view text, std::string& out) {
  out += '"';
  write_string_content(text, out);
  out += '"';
}

void write_string_content(std::string_view text, std::string& out) {
  std::size_t run = 0;
  for (std::size_t i = text::scan::next_escape(text, 0); i < text.size(); i = text::scan::next_escape(text, i + 1)) {
    out.append(text.data() + run, i - run);
    char escape[6];
    out.append(escape, put_escape(escape, static_cast<unsigned char>(text[i])));
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void write_double(double number, std::string& out) {
  char text[kLongestDouble];
  out.append(text, put_double(text, number));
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
