// Flat ruvo tool calls: the text operations, the arguments and parameter texts of whole calls fed
// in every split, the exact pieces of the streaming edge cases, and very large writes.
#include "parsing/ruvo_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/filter.h"
#include "action_driver.h"  // describe
#include "ruvo_test_support.h"

namespace lumira::parsing {
namespace {

using testing::all_splits;
using testing::CallCase;
using testing::argument_pieces;
using testing::flat_options;
using testing::RuvoDriver;

// extract_attr returns the text between the quotes after attr=" exactly as written, with no entity
// decoding. An empty value gives an empty string. A missing attribute, an unclosed quote or spaces
// around '=' give nullopt. When a name appears twice, the first one wins.
TEST(RuvoText, ExtractAttr) {
  struct Row {
    std::string_view tag, attr;
    std::optional<std::string_view> expected;
  };
  const Row rows[] = {
      {R"(id="1" name="get_weather")", "id", "1"},
      {R"(id="1" name="get_weather")", "name", "get_weather"},
      {R"(id="1")", "name", std::nullopt},
      {R"(name="")", "name", ""},
      {R"(name="open)", "name", std::nullopt},
      {R"(name = "spaced")", "name", std::nullopt},
      // Plain substring search: an attribute ending in the name sought is found when first.
      {R"(xid="9" id="1")", "id", "9"},
      {R"(name="a&amp;b")", "name", "a&amp;b"},
      {R"(name="a" name="b")", "name", "a"},
  };
  // Both the tag and the attribute sought are printed, so a failing row can be told apart from the
  // other rows that share its tag.
  for (const Row& row : rows) EXPECT_EQ(extract_attr(row.tag, row.attr), row.expected) << row.tag << " / " << row.attr;
}

// Only &lt;, &gt;, &quot;, &apos; and &amp; are decoded, case-sensitively and in one pass:
// "&amp;lt;" becomes "&lt;" and is not decoded again. Numeric and other named references stay as
// they are, and an '&' that starts no complete entity is copied unchanged.
TEST(RuvoText, DecodeXmlEntities) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"a &lt; b &gt; c", "a < b > c"},
      {"&quot;q&quot; &apos;s&apos;", "\"q\" 's'"},
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"&#60; &nbsp; &LT;", "&#60; &nbsp; &LT;"},
      {"& &am &amp", "& &am &amp"},
      {"&&lt;&", "&<&"},
      {"", ""},
  };
  for (const auto& [in, expected] : rows) EXPECT_EQ(decode_xml_entities(in), expected) << in;
}

// A trailing '&' whose rest is a proper prefix of a known entity is kept back, so it can be
// decoded once the next write completes it. For example, "abc &am" gives "abc " to process and
// holds 3 bytes. "x&amx" and "a & b" hold nothing because no entity can grow from them, and a
// closing body holds nothing because no more text will come.
TEST(RuvoText, SplitXmlEntityHoldback) {
  struct Row {
    std::string_view body;
    bool closing;
    std::string_view process;
    std::size_t held;
  };
  const Row rows[] = {
      {"abc &am", false, "abc ", 3},     {"abc &", false, "abc ", 1},      {"x&quot", false, "x", 5},
      {"x&apos", false, "x", 5},         {"x&amp;", false, "x&amp;", 0},   {"x&amx", false, "x&amx", 0},
      {"&l", false, "", 2},              {"a &lt; b &g", false, "a &lt; b ", 2},
      {"abc &am", true, "abc &am", 0},   {"", false, "", 0},               {"a & b", false, "a & b", 0},
  };
  for (const Row& row : rows) {
    // held counts bytes from the end of the body, so in every row the process text plus the held
    // bytes rebuild the input; "x&quot" is 1 + 5.
    const EntityHoldback split = split_xml_entity_holdback(row.body, row.closing);
    EXPECT_EQ(split.process, row.process) << row.body;
    EXPECT_EQ(split.held, row.held) << row.body;
  }
}

// Quote, backslash and the five short control escapes get their two-character forms, and other
// bytes below 0x20 become a backslash-u escape with four lowercase hex digits. '/', DEL and UTF-8
// multibyte sequences are copied unchanged.
TEST(RuvoText, JsonEscapeStringContent) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string_view("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"/ \x7f caf\xc3\xa9 \xe2\x82\xac", "/ \x7f caf\xc3\xa9 \xe2\x82\xac"},
  };
  for (const auto& [in, expected] : rows) EXPECT_EQ(json_escape_string_content(in), expected) << in;
}

// Whole calls: the joined arguments (processed parameters off) and the parameters (on), the same
// for every way of cutting the text into writes.

