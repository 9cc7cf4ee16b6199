// The JSON text reader. One loop with an explicit stack of open containers: a value is read, then
// handed up to the innermost open container until a container stays open or the top level is
// reached. Finished children wait in two scratch stacks (array elements, object members) shared by
// all open containers; closing a container moves its slice of the scratch stack into an exactly
// sized array or object, so no container ever grows by reallocation (an ordered object's members
// would be deep-copied when its vector grows, since their keys are const).
//
// Duplicate keys are found by a linear scan of the open object's members while it is small, and
// through a hash set of member indices once it is large, so a huge object costs linear time.
// Positions are computed only when a fault is reported.
#include "json/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace lumira::json {
namespace {

// Objects with more members than this find duplicate keys through a hash set.
constexpr std::size_t kLinearKeyScan = 16;

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when one of the 8 bytes is a quotation mark, a backslash, a control character or not
// ASCII. May report a byte that is none of these (the caller then looks byte by byte).
bool needs_attention(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t backslash = x ^ (kOnes * '\\');
  const std::uint64_t zero_quote = (quote - kOnes) & ~quote;
  const std::uint64_t zero_backslash = (backslash - kOnes) & ~backslash;
  const std::uint64_t control = (x - kOnes * 0x20) & ~x;
  return ((zero_quote | zero_backslash | control) & kHighs) != 0 || (x & kHighs) != 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Member = std::pair<std::string, Value>;

class Parser {
 public:
  Parser(std::string_view text, ParseOptions options)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

  Result<Value, ParseError> run();

 private:
  // Hashes and compares members of the scratch stack by index, so the set survives the stack's
  // reallocation.
  struct KeyHash {
    const std::vector<Member>* members;
    std::size_t operator()(std::size_t i) const { return std::hash<std::string>{}((*members)[i].first); }
  };
  struct KeyEq {
    const std::vector<Member>* members;
    bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
  };
  using KeyIndex = std::unordered_set<std::size_t, KeyHash, KeyEq>;

  struct Frame {
    bool is_object;
    std::size_t start;  // first scratch slot of this container
    std::size_t slot;   // object: the member whose value is being read
    std::unique_ptr<KeyIndex> keys;
  };

  // Records a fault whose offending byte ends before `at` (exclusive); at the end of the text,
  // pass end_. Always returns false so callers can `return fail(...)`.
  bool fail(const char* message, const char* at) {
    error_message_ = message;
    error_at_ = at > end_ ? end_ : at;
    return false;
  }
  bool fail_here(const char* message) { return p_ >= end_ ? fail(message, end_) : fail(message, p_ + 1); }

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  bool read_string(std::string& out);
  bool read_escape(std::string& out);
  bool read_utf8();
  bool read_number(Value& out);
  bool read_literal(const char* word, std::size_t size);
  bool open_member();
  bool read_key_and_colon();
  Value close_frame();
  bool read_document(Value& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  ParseOptions options_;
  const char* error_message_ = nullptr;
  const char* error_at_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

// Reads a string; p_ is on the opening quotation mark.
bool Parser::read_string(std::string& out) {
  ++p_;
  const char* run = p_;
  bool escaped = false;
  for (;;) {
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      if (needs_attention(word)) break;
      p_ += 8;
    }
    if (p_ >= end_) return fail("EOF while parsing a string", end_);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (escaped) {
        out.append(run, p_);
      } else {
        out.assign(run, p_);
      }
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escaped) out.clear();
      escaped = true;
      out.append(run, p_);
      if (!read_escape(out)) return false;
      run = p_;
    } else if (c < 0x20) {
      return fail("control character (\\u0000-\\u001F) found while parsing a string", p_ + 1);
    } else if (c >= 0x80) {
      if (!read_utf8()) return false;
    } else {
      ++p_;
    }
  }
}

// Decodes one escape; p_ is on the backslash.
bool Parser::read_escape(std::string& out) {
  ++p_;
  if (p_ >= end_) return fail("EOF while parsing a string", end_);
  const char c = *p_++;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail("invalid escape", p_);
  }
  auto read_hex4 = [this](std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ >= end_) return fail("EOF while parsing a string", end_);
      const int digit = hex_value(*p_);
      if (digit < 0) return fail("invalid escape", p_ + 1);
      value = value * 16 + static_cast<std::uint32_t>(digit);
      ++p_;
    }
    return true;
  };
  std::uint32_t cp;
  if (!read_hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", p_);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
      return fail("lone leading surrogate in hex escape", p_);
    }
    p_ += 2;
    std::uint32_t low;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", p_);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  text::utf8::append(cp, out);
  return true;
}

