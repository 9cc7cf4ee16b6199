// Ruvo tool calls through the whole filter, in the three Vesper 5 output variants: nested values
// with entities kept (vsp5), flat parameters written unescaped (vsp5 + flat) and flat parameters
// written XML-escaped and decoded (vsp5 + flat + decoding). Realistic generations are written
// from the intended calls the way each variant's prompt template writes them; the arguments that
// come out, joined per call, must parse as JSON equal to the intended values, however the
// generation is cut. Malformed mark-up must never reach the answer text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.h"
#include "parsing/filter.h"
#include "stream_harness.h"

namespace lumira::parsing {
namespace {

using Json = json::Value;
using testing::split_at;
using testing::split_chars;
using testing::stream_all_ways;
using testing::stream_pieces;

// These are the three renderings a generation is written in; options_for gives the filter options
// for each, and variant_name gives its label.
enum class Variant { Nested, FlatUnescaped, FlatEscaped };

// An intended call: the id and name as they go into the call tag, and the arguments as a JSON
// object whose members become parameters in order.
struct Call {
  std::string id;
  std::string name;
  Json arguments;
};

// Each search resumes after the inserted text, so a replacement that contains the pattern is not
// scanned again. Replacing "&" with "&amp;" in "a&b" finds '&' at 1, gives "a&amp;b", and searches
// on from 6, which ends the loop.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// '&' is escaped first, so the ampersands of the entities added after it are not escaped a second
// time.
std::string xml_attr(const std::string& value) {
  return replace_all(replace_all(replace_all(replace_all(value, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"), "\"",
                     "&quot;");
}

// Escapes text but keeps special tokens of the form "<|...|>" intact.
std::string xml_text(const std::string& value) {
  // Escaping turns "<|" into "&lt;|" and "|>" into "|&gt;", so the next line turns those two forms
  // back.
  std::string text = replace_all(replace_all(replace_all(value, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
  return replace_all(replace_all(text, "&lt;|", "<|"), "|&gt;", "|>");
}

// Strings are written as type raw with their body unescaped, objects as dict values named by their
// keys, and arrays as list values whose elements have no name. Any other value is written as type
// json with its dump. name is null only for list elements, so their tags carry no name attribute.
std::string nested_value(const std::string* name, const Json& value) {
  std::string open = "<ruvo:value";
  if (name != nullptr) open += " name=\"" + xml_attr(*name) + "\"";
  if (value.is_string()) return open + " type=\"raw\">" + value.get<std::string>() + "</ruvo:value>";
  std::string body;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) body += nested_value(&key, member);
    return open + " type=\"dict\">" + body + "</ruvo:value>";
  }
  if (value.is_array()) {
    for (const auto& element : value) body += nested_value(nullptr, element);
    return open + " type=\"list\">" + body + "</ruvo:value>";
  }
  return open + " type=\"json\">" + value.dump() + "</ruvo:value>";
}

// A string is written with string="true" and its plain text; any other value is written with
// string="false" and its JSON dump. Only the escaped variant XML-escapes the body.
std::string flat_param(const std::string& name, const Json& value, bool escaped) {
  const bool is_string = value.is_string();
  const std::string text = is_string ? value.get<std::string>() : value.dump();
  return "<ruvo:tool_param name=\"" + xml_attr(name) + "\" string=\"" + (is_string ? "true" : "false") + "\">" +
         (escaped ? xml_text(text) : text) + "</ruvo:tool_param>";
}

// The call tag's attributes are always escaped, and each top-level argument becomes one parameter
// or value, in the order items() gives.
std::string render_call(const Call& call, Variant variant) {
  std::string text = "<ruvo:tool_call id=\"" + xml_attr(call.id) + "\" name=\"" + xml_attr(call.name) + "\">";
  for (const auto& [key, value] : call.arguments.items()) {
    text += variant == Variant::Nested ? nested_value(&key, value)
                                       : flat_param(key, value, variant == Variant::FlatEscaped);
  }
  return text + "</ruvo:tool_call>";
}

// Every variant starts from the vsp5 options; the flat variants turn nested XML off, and the
// escaped variant also turns on XML text decoding.
FilterOptions options_for(Variant variant) {
  switch (variant) {
    case Variant::Nested:
      return FilterOptions{}.vsp5();
    case Variant::FlatUnescaped:
      return FilterOptions{}.vsp5().with_ruvo_nested_xml(false);
    case Variant::FlatEscaped:
      return FilterOptions{}.vsp5().with_ruvo_nested_xml(false).with_ruvo_decode_xml_text(true);
  }
  // This is reached only for a value outside the three enumerators.
  return {};
}

std::string variant_name(Variant variant) {
  switch (variant) {
    case Variant::Nested: return "Nested";
    case Variant::FlatUnescaped: return "FlatUnescaped";
    case Variant::FlatEscaped: return "FlatEscaped";
  }
  return "";
}

struct Generation {
  std::string name;
  std::string thinking;  // the reasoning that comes out (trimmed)
  std::vector<Call> calls;
  // The separator is also written after the block open and after every call, so it lies between
  // tags but never inside one.
  std::string separator;  // written between calls
};

std::string render(const Generation& g, Variant variant) {
  // The prompt ends in "<|START_THINKING|>": the generation starts inside the thinking.
  std::string text = g.thinking + "\n<|END_THINKING|><ruvo:tool_calls>" + g.separator;
  // Each call is rendered for the variant and followed by the separator, and the block close ends
  // the text.
  for (const Call& call : g.calls) text += render_call(call, variant) + g.separator;
  return text + "</ruvo:tool_calls>";
}

// There are three generations: one call holding every kind of JSON value, several calls whose
// names, keys and values contain quotes, angle brackets, ampersands, control characters and
// non-ASCII text, and one deeply nested object with a padded string.
std::vector<Generation> generations() {
  return {
      {"OneCallEveryKind",
       "The user wants the forecast. I will call the weather tool.",
       {{"call_0",
         "get_weather",
         Json::parse(R"({"city": "San Francisco, CA", "days": 3, "threshold": -2.5, "metric": true,
                         "hourly": false, "unit": null, "location": {"lat": 37.77, "lon": -122.42, "tags": []},
                         "fields": ["temp", "wind", {"name": "rain", "extra": {}}], "nothing": [], "empty": ""})")}},
       ""},
      {"SeveralCallsSpecialCharacters",
       "Two searches and a file write.\nFirst the search.",
       {{"1", "search", Json::parse(R"({"query": "a < b && c > d \"quoted\" and 'single'", "limit": 10})")},
        {"2", "write_file",
         Json{{"path", "C:\\temp\\notes.txt"},
              {"content", "line one\n\tindented line\r\nunicode: Zürich 東京 😀 \u00a0nbsp\nhtml: <b>bold</b> &amp; &lt;kept&gt;"},
              {"mode", "w"}}},
        {"3", "no_args", Json::object()},
        {"4", "weird&name", Json{{"key \"with\" quotes & <angles>", Json::array({1, "two", nullptr, true})}}}},
       "\n"},
      {"DeeplyNestedObjects",
       "Building a filter.",
       {{"q", "query_db",
         Json::parse(R"({"filter": {"and": [{"field": "price", "op": "<", "value": 100},
                                            {"or": [{"field": "tag", "op": "in", "value": ["a&b", "c<d"]},
                                                    {"not": {"field": "x", "op": "=", "value": null}}]}]},
                         "sort": [["price", "asc"]], "page": {"size": 20, "cursor": "  padded  "}})")}},
       "\n  "},
  };
}

struct StreamCase {
  Generation generation;
  Variant variant;
};

// PrintTo lets the test framework show a case as generation/variant instead of as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.generation.name << "/" << variant_name(c.variant); }

class RuvoStream : public ::testing::TestWithParam<StreamCase> {};

// Without processed parameters, the joined arguments of each call must parse as JSON equal to the
// intended object, and no processed parameters may appear. With them, the arguments stay empty,
// and each top-level key yields one parameter, in order, whose joined value parses to the intended
// value. The order check relies on render_call walking the same items() order.
void expect_calls(const FilterAggregatedResult& result, const Generation& g, bool processed, const std::string& how) {
  EXPECT_FALSE(result.content) << how;
  EXPECT_EQ(result.reasoning.value_or(""), g.thinking) << how;
  ASSERT_EQ(result.tool_calls.size(), g.calls.size()) << how;
  for (std::size_t i = 0; i < g.calls.size(); ++i) {
    const AccumulatedToolCall& call = result.tool_calls[i];
    const Call& intended = g.calls[i];
    EXPECT_EQ(call.index, i) << how;
    EXPECT_EQ(call.id, intended.id) << how;
    EXPECT_EQ(call.name, intended.name) << how;
    if (!processed) {
      ASSERT_TRUE(Json::accept(call.arguments)) << how << ": " << call.arguments;
      EXPECT_EQ(Json::parse(call.arguments), intended.arguments) << how << ": " << call.arguments;
      EXPECT_TRUE(call.processed_params.empty()) << how;
      continue;
    }
    EXPECT_EQ(call.arguments, "") << how;
    ASSERT_EQ(call.processed_params.size(), intended.arguments.size()) << how;
    std::size_t k = 0;
    for (const auto& [key, value] : intended.arguments.items()) {
      const FilterToolParameter& param = call.processed_params[k++];
      EXPECT_EQ(param.name, key) << how;
      ASSERT_TRUE(Json::accept(param.value_delta)) << how << ": " << param.value_delta;
      EXPECT_EQ(Json::parse(param.value_delta), value) << how << ": " << key;
    }
  }
}

// Each case runs both with and without processed parameters. In each mode it goes through every
// streaming cut that stream_all_ways gives, through process_full_text on the whole text, and
// through process_full with one piece per character.
TEST_P(RuvoStream, ArgumentsAreTheIntendedJsonHoweverCut) {
  const auto& [g, variant] = GetParam();
  const std::string text = render(g, variant);
  for (const bool processed : {false, true}) {
    FilterOptions options = options_for(variant);
    if (processed) options.with_stream_processed_params();
    for (const auto& run : stream_all_ways(options, text)) expect_calls(run.result, g, processed, run.name);
    FilterImpl full = new_filter(options);
    expect_calls(full.process_full_text(text), g, processed, "process_full_text");
    const std::vector<std::string> pieces = split_chars(text);
    FilterImpl tokens = new_filter(options);
    expect_calls(tokens.process_full(pieces), g, processed, "process_full");
  }
}

// Three generations times three variants make nine cases.
std::vector<StreamCase> stream_cases() {
  std::vector<StreamCase> cases;
  for (const Generation& g : generations()) {
    for (Variant v : {Variant::Nested, Variant::FlatUnescaped, Variant::FlatEscaped}) cases.push_back({g, v});
  }
  return cases;
}

// The generation name and the variant label joined together make the test name.
INSTANTIATE_TEST_SUITE_P(Generations, RuvoStream, ::testing::ValuesIn(stream_cases()), [](const auto& info) {
  return info.param.generation.name + variant_name(info.param.variant);
});

// Two calls come in the first block and one in a block after the answer. The third call has index
// 2, so the count runs on across blocks, and the answer between them comes out as content.
TEST(RuvoStreamEdges, IndexCountsCallsAcrossBlocks) {
  for (Variant variant : {Variant::Nested, Variant::FlatUnescaped}) {
    const Call a{"a", "f", Json{{"x", 1}}};
    const Call b{"b", "g", Json::object()};
    const std::string text = "plan<|END_THINKING|><ruvo:tool_calls>" + render_call(a, variant) +
                             render_call(b, variant) + "</ruvo:tool_calls><|START_RESPONSE|>Done.<|END_RESPONSE|>" +
                             "<ruvo:tool_calls>" + render_call(a, variant) + "</ruvo:tool_calls>";
    for (const auto& run : stream_all_ways(options_for(variant), text)) {
      EXPECT_EQ(run.result.content.value_or(""), "Done.") << run.name;
      ASSERT_EQ(run.result.tool_calls.size(), 3u) << run.name;
      EXPECT_EQ(run.result.tool_calls[2].index, 2u);
      EXPECT_EQ(run.result.tool_calls[2].id, "a");
      EXPECT_EQ(run.result.tool_calls[2].arguments, R"({"x": 1})") << run.name;
    }
  }
}

// "</ruvo:tool_call" is a prefix of the block close "</ruvo:tool_calls>", so it is held until the
// next character decides which it is. A ">" completes the call close and releases the call with
// "{}". An "s>" closes the block and releases nothing, and a call tag written after the block is
// not parsed.
TEST(RuvoStreamEdges, CallCloseIsHeldUntilTheBlockCloseIsKnown) {
  for (Variant variant : {Variant::Nested, Variant::FlatUnescaped}) {
    const std::string open = "<|END_THINKING|><ruvo:tool_calls><ruvo:tool_call id=\"1\" name=\"f\">";
    FilterImpl call_close = new_filter(options_for(variant));
    call_close.write_text(open);
    // "</ruvo:tool_call" may still become "</ruvo:tool_calls>": nothing yet.
    EXPECT_TRUE(call_close.write_text("</ruvo:tool_call").empty());
    const auto out = call_close.write_text(">");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tool_call->arguments, "{}");

    FilterImpl block_close = new_filter(options_for(variant));
    block_close.write_text(open);
    EXPECT_TRUE(block_close.write_text("</ruvo:tool_call").empty());
    EXPECT_TRUE(block_close.write_text("s>").empty());
    // The block is over: a call after it is not parsed.
    EXPECT_TRUE(block_close.write_text("<ruvo:tool_call id=\"2\" name=\"g\"></ruvo:tool_call>").empty());
  }
}

TEST(RuvoStreamEdges, MalformedMarkupNeverReachesTheAnswer) {
  // Each block is closed by the block token and followed by an answer: in every cut the content is
  // exactly that answer, whatever state the broken block left the parser in.
  const std::string broken[] = {
      R"(<ruvo:tool_call id="1" name="f"><ruvo:value name="a>b" type="json">1</ruvo:value></ruvo:tool_call>)",
      R"(<ruvo:tool_call id="1" name="f"><ruvo:tool_param name="a>b">1</ruvo:tool_param></ruvo:tool_call>)",
      R"(<ruvo:tool_call id="1" name="f"><ruvo:value name="d" type="dict"><ruvo:value name="k">v</ruvo:value>)",
      R"(<ruvo:tool_call id="1" name="f"><ruvo:value name="x" type="mystery">v</ruvo:value></ruvo:tool_call>)",
      R"(<ruvo:tool_call id="1" name="f"><ruvo:tool_param name="q">never closed)",
      R"(<ruvo:tool_call id="1" name="f)",
      R"(text that is not mark-up <ruvo:tool_param name="q">x</ruvo:tool_param> </ruvo:value>)",
      R"(<ruvo:tool_call><ruvo:value><ruvo:tool_param></ruvo:tool_call></ruvo:value>)",
      R"(<ruvo:tool_call id="1" name="f"><ruvo:value name="l" type="list"></ruvo:tool_call>)",
  };
  // Every variant parses every broken block, including mark-up written in the other form.
  for (Variant variant : {Variant::Nested, Variant::FlatUnescaped, Variant::FlatEscaped}) {
    for (const std::string& block : broken) {
      const std::string text = "think<|END_THINKING|><ruvo:tool_calls>" + block +
                               "</ruvo:tool_calls><|START_RESPONSE|>The answer.<|END_RESPONSE|>";
      // Each cut point that char_boundaries gives is used by split_at to divide the text into two
      // writes.
      const auto bounds = testing::char_boundaries(text);
      for (std::size_t cut : bounds) {
        const auto result = stream_pieces(options_for(variant), split_at(text, cut));
        EXPECT_EQ(result.content.value_or(""), "The answer.") << block << " cut at " << cut;
        EXPECT_EQ(result.reasoning.value_or(""), "think") << block << " cut at " << cut;
      }
      // Without the block close and the answer, the same block written one character at a time
      // must release no answer text at all.
      const auto unterminated = stream_pieces(options_for(variant), split_chars("<ruvo:tool_calls>" + block));
      EXPECT_FALSE(unterminated.content) << block;
    }
  }
}

}  // namespace
}  // namespace lumira::parsing