const std::string kOpen = R"(<ruvo:tool_call id="c1" name="f">)";
const std::string kClose = "</ruvo:tool_call>";

// call places parameter mark-up between the fixed open tag (id c1, name f) and the call close;
// call("") is a call with no parameters.
std::string call(const std::string& params) { return kOpen + params + kClose; }

// Each case gives a name, the full text, the arguments expected for each call in order, and the
// parameter names and value texts expected for each call. The trailing true appears only in the
// case whose bodies come out decoded. The table shows that only string="false" spelled exactly
// makes a raw JSON body, that the name attribute is always decoded and then JSON-escaped, and that
// string bodies keep their white space.
std::vector<CallCase> flat_cases() {
  return {
      {"NoParams", call(""), {"{}"}, {{}}},
      {"OneString", call(R"(<ruvo:tool_param name="q">a b</ruvo:tool_param>)"), {R"({"q": "a b"})"},
       {{{"q", R"("a b")"}}}},
      {"StringThenRaw",
       call(R"(<ruvo:tool_param name="q">a b</ruvo:tool_param><ruvo:tool_param name="n" string="false">5</ruvo:tool_param>)"),
       {R"({"q": "a b", "n": 5})"},
       {{{"q", R"("a b")"}, {"n", "5"}}}},
      // An empty raw-JSON body is written as null so the arguments stay JSON.
      {"EmptyRawIsNull", call(R"(<ruvo:tool_param name="n" string="false"></ruvo:tool_param>)"), {R"({"n": null})"},
       {{{"n", "null"}}}},
      {"EmptyString", call(R"(<ruvo:tool_param name="q"></ruvo:tool_param>)"), {R"({"q": ""})"}, {{{"q", R"("")"}}}},
      {"OnlyExactFalseIsRaw",
       call(R"(<ruvo:tool_param name="a" string="False">1</ruvo:tool_param><ruvo:tool_param name="b" string="true">2</ruvo:tool_param><ruvo:tool_param name="c" string="false">[1, {"x": null}]</ruvo:tool_param>)"),
       {R"({"a": "1", "b": "2", "c": [1, {"x": null}]})"},
       {{{"a", R"("1")"}, {"b", R"("2")"}, {"c", R"([1, {"x": null}])"}}}},
      {"EscapedBodyKeepsWhitespace",
       call("\n  <ruvo:tool_param name=\"code\">  say \"hi\"\\\n\tend  </ruvo:tool_param>\n"),
       {R"({"code": "  say \"hi\"\\\n\tend  "})"},
       {{{"code", R"("  say \"hi\"\\\n\tend  ")"}}}},
      {"AttributesAlwaysDecoded",
       call(R"(<ruvo:tool_param name="a&amp;b">x &lt; y</ruvo:tool_param>)"),
       {R"({"a&b": "x &lt; y"})"},
       {{{"a&b", R"("x &lt; y")"}}}},
      {"BodyDecodedWithFlag",
       call(R"(<ruvo:tool_param name="a&amp;b">x &lt; y &amp;amp; &#38;</ruvo:tool_param><ruvo:tool_param name="j" string="false">{&quot;k&quot;: 1}</ruvo:tool_param>)"),
       {R"({"a&b": "x < y &amp; &#38;", "j": {"k": 1}})"},
       {{{"a&b", R"("x < y &amp; &#38;")"}, {"j", R"({"k": 1})"}}},
       true},
      {"NameWithQuoteIsEscaped", call(R"(<ruvo:tool_param name="say &quot;x&quot;">v</ruvo:tool_param>)"),
       {R"({"say \"x\"": "v"})"}, {{{"say \"x\"", R"("v")"}}}},
      {"TwoCalls",
       call(R"(<ruvo:tool_param name="q">1</ruvo:tool_param>)") + "\n" + call(""),
       {R"({"q": "1"})", "{}"},
       {{{"q", R"("1")"}}, {}}},
      // Text between a call's elements and tags a state does not expect are skipped.
      {"StrayTextSkipped",
       "junk " + call(R"(noise <ruvo:tool_call id="x" name="y"> <ruvo:tool_param name="q">v</ruvo:tool_param> more)"),
       {R"({"q": "v"})"},
       {{{"q", R"("v")"}}}},
      // A close tag inside a body belongs to the body.
      {"CallCloseInsideBody", call(R"(<ruvo:tool_param name="q">a</ruvo:tool_call>b</ruvo:tool_param>)"),
       {R"({"q": "a</ruvo:tool_call>b"})"}, {{{"q", R"("a</ruvo:tool_call>b")"}}}},
      {"Unicode", call("<ruvo:tool_param name=\"城市\">Zürich \xe2\x82\xac</ruvo:tool_param>"),
       {"{\"城市\": \"Zürich \xe2\x82\xac\"}"}, {{{"城市", "\"Zürich \xe2\x82\xac\""}}}},
  };
}

// The suite is parameterised over flat_cases, so each table row runs as its own test.
class FlatCalls : public ::testing::TestWithParam<CallCase> {};

// expect_calls_in_every_split receives the flat options together with one row, which carries both
// the text and the expected calls.
TEST_P(FlatCalls, ArgumentsAndParamsInEverySplit) { testing::expect_calls_in_every_split(flat_options(), GetParam()); }

// The row name becomes the test name, so names must stay unique and made only of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, FlatCalls, ::testing::ValuesIn(flat_cases()),
                         [](const auto& info) { return info.param.name; });

// An opening call tag releases two outputs for the same index: the first carries only the id and
// the second only the name.
TEST(FlatRuvo, CallTagReleasesIdThenName) {
  RuvoDriver driver(flat_options());
  // This first complete call takes index 0, so the call under test gets index 1.
  driver.write(R"(<ruvo:tool_call id="c1" name="x">)");  // index 0
  driver.write(kClose);
  const auto out = driver.write(R"(<ruvo:tool_call id="1" name="get_weather">)");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].tool_call->id, "1");
  EXPECT_EQ(out[0].tool_call->name, "");
  EXPECT_EQ(out[1].tool_call->name, "get_weather");
  EXPECT_EQ(out[1].tool_call->id, "");
  EXPECT_EQ(out[0].tool_call->index, 1u);
  EXPECT_EQ(out[1].tool_call->index, 1u);
}

