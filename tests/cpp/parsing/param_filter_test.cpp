// Processed parameters: how each kind of value is cut into pieces, where it ends, and what a
// value split at awkward places releases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/action_driver.h"
#include "parsing/param_filter.h"

namespace lumira::parsing {
namespace {

using testing::ActionDriver;
using testing::describe;
using Lines = std::vector<std::string>;

constexpr const char* kCallStart = R"([{"tool_call_id": "0", "tool_name": "t", "parameters": {)";

struct ValueCase {
  const char* what;
  std::vector<std::string> pieces;  // written after kCallStart
  Lines expected;                   // after the id and name pieces
};

TEST(ParamFilter, ValuePieces) {
  const std::vector<ValueCase> cases = {
      {"a string split after a space keeps the space", {R"("q": "a )", R"(b"}})"},
       {"0 param q", R"(0 param q "a )", R"(0 param q b")"}},
      {"a number followed by a space, then the brace", {R"("q": 5 )", "}}"}, {"0 param q", "0 param q 5"}},
      {"a number split inside", {R"("q": 12)", "3, \"r\": 4}}"},
       {"0 param q", "0 param q 12", "0 param q 3", "0 param r", "0 param r 4"}},
      {"quoted commas and braces do not end a string", {R"("q": "a, b} c"})"}, {"0 param q", R"(0 param q "a, b} c")"}},
      {"escapes stay as written", {R"("q": "say \"hi\" \\ \u00e9"})"}, {"0 param q", R"(0 param q "say \"hi\" \\ \u00e9")"}},
      {"nested arrays and objects", {R"("q": [1, "]", {"a": [2, {}]}], "r": {"s": {"t": "}"}}})"},
       {"0 param q", R"(0 param q [1, "]", {"a": [2, {}]}])", "0 param r", R"(0 param r {"s": {"t": "}"}})"}},
      {"literals and exponents", {R"("a": true, "b": false, "c": null, "d": -1.5e+3})"},
       {"0 param a", "0 param a true", "0 param b", "0 param b false", "0 param c", "0 param c null", "0 param d",
        "0 param d -1.5e+3"}},
      {"leading white space of a value is dropped", {"\"q\":\n \t \"a\"}"}, {"0 param q", R"(0 param q "a")"}},
      {"an empty value releases only the name", {R"("q": , "r": 1})"}, {"0 param q", "0 param r", "0 param r 1"}},
      {"unquoted text split at a space keeps the space", {R"("q": hello )", "world}"},
       {"0 param q", "0 param q hello", "0 param q  world"}},
      {"a multi-line object value keeps its inner layout", {"\"q\": {\n  \"a\": 1\n}\n}"},
       {"0 param q", "0 param q {\n  \"a\": 1\n}"}},
      {"a complex value's pieces keep trailing white space", {R"("q": ["a", )", R"("b"]})"},
       {"0 param q", R"(0 param q ["a", )", R"(0 param q "b"])"}},
      {"an empty parameter name", {R"("": 1})"}, {"0 param  1"}},
  };
  for (const ValueCase& c : cases) {
    ActionDriver driver({.processed = true});
    driver.write(kCallStart);
    for (const std::string& piece : c.pieces) driver.write(piece);
    Lines expected = {"0 id 0", "0 name t"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(describe(driver.out), expected) << c.what;
    // The call is complete: the next one is numbered 1.
    driver.write(R"(, {"tool_call_id": "n")");
    EXPECT_EQ(describe(driver.out).back(), "1 id n") << c.what;
  }
}

// White space before a value is no part of it: it is passed over, nothing released.
TEST(ParamFilter, WhiteSpaceOnlyFirstPieceIsPassedOver) {
  ActionDriver driver({.processed = true});
  driver.write(std::string(kCallStart) + R"("q":)");
  const std::size_t released = driver.out.size();
  driver.write(" \n\u3000");
  EXPECT_EQ(driver.out.size(), released);
  EXPECT_EQ(driver.held(), "");
  driver.write(R"("v"})");
  EXPECT_EQ(describe(driver.out).back(), R"(0 param q "v")");
}

// The end of a value is the first non-white character after it: "}" ends the call, anything else
// goes on to the next parameter.
TEST(ParamFilter, EndStepPassesWhiteSpaceOverAndConsumesOneCharacter) {
  ActionDriver driver({.processed = true});
  driver.write(std::string(kCallStart) + R"("q": "a")");
  const std::size_t released = driver.out.size();
  driver.write(" \t");
  EXPECT_EQ(driver.held(), "");
  // A non-white character other than "}" (here a two-byte one) goes on to the next parameter.
  driver.write(" \xC3\xA9 \"next\": 2}");
  const Lines lines = describe(driver.out);
  EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(released), lines.end()),
            (Lines{"0 param next", "0 param next 2"}));
}

TEST(ParamFilter, FindValidJsonValueIsIncremental) {
  json::ValueScanner buffer;
  EXPECT_EQ(param_filter::find_valid_json_value(buffer, ""), std::nullopt);
  EXPECT_EQ(param_filter::find_valid_json_value(buffer, R"({"a": "})"), std::nullopt);
  EXPECT_EQ(param_filter::find_valid_json_value(buffer, R"(\"", "b": [)"), std::nullopt);
  EXPECT_EQ(param_filter::find_valid_json_value(buffer, R"(]}, "c": 1})"), 2u);
}

}  // namespace
}  // namespace lumira::parsing
