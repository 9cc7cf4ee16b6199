// Exact decimal arithmetic for the math filters, and Ruby's integer conversions.
#include "liquid/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "liquid/error.h"
#include "liquid/unicode.h"
#include "liquid/value_text.h"

namespace lumira::liquid {
namespace {

using Int128 = __int128;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr int kMaxPow10 = 38;  // 10^38 < 2^127

Int128 pow10(int n) {
  Int128 result = 1;
  for (int i = 0; i < n; ++i) result *= 10;
  return result;
}

[[noreturn]] void overflow() { detail::fail(ErrorKind::IntegerOverflow, "result does not fit in 64 bits"); }

std::int64_t narrow(Int128 value) {
  if (value > kInt64Max || value < kInt64Min) overflow();
  return static_cast<std::int64_t>(value);
}

// Scales `d` down to `exponent` (REQUIRES: exponent <= d.exponent). Returns false on overflow.
bool rescale(const Decimal& d, std::int32_t exponent, Int128& mantissa) {
  // Computed in 64 bits so the difference of two int32 exponents cannot overflow. Example: 1.5
  // stored as (15, -1) rescaled to exponent -3 has shift 2 and mantissa 1500.
  const std::int64_t shift = static_cast<std::int64_t>(d.exponent) - exponent;
  // Zero stays zero under any shift, even one too large for pow10, so it is answered before the
  // shift limit is checked.
  if (d.mantissa == 0) {
    mantissa = 0;
    return true;
  }
  // Shifts past kMaxPow10 cannot be formed in Int128; the caller then falls back to double
  // arithmetic.
  if (shift > kMaxPow10) return false;
  return !__builtin_mul_overflow(d.mantissa, pow10(static_cast<int>(shift)), &mantissa);
}

// Brings both operands to the smaller exponent. Returns false when a mantissa would overflow.
bool align(const Decimal& a, const Decimal& b, Int128& ma, Int128& mb, std::int32_t& exponent) {
  // Moving to the smaller exponent only multiplies mantissas, so no digit is lost. Example: 1.5
  // (15, -1) and 2 (2, 0) align to exponent -1 with mantissas 15 and 20.
  exponent = a.exponent < b.exponent ? a.exponent : b.exponent;
  return rescale(a, exponent, ma) && rescale(b, exponent, mb);
}

Number from_double(double d) { return Number::of(Decimal::from_double(d)); }

// Strips trailing zeros so each value has one form and mantissas stay short for later rescaling,
// e.g. (1200, 0) becomes (12, 2). An exponent outside the int32 range becomes a signed infinity
// when large or zero when small.
Decimal normalized(Int128 mantissa, std::int64_t exponent) {
  if (mantissa == 0) return Decimal{};
  while (mantissa % 10 == 0) {
    mantissa /= 10;
    ++exponent;
  }
  if (exponent > std::numeric_limits<std::int32_t>::max() || exponent < std::numeric_limits<std::int32_t>::min()) {
    return Decimal::from_double(exponent > 0 ? (mantissa > 0 ? HUGE_VAL : -HUGE_VAL) : 0.0);
  }
  return Decimal{mantissa, static_cast<std::int32_t>(exponent), Decimal::Special::Finite, false};
}

// Works on the unsigned magnitude so the most negative value negates without overflow; digits come
// out lowest first with the sign appended last, and reversing the string puts the '-' in front.
std::string int128_text(Int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude != 0) {
    digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  if (negative) digits += '-';
  return std::string(digits.rbegin(), digits.rend());
}

// Parses "-?\d+\.\d+" exactly. Returns false when the digits do not fit the mantissa.
bool parse_decimal(std::string_view text, Decimal& out) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  Int128 mantissa = 0;
  std::int32_t exponent = 0;
  bool after_point = false;
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      after_point = true;
      continue;
    }
    // Leading zeros do not count toward the limit, so "000.5" has one digit; 36 decimal digits
    // always fit Int128.
    if (digits > 0 || c != '0') ++digits;
    if (digits > 36) return false;
    mantissa = mantissa * 10 + (c - '0');
    // Each digit after the point lowers the exponent by one: "-12.50" gives mantissa 1250 and
    // exponent -2, normalized to (-125, -1).
    if (after_point) --exponent;
  }
  out = normalized(negative ? -mantissa : mantissa, exponent);
  // A zero mantissa carries no sign, so "-0.0" records negative zero separately for to_double.
  if (mantissa == 0 && negative) out.negative_zero = true;
  return true;
}

