// The canonical writer: string escapes, the number layout (a table and a property test over a
// million doubles), member order, the spaced form and values of any depth.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "json/parse.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__;
// either one defines the same macro.
#define LUMIRA_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LUMIRA_UNDER_ASAN 1
#endif

namespace lumira::json {
namespace {

#ifdef LUMIRA_UNDER_ASAN
// The sanitizer build checks a tenth as many random doubles.
constexpr int kRandomDoubles = 100'000;
#else
constexpr int kRandomDoubles = 1'000'000;
#endif

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7F", "\"/\x7F\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(c.text, out);
    EXPECT_EQ(out, c.expected);
  }
}

// The escapes are found a word at a time, the last bytes in a padded word: every byte at every
// position of short texts, alone and followed by the bytes one above each escaped kind (where a
// borrow from the byte before would flag a byte that needs nothing), matches a byte-by-byte writer.
TEST(Writer, FindsEveryEscapeAtEveryPosition) {
  // This is a byte-by-byte writer with the same escape rules, used as the expected output for
  // every generated text.
  const auto reference = [](std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        out += '\\';
        // The position in "\b\t\n\f\r" picks the matching letter: '\n' is at index 2, which gives
        // 'n'.
        out += "btnfr"[std::string_view("\b\t\n\f\r").find(ch)];
      } else if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  // Sizes 1 to 17, with every position and all 256 bytes times five followers, make 153 * 256 * 5
  // = 195840 texts.
  for (std::size_t size = 1; size <= 17; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        // 0x20 is one above the control range, '#' follows '"' and ']' follows '\\'. 'a' is a
        // plain neighbour and 0x01 is a control neighbour.
        for (const char next : {'a', '\x01', '\x20', '#', ']'}) {
          std::string text(size, 'a');
          text[at] = static_cast<char>(byte);
          // At the last position there is no following byte, so the tested byte ends the text.
          if (at + 1 < size) text[at + 1] = next;
          std::string out;
          write_string(text, out);
          ASSERT_EQ(out, reference(text)) << "size " << size << ", byte " << byte << " at " << at;
          // needs_escape must be true exactly when the output is longer than the text plus its two
          // quotes.
          ASSERT_EQ(needs_escape(text), out.size() != text.size() + 2) << "size " << size << ", byte " << byte;
        }
      }
    }
  }
}

