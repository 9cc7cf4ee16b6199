// The complete-value scanner. One switch on the current state per byte; the plain part of a string
// (the bulk of most values) runs in a tight inner loop that stops only at a quotation mark, a
// backslash, a control character or a non-ASCII byte. Strings are checked as a strict reader checks
// them: escapes, \u surrogate pairs (a lone surrogate fails) and well-formed UTF-8 (no overlong
// forms, no encoded surrogates, nothing above U+10FFFF).
#include "json/scanner.h"

#include "json/parse.h"
#include "text/utf8.h"

namespace lumira::json {

// too_deep() tells exactly the values the reader refuses for their depth.
static_assert(ValueScanner::kMaxDepth == kMaxParseDepth);

namespace {

// start_value picks the entry (t gives 0, f gives 1, n gives 2) and sets literal_pos_ to 1,
// because the first letter has already been matched.
constexpr std::string_view kLiterals[] = {"true", "false", "null"};

bool is_json_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Unlike scan, append does not report where the value ends. Bytes after a completed value still go
// through step, where Done accepts only whitespace, and the loop stops at the first failing byte.
void ValueScanner::append(std::string_view text) {
  for (std::size_t i = 0; i < text.size() && state_ != State::Failed; ++i) {
    i = skip_plain(text, i);
    if (i == text.size()) break;
    if (!step(static_cast<unsigned char>(text[i]))) state_ = State::Failed;
  }
}

// Returns how many bytes of `chunk` were consumed, up to and including the byte that completed the
// value. It returns nullopt when the chunk ran out first or the scanner failed.
std::optional<std::size_t> ValueScanner::scan(std::string_view chunk) {
  for (std::size_t i = 0; i < chunk.size() && state_ != State::Failed; ++i) {
    // Inside a string no byte but the closing quotation mark can complete the value.
    i = skip_plain(chunk, i);
    if (i == chunk.size()) break;
    if (!step(static_cast<unsigned char>(chunk[i]))) {
      state_ = State::Failed;
      break;
    }
    if (complete()) return i + 1;
  }
  return std::nullopt;
}

// Returns the index of the first byte that needs step. Example: in the middle of a string, "ab\""
// from index 0 returns 2. Outside the plain part of a string, or with continuation bytes of a
// UTF-8 character still due, it returns `i` unchanged, so those bytes get their range checks.
std::size_t ValueScanner::skip_plain(std::string_view text, std::size_t i) const {
  if (state_ != State::String || string_part_ != StringPart::Plain || utf8_left_ != 0) return i;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    ++i;
  }
  return i;
}

// A top-level number has no closing byte, so it counts as complete whenever its last byte could
// end a number. That means a digit, not a minus sign, dot, exponent mark or exponent sign.
bool ValueScanner::complete() const {
  if (state_ == State::Done) return true;
  if (state_ != State::Number || depth_ != 0) return false;
  return number_part_ == NumberPart::Zero || number_part_ == NumberPart::Int || number_part_ == NumberPart::Frac ||
         number_part_ == NumberPart::ExpDigits;
}

// Checks one byte against the current state and moves to the next state. A false result means the
// byte cannot appear here, and the callers then mark the scanner Failed.
bool ValueScanner::step(unsigned char c) {
  switch (state_) {
    case State::Value:
      return is_json_space(c) || start_value(c);
    case State::ArrayStart:
      if (is_json_space(c)) return true;
      if (c == ']') return close_container(false);
      return start_value(c);
    case State::ObjectStart:
      if (is_json_space(c)) return true;
      if (c == '}') return close_container(true);
      // After '{', anything but '}' or whitespace must open a key, exactly as after a comma in an
      // object.
      [[fallthrough]];
    case State::Key:
      if (is_json_space(c)) return true;
      if (c != '"') return false;
      state_ = State::String;
      string_part_ = StringPart::Plain;
      in_key_ = true;
      return true;
    case State::Colon:
      if (is_json_space(c)) return true;
      if (c != ':') return false;
      state_ = State::Value;
      return true;
    case State::AfterValue: {
      if (is_json_space(c)) return true;
      // AfterValue is only entered with depth_ above zero (end_value), so depth_ - 1 is the
      // innermost open container.
      const bool in_object = is_object(depth_ - 1);
      if (c == ',') {
        state_ = in_object ? State::Key : State::Value;
        return true;
      }
      if (c == (in_object ? '}' : ']')) return close_container(in_object);
      return false;
    }
    case State::Done:
      return is_json_space(c);
    case State::String:
      return step_string(c);
    case State::Number:
      return step_number(c);
    case State::Literal: {
      const std::string_view word = kLiterals[literal_];
      if (c != static_cast<unsigned char>(word[literal_pos_])) return false;
      // Example: "null" sets literal_ to 2; 'u', 'l' and 'l' bring literal_pos_ to 4, the word's
      // length, and the value ends.
      if (++literal_pos_ == word.size()) end_value();
      return true;
    }
    case State::Failed:
      return false;
  }
  return false;
}

bool ValueScanner::start_value(unsigned char c) {
  switch (c) {
    case '"':
      state_ = State::String;
      string_part_ = StringPart::Plain;
      in_key_ = false;
      return true;
    case '[':
      return open_container(false);
    case '{':
      return open_container(true);
    case 't':
    case 'f':
    case 'n':
      state_ = State::Literal;
      literal_ = c == 't' ? 0 : c == 'f' ? 1 : 2;
      literal_pos_ = 1;
      return true;
    case '-':
      state_ = State::Number;
      number_part_ = NumberPart::Minus;
      return true;
    default:
      if (!is_digit(c)) return false;
      state_ = State::Number;
      number_part_ = c == '0' ? NumberPart::Zero : NumberPart::Int;
      return true;
  }
}

// Levels below kMaxDepth go in the fixed array. Deeper ones go in deeper_ and set too_deep_.
// Scanning carries on, so the end of an over-deep value is still found.
bool ValueScanner::open_container(bool is_object) {
  if (depth_ < kMaxDepth) {
    is_object_[depth_] = is_object;
  } else {
    deeper_.push_back(is_object);
    too_deep_ = true;
  }
  ++depth_;
  state_ = is_object ? State::ObjectStart : State::ArrayStart;
  return true;
}

bool ValueScanner::close_container(bool is_object) {
  // Fails on a closer with nothing open, or on one of the wrong kind, such as ']' closing '{'.
  if (depth_ == 0 || this->is_object(depth_ - 1) != is_object) return false;
  --depth_;
  // The level being closed was stored in deeper_ exactly when its index, now depth_, is kMaxDepth
  // or more.
  if (depth_ >= kMaxDepth) deeper_.pop_back();
  end_value();
  return true;
}

// A value at the top level ends the scan (Done). A nested value must be followed by ',' or its
// container's closer.
void ValueScanner::end_value() { state_ = depth_ == 0 ? State::Done : State::AfterValue; }

bool ValueScanner::step_string(unsigned char c) {
  switch (string_part_) {
    case StringPart::Plain:
      if (utf8_left_ > 0) {
        // The lead byte sets the range of the first continuation byte. Every later one must be
        // 0x80 to 0xBF.
        if (c < utf8_lo_ || c > utf8_hi_) return false;
        --utf8_left_;
        utf8_lo_ = 0x80;
        utf8_hi_ = 0xBF;
        return true;
      }
      if (c == '"') {
        if (in_key_) {
          // A key's closing quotation mark must be followed by ':' rather than by a separator.
          state_ = State::Colon;
        } else {
          end_value();
        }
        return true;
      }
      if (c == '\\') {
        string_part_ = StringPart::Escape;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80) return true;
      {
        // The first byte of a multi-byte character fixes how many follow and the range of the next.
        const text::utf8::Lead lead = text::utf8::lead(c);
        // A byte that cannot start a character has no continuation count and fails here.
        if (lead.continuation == 0) return false;
        utf8_left_ = lead.continuation;
        utf8_lo_ = lead.lo;
        utf8_hi_ = lead.hi;
      }
      return true;
    case StringPart::Escape:
      if (c == 'u') {
        string_part_ = StringPart::Hex;
        hex_digits_ = 0;
        hex_value_ = 0;
        return true;
      }
      if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
        string_part_ = StringPart::Plain;
        return true;
      }
      return false;
    case StringPart::Hex:
    case StringPart::LowHex: {
      const int digit = hex_value(c);
      if (digit < 0) return false;
      hex_value_ = static_cast<std::uint16_t>(hex_value_ * 16 + digit);
      if (++hex_digits_ < 4) return true;
      const bool high = hex_value_ >= 0xD800 && hex_value_ <= 0xDBFF;
      const bool low = hex_value_ >= 0xDC00 && hex_value_ <= 0xDFFF;
      if (string_part_ == StringPart::LowHex) {
        if (!low) return false;
        string_part_ = StringPart::Plain;
        return true;
      }
      if (low) return false;
      string_part_ = high ? StringPart::LowBackslash : StringPart::Plain;
      return true;
    }
    case StringPart::LowBackslash:
      if (c != '\\') return false;
      string_part_ = StringPart::LowU;
      return true;
    case StringPart::LowU:
      if (c != 'u') return false;
      string_part_ = StringPart::LowHex;
      hex_digits_ = 0;
      hex_value_ = 0;
      return true;
  }
  return false;
}