// The text matches \A-?\d+\.\d+\z.
bool looks_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  // At least one digit is required on each side of the point and nothing may follow: "1.5" and
  // "-0.50" pass, while "1.", ".5" and "1.5e3" do not.
  if (i == int_start || i >= text.size() || text[i] != '.') return false;
  const std::size_t frac_start = ++i;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i > frac_start && i == text.size();
}

// Parses digits (with single underscores between them) of `base` from text[pos..]. Returns false on
// overflow; stops at the first character that does not continue the number.
bool parse_digits(std::string_view text, std::size_t& pos, int base, bool negative, std::int64_t& value,
                  bool& any) {
  // Accumulates in 128 bits with a cap of 2^63, so the magnitude of kInt64Min still fits before
  // the sign is applied.
  Int128 accumulated = 0;
  any = false;
  while (pos < text.size()) {
    char c = text[pos];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    // Letters map to 10 and up in either case, so base 10 stops at them and base 16 takes a to f.
    if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    // An underscore is skipped only after a digit and before a digit of this base: "1_000" reads
    // 1000, while "1__0" and "1_" stop at the underscore.
    if (c == '_' && any && pos + 1 < text.size()) {
      const char n = text[pos + 1];
      const int next = (n >= '0' && n <= '9') ? n - '0' : (n >= 'a' && n <= 'z') ? n - 'a' + 10
                                                        : (n >= 'A' && n <= 'Z') ? n - 'A' + 10 : -1;
      if (next >= 0 && next < base) {
        ++pos;
        continue;
      }
      break;
    }
    if (digit < 0 || digit >= base) break;
    accumulated = accumulated * base + digit;
    if (accumulated > static_cast<Int128>(kInt64Max) + 1) return false;
    any = true;
    ++pos;
  }
  // The sign is applied last, so 2^63 is accepted only as a negative: "-9223372036854775808" gives
  // kInt64Min, while the same digits without '-' fail.
  const Int128 signed_value = negative ? -accumulated : accumulated;
  if (signed_value > kInt64Max || signed_value < kInt64Min) return false;
  value = static_cast<std::int64_t>(signed_value);
  return true;
}

[[noreturn]] void float_domain(double d) {
  detail::fail(ErrorKind::InvalidArgument, "cannot convert " + format_float(d) + " to an integer");
}

// x / y to 40 significant digits, with a sticky last digit when inexact so that the conversion to
// double rounds as the exact quotient would. REQUIRES: both finite, y nonzero.
Decimal quotient(const Decimal& x, const Decimal& y) {
  using Unsigned = unsigned __int128;
  // The dividend's sign includes negative zero, so -0.0 / 5 stays -0.0; y is nonzero here, so its
  // mantissa alone gives its sign.
  const bool negative = (x.mantissa < 0 || x.negative_zero) != (y.mantissa < 0);
  if (x.mantissa == 0) return Decimal{0, 0, Decimal::Special::Finite, negative};
  const Unsigned numerator = x.mantissa < 0 ? -static_cast<Unsigned>(x.mantissa) : static_cast<Unsigned>(x.mantissa);
  const Unsigned divisor = y.mantissa < 0 ? -static_cast<Unsigned>(y.mantissa) : static_cast<Unsigned>(y.mantissa);
  // The integer part comes first; the loop then appends one digit per long-division step, lowering
  // the exponent each time. Leading zeros of a quotient below one are dropped but still move the
  // exponent, so they do not count toward the 40 digits. Example: 1 / 4 gives whole 0, then digits
  // "25" at exponent -2.
  Unsigned whole = numerator / divisor;
  Unsigned remainder = numerator % divisor;
  std::string digits = whole == 0 ? std::string() : int128_text(static_cast<Int128>(whole));
  std::int64_t exponent = static_cast<std::int64_t>(x.exponent) - y.exponent;
  constexpr std::size_t kDigits = 40;
  while (remainder != 0 && digits.size() < kDigits) {
    remainder *= 10;  // remainder < divisor < 10^37, so no overflow
    const auto digit = static_cast<int>(remainder / divisor);
    remainder %= divisor;
    if (!digits.empty() || digit != 0) digits += static_cast<char>('0' + digit);
    --exponent;
  }
  // A remainder left after 40 digits means the exact quotient lies strictly above the truncated
  // one; the appended 1 keeps strtod from rounding as if the truncation were exact. Example: 1 / 3
  // becomes forty 3s and a 1 at exponent -41.
  if (remainder != 0) {
    digits += '1';
    --exponent;
  }
  // Too many digits for the mantissa: hand the text to strtod through a double.
  const std::string text = (negative ? "-" : "") + (digits.empty() ? std::string("0") : digits) + "e" +
                           std::to_string(exponent);
  // Up to 36 digits fit the mantissa, so the result stays an exact decimal, as 1 / 4 does; longer
  // quotients such as 1 / 3 go through the text.
  if (digits.size() <= 36) {
    Int128 mantissa = 0;
    for (char c : digits) mantissa = mantissa * 10 + (c - '0');
    return normalized(negative ? -mantissa : mantissa, exponent);
  }
  return Decimal::from_double(std::strtod(text.c_str(), nullptr));
}

}  // namespace