// Magnitudes from 1e-5 up to below 1e16 are written plainly, with a point and at least one
// fraction digit. Others use an exponent, with no plus sign and no ".0" mantissa. NaN and infinity
// become null.
TEST(Writer, LaysOutNumbersCanonically) {
  struct Case {
    double number;
    std::string_view expected;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {123.0, "123.0"},
      {12.34, "12.34"},
      {-12.34, "-12.34"},
      {0.5, "0.5"},
      {0.001234, "0.001234"},
      {0.00001, "0.00001"},   // 1e-5: the smallest plain magnitude
      {0.000001, "1e-6"},
      {0.0000015, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // just below 1e16
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1.2345e20, "1.2345e20"},
      {1e100, "1e100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.number), c.expected) << c.expected;
}

TEST(Writer, WritesIntegersAsIntegers) {
  // The minimum is spelled -9223372036854775807LL - 1 because the literal 9223372036854775808 does
  // not fit a long long before it is negated.
  Value value = Value::array({std::int64_t{-9223372036854775807LL - 1}, std::uint64_t{18446744073709551615ULL}, 0, -1});
  EXPECT_EQ(write_compact(value), "[-9223372036854775808,18446744073709551615,0,-1]");
}

TEST(Writer, KeepsInsertionOrderAndSpacesSeparators) {
  Value value = Value::object();
  value["z"] = 1;
  value["a"] = Value::array({1, "x,y:z", Value::object()});
  value["m"] = Value::object({{"k", nullptr}});
  EXPECT_EQ(write_compact(value), R"({"z":1,"a":[1,"x,y:z",{}],"m":{"k":null}})");
  EXPECT_EQ(write_spaced(value), R"({"z": 1, "a": [1, "x,y:z", {}], "m": {"k": null}})");
  // The string "x,y:z" holds both separators, so add_spaces must leave string contents alone to
  // match the spaced writer.
  EXPECT_EQ(write_spaced(value), add_spaces(write_compact(value)));
}

TEST(Writer, WritesValuesOfAnyDepth) {
  Value value = Value::array();
  // Each round wraps the previous value as member "k" of a new object, giving 100000 object levels
  // around an empty array.
  for (int i = 0; i < 100000; ++i) {
    Value outer = Value::object();
    outer["k"] = std::move(value);
    value = std::move(outer);
  }
  const std::string text = write_compact(value);
  // Each level writes {"k": and a closing }, 6 characters, and the innermost [] adds 2, for
  // 600002.
  EXPECT_EQ(text.size(), 100000 * 6 + 2);
  EXPECT_EQ(text.substr(0, 12), R"({"k":{"k":{")");
}

// The significant digits of a written number, without leading and trailing zeros.
std::string significant_digits(std::string_view text) {
  // Only mantissa digits count: "0.001234" gives "0001234" and then "1234", and "100.0" gives
  // "1000" and then "1".
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// All of the text must be consumed, and the bit patterns must match, so trailing characters or a
// lost sign fail.
bool reads_back(std::string_view text, double number) {
  double back = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  return ec == std::errc() && ptr == text.data() + text.size() &&
         std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(number);
}

// True when some decimal with fewer than `n` significant digits reads back to `number`: the
// candidates are the nearest (n-1)-digit decimal and its two neighbours.
bool has_shorter_form(double number, std::size_t n) {
  // A one-digit form has no shorter form.
  if (n <= 1) return false;
  char buf[64];
  // Precision n-2 prints n-1 significant digits. For 1.5e-6 with n = 3, "%.1e" gives "1.5e-06", so
  // the mantissa is 15 and the exponent is -6-3+2 = -7.
  std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(n) - 2, std::fabs(number));
  std::string_view text(buf);
  const std::size_t e = text.find('e');
  std::string mantissa;
  for (char c : text.substr(0, e)) {
    if (c != '.') mantissa += c;
  }
  const long long m = std::stoll(mantissa);
  // The exponent moves the point right past the n-2 fraction digits, so m times 10^exponent equals
  // the printed value.
  const int exponent = std::stoi(std::string(text.substr(e + 1))) - static_cast<int>(n) + 2;
  // Rounding in snprintf can miss by one unit in the last digit, so both neighbours are tried:
  // 14e-7, 15e-7 and 16e-7 in the example, where 15e-7 reads back.
  for (long long candidate : {m - 1, m, m + 1}) {
    if (candidate <= 0) continue;
    const std::string form = std::to_string(candidate) + "e" + std::to_string(exponent);
    // The magnitude is compared because fabs dropped the sign before printing.
    if (reads_back(form, std::fabs(number))) return true;
  }
  return false;
}

// Checks the layout rules on the text alone; returns the broken rule or "".
std::string layout_fault(std::string_view text, double number) {
  if (number == 0) return text == (std::signbit(number) ? "-0.0" : "0.0") ? "" : "zero";
  if (std::signbit(number) != (text[0] == '-')) return "sign";
  if (text[0] == '-') text.remove_prefix(1);
  if (text.find('+') != std::string_view::npos) return "plus sign";
  const double magnitude = std::fabs(number);
  // The plain range is [1e-5, 1e16), matching the table above.
  const bool plain = magnitude >= 1e-5 && magnitude < 1e16;
  const std::size_t e = text.find('e');
  if (plain) {
    if (e != std::string_view::npos) return "exponent in plain range";
    const std::size_t point = text.find('.');
    // The point needs digits on both sides: "100" and "1." fail here.
    if (point == std::string_view::npos || point == 0 || point + 1 == text.size()) return "point";
    if (text[0] == '0' && point != 1) return "leading zero";
    const std::string_view fraction = text.substr(point + 1);
    // A fraction of "0" marks a whole number; any other fraction must not end in zero, so "1.50"
    // fails.
    if (fraction != "0" && fraction.back() == '0') return "trailing zero";
    if ((magnitude < 1) != (text[0] == '0')) return "zero before the point";
    // Whole magnitudes must use exactly the ".0" fraction, and fractional ones must never end in
    // it.
    if ((magnitude == std::floor(magnitude)) != (fraction == "0")) return "whole number";
    return "";
  }
  if (e == std::string_view::npos) return "no exponent outside plain range";
  const std::string_view mantissa = text.substr(0, e);
  std::string_view exponent = text.substr(e + 1);
  if (mantissa[0] < '1' || mantissa[0] > '9') return "first digit";
  // The mantissa is one digit or d.ddd without a trailing zero, so "1.0e16" and "1.e16" fail.
  if (mantissa.size() > 1 && (mantissa[1] != '.' || mantissa.size() == 2 || mantissa.back() == '0')) {
    return "mantissa";
  }
  if (!exponent.empty() && exponent[0] == '-') exponent.remove_prefix(1);
  // The exponent, after an optional minus, must have digits and no leading zero, so "1e-06" fails.
  if (exponent.empty() || exponent[0] == '0') return "exponent digits";
  return "";
}

// Each checker must reject a known wrong form, so the random test below cannot pass by checking
// nothing.
TEST(Writer, PropertyChecksCatchWrongForms) {
  EXPECT_FALSE(reads_back("0.30000000000000004", 0.3));
  EXPECT_TRUE(has_shorter_form(0.3, 17));
  EXPECT_TRUE(has_shorter_form(1.5e-6, 3));
  EXPECT_FALSE(has_shorter_form(1.5e-6, 2));
  EXPECT_NE(layout_fault("100", 100.0), "");
  EXPECT_NE(layout_fault("1e2", 100.0), "");
  EXPECT_NE(layout_fault("1e+16", 1e16), "");
  EXPECT_NE(layout_fault("10000000000000000.0", 1e16), "");
  EXPECT_NE(layout_fault("0.000001", 1e-6), "");
  EXPECT_NE(layout_fault("1.50", 1.5), "");
  EXPECT_NE(layout_fault("1.0e16", 1e16), "");
  EXPECT_EQ(layout_fault("1e16", 1e16), "");
}

TEST(Writer, RandomDoublesAreShortestRoundTripAndLaidOut) {
  // A fixed seed makes any failure repeatable.
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> small_exponent(-30, 30);
  int checked = 0;
  for (int i = 0; i < kRandomDoubles; ++i) {
    double number;
    switch (kind(random)) {
      case 0:  // any bit pattern: every exponent range, subnormals, both signs
      case 1:
        number = std::bit_cast<double>(random());
        break;
      case 2:  // short decimals, where the layout choices matter
        // This gives up to 99999 times 10^k, with k from -30 to 30.
        number = static_cast<double>(random() % 100000) * std::pow(10.0, small_exponent(random));
        break;
      default:  // subnormals and negative zero
        // The mask keeps the sign and mantissa bits and clears the exponent, giving only zeros and
        // subnormals.
        number = std::bit_cast<double>(random() & 0x800FFFFFFFFFFFFFULL);
    }
    // Only random bit patterns with an all-ones exponent are skipped, about 1 in 2048 of cases 0
    // and 1.
    if (!std::isfinite(number)) continue;
    ++checked;
    const std::string text = format_double(number);
    if (number == 0) {
      ASSERT_EQ(layout_fault(text, number), "") << text;
      continue;
    }
    ASSERT_TRUE(reads_back(text, number)) << text;
    // No form with fewer significant digits may read back as the same double.
    ASSERT_FALSE(has_shorter_form(number, significant_digits(text).size())) << text;
    ASSERT_EQ(layout_fault(text, number), "") << text;
    // The reader reads it back as the same float.
    if (i % 16 == 0) {
      auto parsed = parse(text);
      ASSERT_TRUE(parsed.ok() && parsed.value().is_number_float()) << text;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(parsed.value().get<double>()), std::bit_cast<std::uint64_t>(number));
    }
  }
  // Far fewer than a tenth are non-finite, so this fails only if generation goes wrong.
  EXPECT_GT(checked, kRandomDoubles * 9 / 10);
  EXPECT_EQ(format_double(-0.0), "-0.0");
}

}  // namespace
}  // namespace lumira::json