// Body text is released as soon as it arrives; only a tail that may be the start of the parameter
// close tag is held. "ld</ruvo:tool_p" releases "ld" and holds the rest, and completing the tag
// releases only the closing quote of the JSON string.
TEST(FlatRuvo, BodyStreamsAndHoldsOnlyTheCloseTagStart) {
  RuvoDriver driver(flat_options());
  driver.write(kOpen + R"(<ruvo:tool_param name="q">)");
  EXPECT_EQ(argument_pieces(driver.write("Hello wor")), std::vector<std::string>{"Hello wor"});
  EXPECT_EQ(argument_pieces(driver.write("ld</ruvo:tool_p")), std::vector<std::string>{"ld"});
  EXPECT_EQ(driver.held(), "</ruvo:tool_p");
  EXPECT_EQ(argument_pieces(driver.write("aram>")), std::vector<std::string>{"\""});
  EXPECT_EQ(driver.held(), "");
}

// With decoding on, "&am" is held because it may still become "&amp;", and the next write
// completes it so "&" is released with the text after it. With decoding off, the same bytes pass
// straight through and nothing is held.
TEST(FlatRuvo, EntityHeldOnlyWhenDecoding) {
  const std::string open = kOpen + R"(<ruvo:tool_param name="q">)";
  RuvoDriver decoding(flat_options().with_ruvo_decode_xml_text(true));
  decoding.write(open);
  EXPECT_EQ(argument_pieces(decoding.write("a &am")), std::vector<std::string>{"a "});
  EXPECT_EQ(argument_pieces(decoding.write("p; x")), std::vector<std::string>{"& x"});

  RuvoDriver raw(flat_options());
  raw.write(open);
  EXPECT_EQ(argument_pieces(raw.write("a &am")), std::vector<std::string>{"a &am"});
  EXPECT_EQ(argument_pieces(raw.write("p; x")), std::vector<std::string>{"p; x"});
}