Decimal Decimal::from_double(double number) {
  if (std::isnan(number)) return Decimal{0, 0, Special::NaN, false};
  if (std::isinf(number)) return Decimal{0, 0, number > 0 ? Special::PositiveInfinity : Special::NegativeInfinity, false};
  // Zero keeps its sign bit in negative_zero because a zero mantissa cannot carry it.
  if (number == 0) return Decimal{0, 0, Special::Finite, std::signbit(number)};
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  Int128 mantissa = 0;
  int fraction_digits = 0;
  bool negative = false;
  bool after_point = false;
  for (std::size_t i = 0; i < e; ++i) {
    const char c = text[i];
    if (c == '-') {
      negative = true;
    } else if (c == '.') {
      after_point = true;
    } else {
      mantissa = mantissa * 10 + (c - '0');
      if (after_point) ++fraction_digits;
    }
  }
  int exponent = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' in the exponent is parsed as its
  // sign.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  return normalized(negative ? -mantissa : mantissa, static_cast<std::int64_t>(exponent) - fraction_digits);
}

double Decimal::to_double() const {
  switch (special) {
    case Special::NaN:
      return std::numeric_limits<double>::quiet_NaN();
    case Special::PositiveInfinity:
      return HUGE_VAL;
    case Special::NegativeInfinity:
      return -HUGE_VAL;
    case Special::Finite:
      break;
  }
  if (mantissa == 0) return negative_zero ? -0.0 : 0.0;
  // Going through text lets strtod round the exact value mantissa times 10^exponent to a double in
  // one step.
  const std::string text = int128_text(mantissa) + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

Value Number::to_value() const {
  return is_decimal ? Value::number(decimal.to_double()) : Value::integer(integer);
}

Number to_number(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Int:
      return Number::of(value.as_int());
    case Value::Kind::Float:
      return from_double(value.as_float());
    case Value::Kind::String: {
      const std::string_view text = value.as_string();
      // Only the stripped text is tested, so " 1.5 " counts as a decimal. When parse_decimal
      // refuses more than 36 significant digits, strtod gives the nearest double instead.
      if (looks_decimal(strip(text))) {
        Decimal d;
        if (parse_decimal(strip(text), d)) return Number::of(d);
        return from_double(std::strtod(std::string(strip(text)).c_str(), nullptr));
      }
      // Every other string, such as "1e3" or "1.", follows String#to_i: "1e3" gives 1 and "abc"
      // gives 0.
      return Number::of(string_to_i(text));
    }
    default:
      return Number::of(std::int64_t{0});
  }
}

Number add(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) {
    std::int64_t sum;
    // Two integers stay 64-bit and fail on overflow rather than becoming decimals.
    if (__builtin_add_overflow(a.integer, b.integer, &sum)) overflow();
    return Number::of(sum);
  }
  const Decimal x = a.as_decimal();
  const Decimal y = b.as_decimal();
  Int128 mx, my, sum;
  std::int32_t exponent;
  // The sum is exact when both operands are finite, their exponents align within 10^38 and the sum
  // fits Int128; otherwise, infinities and NaN included, the doubles are added.
  if (x.finite() && y.finite() && align(x, y, mx, my, exponent) && !__builtin_add_overflow(mx, my, &sum)) {
    Decimal result = normalized(sum, exponent);
    // A zero sum is negative only when both operands are negative zero: -0.0 + -0.0 is -0.0, while
    // 0.5 + -0.5 gives +0.0, as in IEEE arithmetic.
    if (sum == 0) result.negative_zero = x.negative_zero && y.negative_zero;
    return Number::of(result);
  }
  return from_double(x.to_double() + y.to_double());
}

