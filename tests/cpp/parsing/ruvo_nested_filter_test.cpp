// Nested ruvo tool calls: the arguments and parameter texts of whole calls fed in every split, the
// close-tag search, the exact pieces of the streaming edge cases, deep nesting and large writes.
#include "parsing/ruvo_nested_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/filter.h"
#include "ruvo_test_support.h"

namespace lumira::parsing {
namespace {

using testing::all_splits;
using testing::CallCase;
using testing::argument_pieces;
using testing::nested_options;
using testing::RuvoDriver;

const std::string kOpen = R"(<ruvo:tool_call id="c1" name="f">)";
const std::string kClose = "</ruvo:tool_call>";

// call places value mark-up between the fixed open tag (id c1, name f) and the call close;
// call("") is a call with no values.
std::string call(const std::string& values) { return kOpen + values + kClose; }

// value always puts a space after the element name, so value("", body) gives "<ruvo:value >", a
// tag with neither name nor type.
std::string value(const std::string& attrs, const std::string& body) {
  return "<ruvo:value " + attrs + ">" + body + "</ruvo:value>";
}


// A value with no type, or with an unknown type (matched case-sensitively, so "DICT" counts as
// unknown), gives a JSON string. Type json is copied as raw JSON, with an empty body written as
// null. Dict and list nest further values: a list drops its elements' names, and a dict without a
// name uses the empty key. White space between container children is dropped, while a leaf body
// keeps its own. The trailing true appears only in the case whose entities come out decoded.
std::vector<CallCase> nested_cases() {
  return {
      {"NoValues", call(""), {"{}"}, {{}}},
      {"OneString", call(value(R"(name="q")", "a b")), {R"({"q": "a b"})"}, {{{"q", R"("a b")"}}}},
      {"StringThenJson", call(value(R"(name="q")", "a b") + value(R"(name="n" type="json")", "5")),
       {R"({"q": "a b", "n": 5})"}, {{{"q", R"("a b")"}, {"n", "5"}}}},
      {"Dict", call(value(R"(name="d" type="dict")", value(R"(name="k")", "v"))), {R"({"d": {"k": "v"}})"},
       {{{"d", R"({"k": "v"})"}}}},
      {"List", call(value(R"(name="l" type="list")", value(R"(type="json")", "1") + value("", "x"))),
       {R"({"l": [1, "x"]})"}, {{{"l", R"([1, "x"])"}}}},
      // List elements ignore their names.
      {"ListIgnoresNames",
       call(value(R"(name="l" type="list")", value(R"(name="a" type="json")", "1") + value(R"(name="b")", "x"))),
       {R"({"l": [1, "x"]})"}, {{{"l", R"([1, "x"])"}}}},
      {"EmptyJsonIsNull", call(value(R"(name="n" type="json")", "")), {R"({"n": null})"}, {{{"n", "null"}}}},
      {"EmptyDictAndList", call(value(R"(name="d" type="dict")", "") + value(R"(name="l" type="list")", "")),
       {R"({"d": {}, "l": []})"}, {{{"d", "{}"}, {"l", "[]"}}}},
      {"UnknownTypesAreStrings",
       call(value(R"(name="a" type="DICT")", "1") + value(R"(name="b" type="string")", "2") +
            value(R"(name="c" type="raw")", "3") + value(R"(name="d")", "4")),
       {R"({"a": "1", "b": "2", "c": "3", "d": "4"})"},
       {{{"a", R"("1")"}, {"b", R"("2")"}, {"c", R"("3")"}, {"d", R"("4")"}}}},
      {"DictWithoutName", call(value(R"(type="dict")", value(R"(name="k" type="json")", "true"))),
       {R"({"": {"k": true}})"}, {{{"", R"({"k": true})"}}}},
      {"DeepMix",
       call("\n  " + value(R"(name="filters" type="list")",
                           "\n    " + value(R"(type="dict")",
                                            "\n      " + value(R"(name="field")", "price") + "\n      " +
                                                value(R"(name="range" type="list")",
                                                      value(R"(type="json")", "1.5") + value(R"(type="json")", "null")) +
                                                "\n    ") +
                               "\n    " + value(R"(type="dict")", "") + "\n  ") +
            "\n  " + value(R"(name="flag" type="json")", "false") + "\n"),
       {R"({"filters": [{"field": "price", "range": [1.5, null]}, {}], "flag": false})"},
       {{{"filters", R"([{"field": "price", "range": [1.5, null]}, {}])"}, {"flag", "false"}}}},
      {"BodyWhitespaceKept", call(value(R"(name="s")", "  two\n lines \t")), {R"({"s": "  two\n lines \t"})"},
       {{{"s", R"("  two\n lines \t")"}}}},
      {"SpecialCharactersEscaped", call(value(R"(name="s")", "say \"hi\" \\ \x01")),
       {R"({"s": "say \"hi\" \\ \u0001"})"}, {{{"s", R"("say \"hi\" \\ \u0001")"}}}},
      {"EntitiesKeptWithoutDecoding", call(value(R"(name="a&amp;b")", "a &lt; b")), {R"({"a&b": "a &lt; b"})"},
       {{{"a&b", R"("a &lt; b")"}}}},
      {"EntitiesDecoded",
       call(value(R"(name="a&amp;b")", "a &lt; b &amp;gt;") + value(R"(name="j" type="json")", "{&quot;k&quot;: 1}")),
       {R"({"a&b": "a < b &gt;", "j": {"k": 1}})"}, {{{"a&b", R"("a < b &gt;")"}, {"j", R"({"k": 1})"}}}, true},
      // Inside a leaf every tag but its close is body text.
      {"TagsInsideLeafAreText", call(value(R"(name="s")", R"(<ruvo:value name="x">)")),
       {R"({"s": "<ruvo:value name=\"x\">"})"}, {{{"s", R"("<ruvo:value name=\"x\">")"}}}},
      {"SpacedTags",
       "<ruvo:tool_call\n id=\"c1\" name=\"f\">< ruvo:value name=\"q\" >v</ ruvo:value\t>\xe2\x80\x83</ ruvo:tool_call >",
       {R"({"q": "v"})"}, {{{"q", R"("v")"}}}},
      {"TwoCalls", call(value(R"(name="q")", "1")) + "\n" + call(""), {R"({"q": "1"})", "{}"}, {{{"q", R"("1")"}}, {}}},
  };
}

// The suite is parameterised over nested_cases, so each table row runs as its own test.
class NestedCalls : public ::testing::TestWithParam<CallCase> {};

// This is the same check as for flat calls, run with the nested options.
TEST_P(NestedCalls, ArgumentsAndParamsInEverySplit) { testing::expect_calls_in_every_split(nested_options(), GetParam()); }

// The row name becomes the test name, so names must stay unique and made only of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, NestedCalls, ::testing::ValuesIn(nested_cases()),
                         [](const auto& info) { return info.param.name; });

// find_leaf_value_close allows white space, Unicode included, after "</" and before ">". Found
// gives the whole tag as [start, end), so "abc</ruvo:value>def" gives 3 and 16. Partial gives the
// start of a tail that may still become the tag, with end at the text's length. Nothing means
// there is neither a close nor a tail to hold.
TEST(NestedRuvo, FindLeafValueClose) {
  using Kind = LeafValueClose::Kind;
  struct Row {
    std::string_view text;
    Kind kind;
    std::size_t start, end;
  };
  // A broken tag start before a real close is skipped: "</ruvo:val</ruvo:value>" finds the close
  // at 10. A call close, another element, or a '<' followed by other text gives Nothing.
  const Row rows[] = {
      {"abc</ruvo:value>def", Kind::Found, 3, 16},
      {"a</ \n ruvo:value  >", Kind::Found, 1, 19},
      {"a</ruvo:value", Kind::Partial, 1, 13},
      {"a</ruvo:val", Kind::Partial, 1, 11},
      {"a<", Kind::Partial, 1, 2},
      {"a</", Kind::Partial, 1, 3},
      {"a</ \t", Kind::Partial, 1, 5},
      {"a</ruvo:value \n", Kind::Partial, 1, 15},
      {"a</\xc2\xa0ruvo:v", Kind::Partial, 1, 11},  // the pattern's \s is Unicode, so the hold is too
      {"a</ruvo:valuex", Kind::Nothing, 0, 0},
      {"a</ruvo:value x", Kind::Nothing, 0, 0},
      {"a<b", Kind::Nothing, 0, 0},
      {"</ruvo:tool_call>", Kind::Nothing, 0, 0},
      {"x < y", Kind::Nothing, 0, 0},
      {"plain", Kind::Nothing, 0, 0},
      {"</ruvo:val</ruvo:value>", Kind::Found, 10, 23},
  };
  for (const Row& row : rows) {
    const LeafValueClose close = find_leaf_value_close(row.text);
    EXPECT_EQ(close.kind, row.kind) << row.text;
    // start is checked only when something was found or is held, and end only for a whole tag.
    if (row.kind != Kind::Nothing) {
      EXPECT_EQ(close.start, row.start) << row.text;
    }
    if (row.kind == Kind::Found) {
      EXPECT_EQ(close.end, row.end) << row.text;
    }
  }
}

// Opening a string value releases the object brace, the key and the opening quote at once. Body
// text then streams, the tail "</ruvo:va" is held, and completing the close releases only the
// closing quote.
TEST(NestedRuvo, LeafBodyStreamsAndHoldsOnlyTheCloseTagStart) {
  RuvoDriver driver(nested_options());
  EXPECT_EQ(argument_pieces(driver.write(kOpen + R"(<ruvo:value name="q">)")), std::vector<std::string>{"{\"q\": \""});
  EXPECT_EQ(argument_pieces(driver.write("Hel")), std::vector<std::string>{"Hel"});
  EXPECT_EQ(argument_pieces(driver.write("lo</ruvo:va")), std::vector<std::string>{"lo"});
  EXPECT_EQ(driver.held(), "</ruvo:va");
  EXPECT_EQ(argument_pieces(driver.write("lue>")), std::vector<std::string>{"\""});
}

// A json body is released as written. Because it is not empty, its close adds no null, and the
// call close releases the object's closing brace.
TEST(NestedRuvo, JsonBodyBeforeItsCloseGivesNoNull) {
  RuvoDriver driver(nested_options());
  driver.write(kOpen + R"(<ruvo:value name="n" type="json">)");
  EXPECT_EQ(argument_pieces(driver.write("42")), std::vector<std::string>{"42"});
  EXPECT_TRUE(argument_pieces(driver.write("</ruvo:value>")).empty());
  EXPECT_EQ(argument_pieces(driver.write(kClose)), std::vector<std::string>{"}"});
}

// Every piece is labelled with the top-level name "d", even the ones that belong to the inner key
// k. The first piece, with an empty value, announces the parameter. The rest are the container
// brace, the inner key with its opening quote, the body with its closing quote, and the closing
// brace.
TEST(NestedRuvo, ProcessedPiecesAreLabelledByTopLevelParameter) {
  RuvoDriver driver(nested_options().with_stream_processed_params());
  driver.write(kOpen);
  const auto out = driver.write(value(R"(name="d" type="dict")", value(R"(name="k")", "v")) + kClose);
  std::vector<FilterToolParameter> pieces;
  for (const auto& output : out) pieces.push_back(*output.tool_call->param);
  EXPECT_EQ(pieces, (std::vector<FilterToolParameter>{{"d", ""}, {"d", "{"}, {"d", "\"k\": \""}, {"d", "v\""}, {"d", "}"}}));
}

TEST(NestedRuvo, MalformedMarkupNeverLeaksAndNeverBreaks) {
  // Each case runs in every split; nothing may be released as text, and the arguments released
  // for every call, complete or cut off, are what the rows say.
  struct Row {
    // arguments holds the text released for each call, in order; an empty list means no call was
    // opened at all.
    std::string markup;
    std::vector<std::string> arguments;
  };
  // The last row never finishes its call tag, so no call comes out.
  const Row rows[] = {
      // ">" inside an attribute ends the tag; the rest of it is body text of a string leaf.
      {call(R"(<ruvo:value name="a>b" type="json">1</ruvo:value>)"), {R"({"": "b\" type=\"json\">1"})"}},
      // A value close at the call level is skipped; a call opening inside a call too.
      {call(R"(</ruvo:value><ruvo:tool_call id="x" name="y">)" + value(R"(name="q")", "v")), {R"({"q": "v"})"}},
      // An unclosed container keeps the parser inside the call: the call close is not looked for.
      {kOpen + R"(<ruvo:value name="d" type="dict">)" + value(R"(name="k")", "v") + kClose, {R"({"d": {"k": "v")"}},
      {kOpen + "<ruvo:value name=\"q\">unclosed", {R"({"q": "unclosed)"}},
      {"<ruvo:tool_call id=\"1\" name=\"f\"", {}},
  };
  for (const Row& row : rows) {
    // Each way of cutting that all_splits offers gets a fresh driver.
    for (const auto& pieces : all_splits(row.markup)) {
      RuvoDriver driver(nested_options());
      const auto result = driver.feed(pieces);
      // Neither answer text nor reasoning text may come out of broken mark-up.
      EXPECT_FALSE(result.content || result.reasoning) << row.markup;
      std::vector<std::string> arguments;
      for (const auto& c : result.tool_calls) arguments.push_back(c.arguments);
      EXPECT_EQ(arguments, row.arguments) << row.markup << " in " << pieces.size() << " pieces";
    }
  }
}

TEST(NestedRuvo, TenThousandNestedDicts) {
  const int depth = 10000;
  std::string text = kOpen;
  // Each level is a dict named d, and a json leaf sits at the bottom.
  for (int i = 0; i < depth; ++i) text += R"(<ruvo:value name="d" type="dict">)";
  text += value(R"(name="leaf" type="json")", "1");
  for (int i = 0; i < depth; ++i) text += "</ruvo:value>";
  text += kClose;
  RuvoDriver driver(nested_options());
  const auto result = driver.feed({text});
  ASSERT_EQ(result.tool_calls.size(), 1u);
  // The expected text opens one "d": { per level and ends with depth + 1 closing braces: one per
  // dict plus one for the arguments object itself.
  std::string expected = R"({"d": {)";
  for (int i = 1; i < depth; ++i) expected += R"("d": {)";
  expected += R"("leaf": 1)" + std::string(depth + 1, '}');
  EXPECT_EQ(result.tool_calls[0].arguments, expected);
  // Every container closed with the call: the next call starts afresh.
  const auto next = driver.feed({call(value(R"(name="z" type="json")", "2"))});
  ASSERT_EQ(next.tool_calls.size(), 1u);
  EXPECT_EQ(next.tool_calls[0].index, 1u);
  EXPECT_EQ(next.tool_calls[0].arguments, R"({"z": 2})");

  // Never closed, fed per character: the stack of containers simply stays open.
  RuvoDriver unclosed(nested_options());
  std::string opens = kOpen;
  // An unnamed list at the top level takes the empty key, and each list below it is written as a
  // bare bracket.
  for (int i = 0; i < depth; ++i) opens += R"(<ruvo:value type="list">)";
  // Writing one character at a time drives the parser through every partial-tag state, ten
  // thousand levels deep.
  const auto open = unclosed.feed(testing::split_chars(opens));
  std::string closes;
  for (int i = 0; i < depth; ++i) closes += "</ruvo:value>";
  const auto closed = unclosed.feed({closes + kClose});
  ASSERT_EQ(open.tool_calls.size(), 1u);
  ASSERT_EQ(closed.tool_calls.size(), 1u);
  // open and closed report the same call, each carrying the arguments released during its own
  // feed, so their texts joined give the whole object.
  EXPECT_EQ(open.tool_calls[0].arguments + closed.tool_calls[0].arguments,
            R"({"": )" + std::string(depth, '[') + std::string(depth, ']') + "}");
}

TEST(NestedRuvo, MillionTagsInOneWrite) {
  // Two tags per element: recursion would exhaust the stack, a quadratic search would not finish.
  std::string text = kOpen + R"(<ruvo:value name="l" type="list">)";
  // 500000 elements of two tags each give one million tags.
  const std::size_t elements = 500000;
  const std::string element = R"(<ruvo:value type="json">1</ruvo:value>)";
  // The extra 64 bytes leave room for the list close and call close appended after the loop.
  text.reserve(text.size() + element.size() * elements + 64);
  for (std::size_t i = 0; i < elements; ++i) text += element;
  text += "</ruvo:value>" + kClose;
  FilterOptions options = nested_options();
  options.stream_tool_actions = false;
  FilterImpl filter = new_filter(options);
  std::vector<FilterOutput> out;
  // The nested parse is called on the filter directly with the whole text; with streaming off it
  // must release nothing and hold nothing.
  filter.parse_ruvo_nested_actions(text, out);
  EXPECT_EQ(filter.held_text(), "");
  EXPECT_TRUE(out.empty());

  // Many calls without values: the close search must not scan to the end of the text each time.
  std::string calls;
  // 50000 empty calls in one write take indexes 0 to 49999, so the last output carries 49999.
  for (int i = 0; i < 50000; ++i) calls += call("");
  FilterImpl streaming = new_filter(nested_options());
  out.clear();
  streaming.parse_ruvo_actions(calls, out);
  EXPECT_EQ(streaming.held_text(), "");
  EXPECT_EQ(out.back().tool_call->index, 49999u);
}

}  // namespace
}  // namespace lumira::parsing