// Both forms, between calls: text is passed over at once (white space of any kind included), only
// a possible call tag is held until it completes, and a call tag needs the space after its name.
TEST(RuvoBothForms, TextBetweenCallsIsPassedOverATagStartHeld) {
  // A Step is one write and what must follow it: the text still held, and the outputs released,
  // written as describe lines such as "0 id 7".
  struct Step {
    std::string piece;
    std::string held;  // after the piece
    std::vector<std::string> released;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // A bare "<ruvo:tool_call>" with no space after the element name is not taken as a call tag. It
  // releases nothing, holds nothing, and leaves index 0 to the call after it.
  const Row rows[] = {
      {"white space", {{"\n \xc2\xa0", "", {}}, {"\n\t\xe2\x80\xa8 ", "", {}}}},
      {"text before a call",
       {{"note <ruvo:tool_ca", "<ruvo:tool_ca", {}},
        {"ll id=", "<ruvo:tool_call id=", {}},
        {R"("7" name="g">)", "", {"0 id 7", "0 name g"}}}},
      {"white space then a call", {{" \n", "", {}}, {R"(<ruvo:tool_call id="1" name="f">)", "", {"0 id 1", "0 name f"}}}},
      {"call tag without a space", {{"<ruvo:tool_call>", "", {}}, {R"(<ruvo:tool_call id="1" name="f">)", "", {"0 id 1", "0 name f"}}}},
  };
  // The same rows must hold for both the flat and the nested form, each run on a fresh driver.
  for (const auto& [form, options] : {std::pair{"flat", flat_options()}, std::pair{"nested", testing::nested_options()}}) {
    for (const Row& row : rows) {
      RuvoDriver driver(options);
      for (const Step& step : row.steps) {
        EXPECT_EQ(testing::describe(driver.write(step.piece)), step.released) << form << ": " << row.name;
        EXPECT_EQ(driver.held(), step.held) << form << ": " << row.name;
      }
    }
  }
}

// The first '>' ends the tag, so the name attribute is left as an unclosed quote and reads as
// absent, giving the empty key. The rest of the tag, b">v, becomes string body text, and its quote
// is JSON-escaped.
TEST(FlatRuvo, GreaterThanInsideAttributeEndsTheTag) {
  RuvoDriver driver(flat_options());
  const auto result = driver.feed({call(R"(<ruvo:tool_param name="a>b">v</ruvo:tool_param>)")});
  ASSERT_EQ(result.tool_calls.size(), 1u);
  // The name reads as absent; the rest of the tag becomes body text.
  EXPECT_EQ(result.tool_calls[0].arguments, R"({"": "b\">v"})");
}

// With stream_tool_actions off, the calls are still consumed, so nothing is held, but no tool call
// is released.
TEST(FlatRuvo, SilentWithoutStreamToolActions) {
  FilterOptions options = flat_options();
  options.stream_tool_actions = false;
  RuvoDriver driver(options);
  const auto result = driver.feed({call(R"(<ruvo:tool_param name="q">v</ruvo:tool_param>)") + call("")});
  EXPECT_TRUE(result.tool_calls.empty());
  EXPECT_EQ(driver.held(), "");
}

// end_tool_block leaves the parser inside the open parameter. The next write's "c" continues the
// string, the parameter close releases the closing quote, the call close releases the closing
// brace, and the next call then gets index 1.
TEST(FlatRuvo, StateSurvivesAcrossSegments) {
  // A block cut off inside a parameter continues there in the next segment.
  RuvoDriver driver(flat_options());
  driver.write(kOpen + R"(<ruvo:tool_param name="q">ab)");
  driver.filter.end_tool_block();  // what a mode switch does
  const auto out = driver.write("c</ruvo:tool_param></ruvo:tool_call>");
  EXPECT_EQ(argument_pieces(out), (std::vector<std::string>{"c\"", "}"}));
  EXPECT_EQ(driver.write(kOpen)[0].tool_call->index, 1u);
}

TEST(FlatRuvo, MillionTagsInOneWrite) {
  // The continuation is a loop: a recursive parser would exhaust the stack here, a quadratic one
  // would not finish.
  std::string text;
  const std::string one = R"(<ruvo:tool_call id="i" name="f"><ruvo:tool_param name="p">x</ruvo:tool_param></ruvo:tool_call>)";
  // 250000 calls of four tags each make one million tags in a single write.
  const std::size_t calls = 250000;  // four tags each
  // Reserving the full size up front keeps building the text linear.
  text.reserve(one.size() * calls);
  for (std::size_t i = 0; i < calls; ++i) text += one;
  FilterOptions options = flat_options();
  options.stream_tool_actions = false;
  // parse_ruvo_actions is called on the filter directly, with the whole text as one piece.
  FilterImpl filter = new_filter(options);
  std::vector<FilterOutput> out;
  filter.parse_ruvo_actions(text, out);
  EXPECT_EQ(filter.held_text(), "");
  // Streaming is off, so the parse must leave nothing held and release nothing.
  EXPECT_TRUE(out.empty());

  // Many parameters in one call, and calls without parameters, with outputs on.
  std::string many = kOpen;
  // One call with 20000 raw parameters takes index 0, and the 20000 empty calls after it take
  // indexes 1 to 20000, so the last output carries 20000.
  for (int i = 0; i < 20000; ++i) many += R"(<ruvo:tool_param name="p" string="false">1</ruvo:tool_param>)";
  many += kClose;
  for (int i = 0; i < 20000; ++i) many += call("");
  FilterImpl streaming = new_filter(flat_options());
  streaming.parse_ruvo_actions(many, out);
  EXPECT_EQ(streaming.held_text(), "");
  EXPECT_EQ(out.back().tool_call->index, 20000u);
}

}  // namespace
}  // namespace lumira::parsing