Number subtract(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) {
    std::int64_t difference;
    if (__builtin_sub_overflow(a.integer, b.integer, &difference)) overflow();
    return Number::of(difference);
  }
  // a - b is computed as a + (-b), so add's exact and fallback paths both apply; NaN passes
  // through unchanged.
  Decimal negated = b.as_decimal();
  if (negated.finite()) {
    negated.mantissa = -negated.mantissa;
    // Negating zero flips its sign flag instead of the mantissa: 0 becomes -0.0 and -0.0 becomes
    // 0.
    negated.negative_zero = negated.mantissa == 0 && !negated.negative_zero;
  } else if (negated.special == Decimal::Special::PositiveInfinity) {
    negated.special = Decimal::Special::NegativeInfinity;
  } else if (negated.special == Decimal::Special::NegativeInfinity) {
    negated.special = Decimal::Special::PositiveInfinity;
  }
  return add(Number::of(a.as_decimal()), Number::of(negated));
}

Number multiply(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) {
    std::int64_t product;
    if (__builtin_mul_overflow(a.integer, b.integer, &product)) overflow();
    return Number::of(product);
  }
  const Decimal x = a.as_decimal();
  const Decimal y = b.as_decimal();
  Int128 product;
  if (x.finite() && y.finite() && !__builtin_mul_overflow(x.mantissa, y.mantissa, &product)) {
    // Exponents add in 64 bits, and normalized brings the sum back into int32 range or to infinity
    // or zero. Example: 1.5 * 0.2 is 15 * 2 = 30 at exponent -2, normalized to (3, -1), i.e. 0.3.
    Decimal result = normalized(product, static_cast<std::int64_t>(x.exponent) + y.exponent);
    if (product == 0) {
      // A zero product is negative when exactly one operand is, so -0.0 * 3 and 0 * -3 both give
      // -0.0.
      const bool x_negative = x.mantissa < 0 || x.negative_zero;
      const bool y_negative = y.mantissa < 0 || y.negative_zero;
      result.negative_zero = x_negative != y_negative;
    }
    return Number::of(result);
  }
  return from_double(x.to_double() * y.to_double());
}

Number divide(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) {
    if (b.integer == 0) detail::fail(ErrorKind::DivisionByZero, "divided by 0");
    // kInt64Min / -1 is the one 64-bit quotient that does not fit in 64 bits.
    if (a.integer == kInt64Min && b.integer == -1) overflow();
    std::int64_t quotient = a.integer / b.integer;
    // C++ division truncates toward zero; with a remainder and opposite signs one is subtracted to
    // reach the floor: -7 / 2 gives -3, then -4.
    if ((a.integer % b.integer != 0) && ((a.integer < 0) != (b.integer < 0))) --quotient;
    return Number::of(quotient);
  }
  const Decimal x = a.as_decimal();
  const Decimal y = b.as_decimal();
  // A zero or non-finite divisor, or a non-finite dividend, goes to double division, which yields
  // an infinity or NaN rather than an error.
  if (x.finite() && y.finite() && y.mantissa != 0) return Number::of(quotient(x, y));
  return from_double(x.to_double() / y.to_double());
}

Number modulo(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) {
    if (b.integer == 0) detail::fail(ErrorKind::DivisionByZero, "divided by 0");
    // Any integer modulo -1 is 0, and kInt64Min % -1 is undefined in C++, so the answer is
    // returned directly.
    if (b.integer == -1) return Number::of(std::int64_t{0});
    std::int64_t remainder = a.integer % b.integer;
    // Moves C++'s truncated remainder onto the divisor's sign: -7 % 3 is -1 in C++ and becomes 2.
    if (remainder != 0 && ((remainder < 0) != (b.integer < 0))) remainder += b.integer;
    return Number::of(remainder);
  }
  const Decimal x = a.as_decimal();
  const Decimal y = b.as_decimal();
  // Unlike divide, a finite zero divisor fails for decimals as well.
  if (y.finite() && y.mantissa == 0) detail::fail(ErrorKind::DivisionByZero, "divided by 0");
  Int128 mx, my;
  std::int32_t exponent;
  if (x.finite() && y.finite() && align(x, y, mx, my, exponent)) {
    // At a common exponent the remainder is exact: 5.5 % 2 is 55 % 20 = 15 at exponent -1, i.e.
    // 1.5; -5.5 % 2 gives -15 + 20 = 5, i.e. 0.5.
    Int128 remainder = mx % my;
    if (remainder != 0 && ((remainder < 0) != (my < 0))) remainder += my;
    return Number::of(normalized(remainder, exponent));
  }
  const double dx = x.to_double();
  const double dy = y.to_double();
  // Infinities, NaN or exponents too far apart use fmod, followed by the same sign adjustment as
  // the exact path.
  double remainder = std::fmod(dx, dy);
  if (remainder != 0 && ((remainder < 0) != (dy < 0))) remainder += dy;
  return from_double(remainder);
}

