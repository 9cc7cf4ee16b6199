// The JSON text reader: canonical values, fault messages with positions, and hostile input
// (deep nesting, truncation, bad UTF-8, out-of-range numbers, duplicate keys, a large document).
#include "json/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"

namespace lumira::json {
namespace {

// Reads the text and writes it back compactly, so each expectation shows the canonical form; a
// fault comes back as "error: " and its text.
std::string reparsed(std::string_view text) {
  auto value = parse(text);
  if (!value.ok()) return "error: " + value.error().to_string();
  return write_compact(value.value());
}

// The reverse of reparsed: a fault gives its bare text, so fault tables compare the message
// directly, and an unexpected success shows what was read after "ok: ".
std::string error_of(std::string_view text) {
  auto value = parse(text);
  return value.ok() ? "ok: " + write_compact(value.value()) : value.error().to_string();
}

TEST(Parse, ValuesComeBackInCanonicalForm) {
  struct Case {
    std::string_view text, expected;
  };
  // Floats always keep a fraction or exponent (1E2 prints as 100.0), and small magnitudes such as
  // 0.000001234 are written with an exponent. An integer stays one while it fits:
  // 18446744073709551615 is the largest unsigned and -9223372036854775808 the smallest signed. One
  // past either becomes a double, as does any longer digit string.
  const Case cases[] = {
      {R"( {"b" : 1.50, "a" : [ 1E2 ]} )", R"({"b":1.5,"a":[100.0]})"},
      {"[true,false,null,\"\",[],{}]", "[true,false,null,\"\",[],{}]"},
      {"2.0e0", "2.0"},
      {"0.000001234", "1.234e-6"},
      {"-0", "0"},  // an integer that fits stays an integer
      {"-0.0", "-0.0"},
      {"0e5", "0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"123456789012345678901234567890", "1.2345678901234568e29"},
      {"1e-400", "0.0"},  // below the smallest subnormal: rounds to zero
      {"-1e-400", "-0.0"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {R"("\u0041\/\ud83d\ude00\t\u001F")", "\"A/\xF0\x9F\x98\x80\\t\\u001f\""},
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF4\x8F\xBF\xBF\"", "\"caf\xC3\xA9 \xE2\x82\xAC \xF4\x8F\xBF\xBF\""},
      // A repeated key keeps its first position and takes the last value.
      {R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reparsed(c.text), c.expected) << c.text;
}

// Non-negative integer text reads as unsigned and negative integer text as signed. Any fraction or
// exponent reads as a float, even when the value is whole, as in 5e0.
TEST(Parse, KeepsIntegersAndFloatsApart) {
  EXPECT_TRUE(parse("5").value().is_number_unsigned());
  EXPECT_TRUE(parse("-5").value().is_number_integer());
  EXPECT_TRUE(parse("5.0").value().is_number_float());
  EXPECT_TRUE(parse("5e0").value().is_number_float());
}

TEST(Parse, FaultsNameTheFirstProblemAndItsPosition) {
  struct Case {
    std::string_view text, expected;
  };
  // An EOF fault uses the count of characters read as its column, so the empty text is column 0
  // and three spaces are column 3. Any other fault points at its offending character counted from
  // 1, such as the ']' at column 4 of "[1,]". A cut literal like "tru" is an EOF, while "trux"
  // fails at the x. A number beyond the double range is a fault, not infinity, and is placed after
  // its last digit.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"abc", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1e99999999999999999999]", "number out of range at line 1 column 23"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(Parse, RefusesInvalidUtf8InStrings) {
  struct Case {
    std::string_view text, expected;
  };
  // A bad byte is reported where its sequence becomes invalid. That is the lead byte when no
  // sequence may start with it, and otherwise the first byte that breaks the sequence. A string
  // cut off by the end of input is an EOF fault, not a UTF-8 one.
  const Case cases[] = {
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\x80\"", "invalid UTF-8 in string at line 1 column 2"},         // lone continuation byte
      {"\"\xC3\"", "invalid UTF-8 in string at line 1 column 3"},         // cut short by the quote
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},     // overlong "/"
      {"\"\xE0\x80\xAF\"", "invalid UTF-8 in string at line 1 column 3"}, // overlong
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 3"}, // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 3"},  // above U+10FFFF
      {"{\"k\xFE\":1}", "invalid UTF-8 in string at line 1 column 4"},    // in a key
      {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

// Depth 127 is accepted, and the 128th opening fails at its own column whatever follows. So the
// reader neither reads on nor reports an unclosed rest as an EOF.
TEST(Parse, LimitsNestingWithoutRecursion) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(parse(nested(127, '[', ']')).ok());
  EXPECT_EQ(error_of(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of(nested(100000, '[', ']')), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100000, '}');
  // Each object level is the five characters {"a":, so the 128th brace sits at column 5 × 127 + 1
  // = 636.
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");

  // With the limit lifted, 100,000 levels are read, written and destroyed without native
  // recursion.
  const std::string deep = nested(100000, '[', ']');
  // Lifting max_depth lets all 100,000 levels through, and the compact writer gives back the exact
  // input.
  auto value = parse(deep, ParseOptions{.max_depth = 200000});
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(write_compact(value.value()), deep);
  auto object_value = parse(objects, ParseOptions{.max_depth = 200000});
  ASSERT_TRUE(object_value.ok());
  // The spaced writer adds exactly one character per level to this one-member-per-level text,
  // 100,000 in all.
  EXPECT_EQ(write_spaced(object_value.value()).size(), objects.size() + 100000);
}

TEST(Parse, EveryTruncationFails) {
  const std::string text =
      R"({"messages":[{"role":"user","content":[{"type":"text","text":"a\"b\u00e9\ud83d\ude00"}]}],)"
      R"("n":[-1.5e-3,0,18446744073709551615,true,false,null],"s":"caf)"
      "\xC3\xA9\"}";
  ASSERT_TRUE(parse(text).ok());
  // The text is one object, so no proper prefix, the empty one included, is a complete value.
  // Every cut, whether inside an escape, a multi-byte character, a number or a literal, must fail
  // with a non-empty message.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    auto value = parse(std::string_view(text).substr(0, cut));
    EXPECT_FALSE(value.ok()) << cut;
    if (!value.ok()) {
      EXPECT_FALSE(value.error().message.empty()) << cut;
    }
  }
}

