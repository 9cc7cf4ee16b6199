// Numbers as the math filters see them, after Ruby's Liquid.
//
// A filter operand is an Integer or a decimal: Ruby's Liquid turns every float and every decimal
// string into a BigDecimal before computing, so 0.1 + 0.2 is exactly 0.3, and only the result
// becomes a float again. Decimal keeps a 128-bit mantissa and a power of ten, exact for every
// operand a double or a short decimal string can hold; a result that leaves that range falls back
// to double arithmetic. Integers stay 64 bits wide: overflow fails with IntegerOverflow where Ruby
// would grow a big number.
#pragma once

#include <cstdint>
#include <string_view>

#include "liquid/value.h"

namespace lumira::liquid {

struct Decimal {
  enum class Special : std::uint8_t { Finite, NaN, PositiveInfinity, NegativeInfinity };
  __int128 mantissa = 0;
  std::int32_t exponent = 0;  // value = mantissa * 10^exponent
  Special special = Special::Finite;
  bool negative_zero = false;  // -0.0 keeps its sign through to_double()

  static Decimal from_double(double number);
  static Decimal from_int(std::int64_t number) { return Decimal{number, 0, Special::Finite, false}; }
  double to_double() const;
  bool finite() const { return special == Special::Finite; }
};

struct Number {
  bool is_decimal = false;
  std::int64_t integer = 0;
  Decimal decimal;

  static Number of(std::int64_t i) { return Number{false, i, {}}; }
  static Number of(Decimal d) { return Number{true, 0, d}; }
  Decimal as_decimal() const { return is_decimal ? decimal : Decimal::from_int(integer); }
  // An Int value, or a Float value for a decimal (BigDecimal#to_f).
  Value to_value() const;
};

// Utils.to_number: Int as is, Float as its decimal, a string of the form -?\d+\.\d+ as a decimal,
// any other string by String#to_i, everything else 0.
Number to_number(const Value& value);

Number add(const Number& a, const Number& b);
Number subtract(const Number& a, const Number& b);
Number multiply(const Number& a, const Number& b);
// Integers divide with floor; division by integer zero fails with DivisionByZero.
Number divide(const Number& a, const Number& b);
// The floored modulo; a zero divisor fails with DivisionByZero.
Number modulo(const Number& a, const Number& b);
// Negative, zero or positive as a is below, equal to or above b (NaN compares as equal).
int compare(const Number& a, const Number& b);
Number absolute(const Number& a);
// Rounds half away from zero to `digits` decimal places (negative: to tens, hundreds ...).
Number round(const Number& a, std::int64_t digits);
// The integer at or above (ceil) or at or below (floor); infinities and NaN fail.
std::int64_t ceil_to_int(const Number& a);
std::int64_t floor_to_int(const Number& a);
// Float#to_i: truncation toward zero; infinities and NaN fail.
std::int64_t truncate_to_int(double number);

// Utils.to_integer: an Int as is, else Kernel#Integer of the text form (whitespace, sign, 0x/0b/0o
// prefixes and underscores allowed); anything else fails with "invalid integer".
std::int64_t to_integer(const Value& value);
// String#to_i: the leading integer of `text`, 0 when there is none.
std::int64_t string_to_i(std::string_view text);
// Ruby's #to_i on a value: nil 0, Int as is, Float truncated, String#to_i; others fail.
std::int64_t value_to_i(const Value& value);

}  // namespace lumira::liquid