int compare(const Number& a, const Number& b) {
  if (!a.is_decimal && !b.is_decimal) return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  const Decimal x = a.as_decimal();
  const Decimal y = b.as_decimal();
  Int128 mx, my;
  std::int32_t exponent;
  // Aligned mantissas compare exactly; otherwise doubles are compared, where a NaN operand makes
  // both tests false and gives 0.
  if (x.finite() && y.finite() && align(x, y, mx, my, exponent)) return mx < my ? -1 : mx > my ? 1 : 0;
  const double dx = x.to_double();
  const double dy = y.to_double();
  return dx < dy ? -1 : dx > dy ? 1 : 0;
}

Number absolute(const Number& a) {
  if (!a.is_decimal) {
    // kInt64Min has no positive counterpart in 64 bits.
    if (a.integer == kInt64Min) overflow();
    return Number::of(a.integer < 0 ? -a.integer : a.integer);
  }
  Decimal d = a.decimal;
  if (d.finite()) {
    if (d.mantissa < 0) d.mantissa = -d.mantissa;
    // The absolute value of -0.0 is +0.0; NaN and positive infinity are returned unchanged.
    d.negative_zero = false;
  } else if (d.special == Decimal::Special::NegativeInfinity) {
    d.special = Decimal::Special::PositiveInfinity;
  }
  return Number::of(d);
}

Number round(const Number& a, std::int64_t digits) {
  // Beyond 400 places either way every value rounds to itself or to zero; clamping keeps the
  // arithmetic below free of overflow.
  digits = std::clamp<std::int64_t>(digits, -400, 400);
  if (!a.is_decimal) {
    if (digits >= 0) return a;
    if (digits < -18) return Number::of(std::int64_t{0});
    const std::int64_t unit = static_cast<std::int64_t>(pow10(static_cast<int>(-digits)));
    std::int64_t quotient = a.integer / unit;
    const std::int64_t remainder = a.integer % unit;
    const std::int64_t twice = remainder < 0 ? -remainder : remainder;
    // Half rounds away from zero when 2 * |remainder| >= unit. Example: -15 at digits -1 has unit
    // 10, quotient -1 and remainder -5; since 5 >= 5 the quotient becomes -2 and the result is
    // -20.
    if (twice >= unit - twice) quotient += a.integer < 0 ? -1 : 1;
    // The product is formed in 128 bits, and narrow fails when rounding leaves int64; rounding
    // kInt64Max to -1 digits gives 9223372036854775810 and fails.
    return Number::of(narrow(static_cast<Int128>(quotient) * unit));
  }
  const Decimal d = a.decimal;
  // A non-finite value, or one already with at most `digits` decimal places, is returned
  // unchanged.
  if (!d.finite() || d.exponent >= -digits) return a;
  const std::int64_t drop = -digits - static_cast<std::int64_t>(d.exponent);
  // An Int128 mantissa is below half of 10^39, so dropping more than 38 digits always rounds to
  // zero.
  if (drop > kMaxPow10) return Number::of(Decimal{});
  const Int128 unit = pow10(static_cast<int>(drop));
  Int128 quotient = d.mantissa / unit;
  const Int128 remainder = d.mantissa % unit;
  const Int128 magnitude = remainder < 0 ? -remainder : remainder;
  // Example: 1.25 (125, -2) rounded to one place drops one digit; unit 10, quotient 12, remainder
  // 5, and 5 >= 5 gives 13, stored as (13, -1) = 1.3.
  if (magnitude >= unit - magnitude) quotient += d.mantissa < 0 ? -1 : 1;
  Decimal result = normalized(quotient, -digits);
  // A negative value that rounds to zero keeps its sign: -0.004 at two places gives -0.0.
  if (quotient == 0) result.negative_zero = d.mantissa < 0;
  return Number::of(result);
}