TEST(Parse, DuplicateKeysReplaceInPlaceInLargeObjects) {
  // Past the linear scan, duplicates are found through the hash index.
  std::string text = "{";
  // Keys k0 to k99 fill the object, then k3 and k99 repeat and one new key follows. The object
  // ends with 101 members, and the repeats are replaced in their first positions.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"x\",\"k99\":\"y\",\"new\":0}";
  auto value = parse(text);
  ASSERT_TRUE(value.ok());
  const auto& members = value.value().get_ref<const Value::object_t&>();
  ASSERT_EQ(members.size(), 101u);
  EXPECT_EQ(members.begin()->first, "k0");
  EXPECT_EQ((members.begin() + 3)->first, "k3");
  EXPECT_EQ((members.begin() + 3)->second, "x");
  EXPECT_EQ((members.begin() + 99)->second, "y");
  EXPECT_EQ((members.begin() + 100)->first, "new");
}

TEST(Parse, ReadsAFiftyMegabyteDocument) {
  std::string text = "[";
  const std::string item =
      R"({"id":"doc-0000","title":"A title with \"quotes\" and caf\u00e9","score":0.125,"n":12345,)"
      R"("tags":["a","b","c"],"body":"Lorem ipsum dolor sit amet, consectetur adipiscing elit."},)";
  while (text.size() < 50'000'000) text += item;
  // The last item's trailing comma becomes the closing bracket.
  text.back() = ']';
  auto value = parse(text);
  ASSERT_TRUE(value.ok()) << value.error().to_string();
  // The text is "[" followed by whole items, so the count is (size − 1) / item size. Element 7's
  // title comes back with its escapes decoded.
  EXPECT_EQ(value.value().size(), (text.size() - 1) / item.size());
  EXPECT_EQ(value.value()[7]["title"], "A title with \"quotes\" and caf\xC3\xA9");
}

}  // namespace
}  // namespace lumira::json