// Checks one multi-byte UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF).
bool Parser::read_utf8() {
  const text::utf8::Sequence s = text::utf8::decode(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
  if (s.valid) {
    p_ += s.length;
    return true;
  }
  if (text::utf8::lead(static_cast<unsigned char>(*p_)).continuation == 0) return fail("invalid UTF-8 in string", p_ + 1);
  // A well-begun sequence cut off by the end of the text.
  if (p_ + s.length >= end_) return fail("EOF while parsing a string", end_);
  return fail("invalid UTF-8 in string", p_ + s.length + 1);
}

// Reads a number; p_ is on "-" or a digit.
bool Parser::read_number(Value& out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ >= end_) return fail("EOF while parsing a value", end_);
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail("invalid number", p_ + 1);
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++p_;
    }
  } else {
    return fail("invalid number", p_ + 1);
  }
  bool is_float = overflow;
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    if (p_ >= end_) return fail("EOF while parsing a value", end_);
    if (!is_digit(*p_)) return fail("invalid number", p_ + 1);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_) return fail("EOF while parsing a value", end_);
    if (!is_digit(*p_)) return fail("invalid number", p_ + 1);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (!is_float) {
    if (!negative) {
      out = magnitude;
      return true;
    }
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out = static_cast<std::int64_t>(0 - magnitude);
      return true;
    }
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(start, p_, value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range in either direction. A magnitude below the smallest subnormal rounds to
    // zero; one above the largest double is a fault. The decimal exponent tells them apart.
    const char* digits = start + (negative ? 1 : 0);
    long exponent = 0;
    const char* e = std::find_if(digits, p_, [](char c) { return c == 'e' || c == 'E'; });
    if (e != p_) {
      // Saturate: the exponent text may be arbitrarily long.
      const char* q = e + 1;
      const bool negative_exponent = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; q < p_ && exponent < 100000; ++q) exponent = exponent * 10 + (*q - '0');
      if (negative_exponent) exponent = -exponent;
    }
    // Position of the first significant digit relative to the decimal point.
    long lead = 0;
    const char* point = std::find(digits, e, '.');
    const char* first = std::find_if(digits, e, [](char c) { return c >= '1' && c <= '9'; });
    if (first == e) {
      value = 0;
    } else {
      lead = first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point - 1);
      if (exponent + lead > 0) return fail("number out of range", p_);
      value = 0;
    }
    if (negative) value = -value;
  } else if (ec != std::errc() || ptr != p_) {
    return fail("invalid number", p_);
  }
  out = value;
  return true;
}

bool Parser::read_literal(const char* word, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i, ++p_) {
    if (p_ >= end_) return fail("EOF while parsing a value", end_);
    if (*p_ != word[i]) return fail("expected ident", p_ + 1);
  }
  return true;
}

// Makes the slot for the key just read into the scratch stack's top member: a new member, or the
// earlier member of the same key, whose value the coming one replaces.
bool Parser::open_member() {
  Frame& frame = frames_.back();
  const std::size_t count = members_.size() - 1 - frame.start;
  const std::size_t candidate = members_.size() - 1;
  if (count < kLinearKeyScan) {
    for (std::size_t i = frame.start; i < candidate; ++i) {
      if (members_[i].first == members_[candidate].first) {
        members_.pop_back();
        frame.slot = i;
        return true;
      }
    }
    frame.slot = candidate;
    return true;
  }
  if (!frame.keys) {
    frame.keys = std::make_unique<KeyIndex>(count * 2, KeyHash{&members_}, KeyEq{&members_});
    for (std::size_t i = frame.start; i < candidate; ++i) frame.keys->insert(i);
  }
  const auto [it, inserted] = frame.keys->insert(candidate);
  if (!inserted) {
    members_.pop_back();
    frame.slot = *it;
    return true;
  }
  frame.slot = candidate;
  return true;
}

