// The JSON texts of prompts: spacing, string-content escaping and RawJsonString.
#include "templating/json_text.h"

#include <gtest/gtest.h>

namespace lumira::templating {
namespace {

TEST(JsonText, AddsSpacesOutsideStrings) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {R"({"a":[1,2],"b":{"c":"x"}})", R"({"a": [1, 2], "b": {"c": "x"}})"},
      {R"({"a":"x,y:z"})", R"({"a": "x,y:z"})"},
      // An escaped quotation mark does not end the string; the real closing one does.
      {R"({"a":"q\",x","b":1})", R"({"a": "q\",x", "b": 1})"},
      // A string ending in an escaped backslash ends at the next quotation mark.
      {R"(["a\\",1])", R"(["a\\", 1])"},
      {R"(["a\\\",",1])", R"(["a\\\",", 1])"},
      {R"({"a": 1})", R"({"a":  1})"},  // not idempotent: an existing space stays
      {"", ""},
      {"x,y", "x, y"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_spaces_to_json_encoding(c.text), c.expected) << c.text;
}

TEST(JsonText, EscapesStringContent) {
  EXPECT_EQ(json_escape_string("say \"hi\"\n\t\x01"), R"(say \"hi\"\n\t\u0001)");
  EXPECT_EQ(json_escape_string("caf\xC3\xA9 / \\"), "caf\xC3\xA9 / \\\\");
  EXPECT_EQ(json_escape_string(""), "");
  // json::needs_escape agrees with the escape itself, byte by byte.
  for (int c = 0; c < 256; ++c) {
    const std::string text = "name" + std::string(1, static_cast<char>(c)) + "tail of more than sixteen bytes";
    EXPECT_EQ(json::needs_escape(text), json_escape_string(text) != text) << c;
  }
}

TEST(JsonText, RawJsonStringsAreWrittenAsTheirValue) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {R"({"b" : 1.50, "a" : [ 1E2 ]})", R"({"b":1.5,"a":[100.0]})"},
      {R"(  "\u0041\/"  )", R"("A/")"},
      {R"({"x":1,"x":2})", R"({"x":2})"},
      {"", "JSON serialization error: EOF while parsing a value at line 1 column 0"},
      {"{", "JSON serialization error: EOF while parsing an object at line 1 column 1"},
      {"word", "JSON serialization error: expected value at line 1 column 1"},
      {"{} x", "JSON serialization error: trailing characters at line 1 column 4"},
      {"1e999", "JSON serialization error: number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto written = RawJsonString{std::string(c.text)}.write_compact();
    EXPECT_EQ(written.ok() ? written.value() : written.error().fmt(), c.expected) << c.text;
  }
  auto error = RawJsonString{"{"}.to_value().error();
  EXPECT_EQ(error.kind(), LumiraError::Json);
}

}  // namespace
}  // namespace lumira::templating
