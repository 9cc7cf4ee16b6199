// ValueScanner: decides, byte by byte, when a growing text becomes exactly one complete JSON value.
//
// The scanner is a push-down state machine over RFC 8259 (strings with their escapes, surrogate
// pairs and UTF-8, numbers, the three literals, arrays and objects, whitespace around the value)
// that keeps only its current state and a stack of open containers, never the text itself. Text
// fed once is never looked at again, so following a value written in many small pieces costs time
// linear in its length. Once the text can no longer be the start of a valid document (a syntax
// error, a raw control character in a string) the scanner stays failed and every later call is
// O(1). A value nested deeper than kMaxDepth is followed to its end all the same, so a caller can
// end it where it ends; too_deep() says that a strict reader would refuse it.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumira::json {

class ValueScanner {
 public:
  // Deepest nesting of arrays and objects a strict reader accepts.
  static constexpr std::size_t kMaxDepth = 127;

  // Advances over `text` without asking whether the value is complete.
  void append(std::string_view text);

  // Advances over `chunk` and returns the smallest k >= 1 such that the text fed so far followed by
  // chunk[0, k) is exactly one complete JSON value, optional whitespace around it included. The
  // scanner then stands after chunk[0, k). Returns nothing (having absorbed all of `chunk`) when
  // there is no such k, and for an empty chunk. CAVEAT: a top-level number is complete after each
  // of its digits, so "12" reports k = 1.
  std::optional<std::size_t> scan(std::string_view chunk);

  // Forgets everything: the scanner stands before the start of a new document.
  void reset() { *this = ValueScanner{}; }

  // Returns true iff the text fed so far can no longer start a valid document.
  bool failed() const { return state_ == State::Failed; }
  // Returns true iff the text fed so far nests deeper than kMaxDepth.
  bool too_deep() const { return too_deep_; }

  bool operator==(const ValueScanner&) const = default;

 private:
  enum class State : std::uint8_t {
    Value,        // a value is expected (document start, after ":" or after "," in an array)
    ArrayStart,   // after "[": a value or "]"
    ObjectStart,  // after "{": a key or "}"
    Key,          // after "," in an object: a key
    Colon,        // after a key: ":"
    AfterValue,   // after a value inside a container: "," or the closing bracket
    Done,         // after the top-level value: only whitespace may follow
    String,       // inside a string (a key when in_key_)
    Number,
    Literal,
    Failed,
  };
  enum class StringPart : std::uint8_t { Plain, Escape, Hex, LowBackslash, LowU, LowHex };
  enum class NumberPart : std::uint8_t { Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpDigits };

  // Processes one byte; returns false when it fails the document.
  bool step(unsigned char c);
  bool step_string(unsigned char c);
  bool step_number(unsigned char c);
  bool start_value(unsigned char c);
  bool open_container(bool is_object);
  bool close_container(bool is_object);
  bool is_object(std::size_t level) const { return level < kMaxDepth ? is_object_[level] : deeper_[level - kMaxDepth]; }
  void end_value();
  bool complete() const;
  // Returns the first index from `i` on that is not plain ASCII string content (`i` itself when
  // the scanner is not in the plain part of a string).
  std::size_t skip_plain(std::string_view text, std::size_t i) const;

  State state_ = State::Value;
  StringPart string_part_ = StringPart::Plain;
  NumberPart number_part_ = NumberPart::Minus;
  bool in_key_ = false;
  // UTF-8 inside strings: continuation bytes still due and the allowed range of the next one.
  std::uint8_t utf8_left_ = 0;
  std::uint8_t utf8_lo_ = 0x80;
  std::uint8_t utf8_hi_ = 0xBF;
  // \uXXXX: digits read so far and the code unit they spell.
  std::uint8_t hex_digits_ = 0;
  std::uint16_t hex_value_ = 0;
  // Literals: which one ("true", "false", "null") and how many of its letters were read.
  std::uint8_t literal_ = 0;
  std::uint8_t literal_pos_ = 0;
  // Open containers, innermost at depth_ - 1; a set bit is an object. Levels beyond kMaxDepth
  // (rare, so kept apart) are in deeper_.
  std::size_t depth_ = 0;
  std::bitset<kMaxDepth> is_object_;
  std::vector<bool> deeper_;
  bool too_deep_ = false;
};

}  // namespace lumira::json