// Reads `"key" :` with the whitespace before the colon; p_ is on the key's quotation mark.
bool Parser::read_key_and_colon() {
  members_.emplace_back();
  if (!read_string(members_.back().first)) return false;
  if (!open_member()) return false;
  skip_ws();
  if (p_ >= end_) return fail("EOF while parsing an object", end_);
  if (*p_ != ':') return fail("expected `:`", p_ + 1);
  ++p_;
  return true;
}

Value Parser::close_frame() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  if (frame.is_object) {
    Value object(Value::value_t::object);
    auto& members = object.get_ref<Value::object_t&>();
    members.reserve(members_.size() - frame.start);
    for (std::size_t i = frame.start; i < members_.size(); ++i) {
      members.emplace_back(std::move(members_[i].first), std::move(members_[i].second));
    }
    members_.resize(frame.start);
    return object;
  }
  Value array(Value::value_t::array);
  auto& elements = array.get_ref<Value::array_t&>();
  elements.reserve(elements_.size() - frame.start);
  std::move(elements_.begin() + static_cast<std::ptrdiff_t>(frame.start), elements_.end(),
            std::back_inserter(elements));
  elements_.resize(frame.start);
  return array;
}

bool Parser::read_document(Value& out) {
  for (;;) {
    // A value starts here.
    skip_ws();
    if (p_ >= end_) return fail("EOF while parsing a value", end_);
    Value value;
    switch (*p_) {
      case '{':
      case '[': {
        const bool is_object = *p_ == '{';
        if (frames_.size() >= options_.max_depth) return fail("recursion limit exceeded", p_ + 1);
        ++p_;
        skip_ws();
        if (p_ >= end_) {
          return fail(is_object ? "EOF while parsing an object" : "EOF while parsing a list", end_);
        }
        if (*p_ == (is_object ? '}' : ']')) {
          ++p_;
          value = Value(is_object ? Value::value_t::object : Value::value_t::array);
          break;
        }
        frames_.push_back(Frame{is_object, is_object ? members_.size() : elements_.size(), 0, nullptr});
        if (is_object) {
          if (*p_ != '"') return fail_here("key must be a string");
          if (!read_key_and_colon()) return false;
        }
        continue;
      }
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        value = std::move(text);
        break;
      }
      case 't':
        if (!read_literal("true", 4)) return false;
        value = true;
        break;
      case 'f':
        if (!read_literal("false", 5)) return false;
        value = false;
        break;
      case 'n':
        if (!read_literal("null", 4)) return false;
        break;
      default:
        if (*p_ != '-' && !is_digit(*p_)) return fail_here("expected value");
        if (!read_number(value)) return false;
    }
    // Hand the finished value up until a container stays open.
    for (;;) {
      if (frames_.empty()) {
        out = std::move(value);
        return true;
      }
      Frame& frame = frames_.back();
      if (frame.is_object) {
        members_[frame.slot].second = std::move(value);
      } else {
        elements_.push_back(std::move(value));
      }
      skip_ws();
      if (p_ >= end_) {
        return fail(frame.is_object ? "EOF while parsing an object" : "EOF while parsing a list", end_);
      }
      const char close = frame.is_object ? '}' : ']';
      if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == close) return fail_here("trailing comma");
        if (frame.is_object) {
          if (p_ >= end_) return fail("EOF while parsing an object", end_);
          if (*p_ != '"') return fail_here("key must be a string");
          if (!read_key_and_colon()) return false;
        }
        break;
      }
      if (*p_ != close) {
        return fail_here(frame.is_object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      ++p_;
      value = close_frame();
    }
  }
}

Result<Value, ParseError> Parser::run() {
  Value value;
  if (read_document(value)) {
    skip_ws();
    if (p_ == end_) return value;
    fail_here("trailing characters");
  }
  ParseError error{error_message_, 1, 0};
  for (const char* q = begin_; q < error_at_; ++q) {
    if (*q == '\n') {
      ++error.line;
      error.column = 0;
    } else {
      ++error.column;
    }
  }
  return Err{std::move(error)};
}

}  // namespace

std::string ParseError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  return Parser(text, options).run();
}

}  // namespace lumira::json