bool ValueScanner::step_number(unsigned char c) {
  switch (number_part_) {
    case NumberPart::Minus:
      if (!is_digit(c)) return false;
      number_part_ = c == '0' ? NumberPart::Zero : NumberPart::Int;
      return true;
    case NumberPart::Zero:
    case NumberPart::Int:
    case NumberPart::Frac:
      // After a leading zero another digit cannot extend the number. In "01" the number ends at
      // '0', and '1' is then stepped as the next token and rejected.
      if (is_digit(c) && number_part_ != NumberPart::Zero) return true;
      if (c == '.' && number_part_ != NumberPart::Frac) {
        number_part_ = NumberPart::Dot;
        return true;
      }
      // An exponent may follow any integer or fraction, so "0e5" and "1.5E-3" pass.
      if (c == 'e' || c == 'E') {
        number_part_ = NumberPart::Exp;
        return true;
      }
      break;
    case NumberPart::Dot:
      if (!is_digit(c)) return false;
      number_part_ = NumberPart::Frac;
      return true;
    case NumberPart::Exp:
      if (c == '+' || c == '-') {
        number_part_ = NumberPart::ExpSign;
        return true;
      }
      [[fallthrough]];
    case NumberPart::ExpSign:
      if (!is_digit(c)) return false;
      number_part_ = NumberPart::ExpDigits;
      return true;
    case NumberPart::ExpDigits:
      if (is_digit(c)) return true;
      break;
  }
  // A number ends at the first byte that cannot extend it; that byte belongs to what follows.
  end_value();
  // Re-steps the ending byte in the new state. For example, ',' after "12" inside an array is
  // handled by AfterValue.
  return step(c);
}

}  // namespace lumira::json