namespace {

// `up` selects ceil and otherwise floor; integers need no rounding and non-finite decimals fail.
std::int64_t to_int_rounding(const Number& a, bool up) {
  if (!a.is_decimal) return a.integer;
  const Decimal d = a.decimal;
  if (!d.finite()) float_domain(d.to_double());
  if (d.exponent >= 0) {
    Int128 scaled;
    if (d.exponent > kMaxPow10 || __builtin_mul_overflow(d.mantissa, pow10(d.exponent), &scaled)) overflow();
    return narrow(scaled);
  }
  // Below exponent -38 the value is nonzero (normalized gives zero exponent 0) and its magnitude
  // is under one, so ceil gives 1 or 0 and floor gives 0 or -1 by sign.
  if (-static_cast<std::int64_t>(d.exponent) > kMaxPow10) {
    if (d.mantissa > 0) return up ? 1 : 0;
    return up ? 0 : -1;
  }
  const Int128 unit = pow10(-d.exponent);
  Int128 quotient = d.mantissa / unit;
  const Int128 remainder = d.mantissa % unit;
  // Division truncates toward zero, so only a step away from zero is needed: ceil(2.5) moves 2 to
  // 3 and floor(-2.5) moves -2 to -3, while ceil(-2.5) stays -2.
  if (remainder != 0) {
    if (up && remainder > 0) ++quotient;
    if (!up && remainder < 0) --quotient;
  }
  return narrow(quotient);
}

}  // namespace

std::int64_t ceil_to_int(const Number& a) { return to_int_rounding(a, true); }
std::int64_t floor_to_int(const Number& a) { return to_int_rounding(a, false); }

std::int64_t truncate_to_int(double number) {
  if (std::isnan(number) || std::isinf(number)) float_domain(number);
  // The range is checked before the cast because converting an out-of-range double to int64 is
  // undefined in C++.
  if (!(number > -9223372036854775809.0 && number < 9223372036854775808.0)) overflow();
  return static_cast<std::int64_t>(number);
}

// Skips leading whitespace and one sign, then reads digits up to the first other character: "
// -12px" gives -12 and "px" gives 0; only overflow fails.
std::int64_t string_to_i(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_space(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::int64_t value = 0;
  bool any = false;
  if (!parse_digits(text, pos, 10, negative, value, any)) overflow();
  return any ? value : 0;
}

std::int64_t to_integer(const Value& value) {
  if (value.kind() == Value::Kind::Int) return value.as_int();
  const std::string text = to_s(value);
  std::string_view rest = text;
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < rest.size() && (rest[pos] == '+' || rest[pos] == '-')) {
    negative = rest[pos] == '-';
    ++pos;
  }
  int base = 10;
  // "0x1f" reads 31 in base 16, "0b101" 5, "0o17" 15, "0d9" 9. A "0" followed by a digit or
  // underscore is an octal leading zero, of which only the zero is consumed, so "017" is 15.
  if (pos + 1 < rest.size() && rest[pos] == '0') {
    const char prefix = rest[pos + 1];
    if (prefix == 'x' || prefix == 'X') base = 16;
    if (prefix == 'b' || prefix == 'B') base = 2;
    if (prefix == 'o' || prefix == 'O') base = 8;
    if (prefix == 'd' || prefix == 'D') base = 10;
    if (base != 10 || prefix == 'd' || prefix == 'D') {
      pos += 2;
    } else if (is_digit(prefix) || prefix == '_') {
      base = 8;
      pos += 1;
    }
  }
  std::int64_t result = 0;
  bool any = false;
  if (!parse_digits(rest, pos, base, negative, result, any)) overflow();
  // The octal leading zero was consumed with no digit after it, so that zero counts as the number
  // read.
  if (!any && base == 8 && pos > 0 && rest[pos - 1] == '0') any = true;  // a lone "0"
  // Unlike string_to_i, the whole trimmed text must be consumed: "12abc" and an empty text fail.
  if (!any || pos != rest.size()) detail::fail(ErrorKind::InvalidArgument, "invalid integer");
  return result;
}

std::int64_t value_to_i(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Nil:
      return 0;
    case Value::Kind::Int:
      return value.as_int();
    case Value::Kind::Float:
      return truncate_to_int(value.as_float());
    case Value::Kind::String:
      return string_to_i(value.as_string());
    default:
      detail::fail(ErrorKind::InvalidArgument, "cannot convert " + to_s(value) + " to an integer");
  }
}

}  // namespace lumira::liquid
