// Large and hostile requests: many messages, many citations, parameters that are not JSON, large
// tool documents and nesting as deep as the JSON reader allows. Each gives a clear error or the
// correct result (timings live in bench/conversion.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/parse.h"
#include "json/writer.h"
#include "templating/jinja_conversion.h"
#include "templating/messages.h"
#include "templating/util.h"

namespace lumira::templating {
namespace {

using json::Value;

// A message of the given role with one Text content item; the other four message fields are left
// empty.
Message text_message(Role role, std::string text) {
  Message message{role, {}, {}, {}, {}};
  message.content.push_back({ContentType::Text, std::move(text), {}, {}, {}, {}});
  return message;
}

// A Chatbot message with one "search" tool call whose parameters are raw text, only read as JSON
// during conversion, where bad text fails.
Message call_message(std::string id, std::string parameters) {
  Message message{Role::Chatbot, {}, {}, {}, {}};
  message.tool_calls.push_back({std::move(id), "search", std::move(parameters)});
  return message;
}

// A Tool message answering the call with this id, carrying one content item.
Message tool_message(std::string id, Content item) {
  Message message{Role::Tool, {}, {}, std::move(id), {}};
  message.content.push_back(std::move(item));
  return message;
}

// Balanced nesting of the given depth: 3 gives "[[[]]]". It is used to sit at or just past
// json::kMaxParseDepth.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each of the 2500 rounds adds user, call, result and answer, giving 10,000 messages. The last
// round starts at 4 × 2499 = 9996, so 9997 is its call and 9998 its result.
TEST(ConversionBadInput, TenThousandMessages) {
  std::vector<Message> messages;
  for (int k = 0; k < 2500; ++k) {
    const std::string id = "call_" + std::to_string(k);
    messages.push_back(text_message(Role::User, "question " + std::to_string(k)));
    messages.push_back(call_message(id, R"({"q": )" + std::to_string(k) + "}"));
    messages.push_back(tool_message(id, {ContentType::Text, "result", {}, {}, {}, {}}));
    messages.push_back(text_message(Role::Chatbot, "answer"));
  }
  const std::vector<Value> documents = {Value::object()};
  auto converted = messages_to_template(messages, documents, {{"<", "&lt;"}});
  ASSERT_TRUE(converted.ok()) << converted.error().fmt();
  const Value& list = converted.value();
  ASSERT_EQ(list.size(), 10000u);
  // The written call for "call_2499" carries tool_call_id "2500" as a string inside the rendered
  // text, and the result at 9998 refers to it as the number 2500.
  EXPECT_EQ(list[9997]["tool_calls"][0], R"({"tool_call_id": "2500", "tool_name": "search", "parameters": {"q": 2499}})");
  EXPECT_EQ(list[9998]["tool_results"][0]["tool_call_id"], 2500u);

  // The Jinja form has five entries per round, 12,500 in all. Round 2499 starts at 12495: its call
  // is at 12496, then a "tool" entry with the id and a "TOOL" entry.
  auto vars = get_jinja_vars(std::move(converted).value(), {}, documents, {}, false);
  ASSERT_TRUE(vars.ok()) << vars.error().fmt();
  const Value& jinja = vars.value().messages;
  ASSERT_EQ(jinja.size(), 12500u);
  EXPECT_EQ(jinja[12496]["tool_calls"][0]["function"]["arguments"]["q"], 2499);
  EXPECT_EQ(jinja[12497]["role"], "tool");
  EXPECT_EQ(jinja[12497]["tool_call_id"], 2500);
  EXPECT_EQ(jinja[12498]["role"], "TOOL");
}

// Each pair is one uncited and one cited character of widths 1 to 4 bytes. Citation k spans
// characters 2k+1 to 2k+2 with group k % 7 holding index k. So k = 0 writes "a<qv>é</qv: 0:[0]>".
TEST(ConversionBadInput, HundredThousandCitationsOnOneText) {
  // 200,000 characters of mixed widths; citation k covers character 2k + 1.
  constexpr std::size_t kCitations = 100000;
  const std::string units[] = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  std::string text, expected;
  Message message{Role::Chatbot, {}, {}, {}, {}};
  for (std::size_t k = 0; k < kCitations; ++k) {
    const std::string& before = units[k % 4];
    const std::string& cited = units[(k + 1) % 4];
    text += before + cited;
    expected += before + "<qv>" + cited + "</qv: " + std::to_string(k % 7) + ":[" + std::to_string(k) + "]>";
  }
  // Handed over last first, so that the one sort does real work.
  for (std::size_t k = kCitations; k-- > 0;) {
    // Start and end character positions, an empty text, one source, and not thinking.
    message.citations.push_back({2 * k + 1, 2 * k + 2, "", {{k % 7, {k}, {}}}, false});
  }
  message.content.push_back({ContentType::Text, text, {}, {}, {}, {}});
  auto converted = messages_to_template({message}, {}, {});
  ASSERT_TRUE(converted.ok()) << converted.error().fmt();
  const auto& data = converted.value()[0]["content"][0]["data"].get_ref<const std::string&>();
  ASSERT_EQ(data.size(), expected.size());
  // Compared as a boolean so a failure does not print two multi-megabyte strings.
  EXPECT_TRUE(data == expected);
}

// Parameters are read as JSON during conversion, and every failure surfaces as a LumiraError::Json
// carrying the reader's detail with its line and column. 128 nested arrays exceed the reader's
// depth limit at column 128.
TEST(ConversionBadInput, ParametersThatAreNotJson) {
  struct Case {
    std::string parameters, error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"NaN", "expected value at line 1 column 1"},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {nested_arrays(128), "recursion limit exceeded at line 1 column 128"},
  };
  // Each bad text is used as the parameters of a single call.
  for (const auto& c : cases) {
    const auto result = messages_to_template({call_message("x", c.parameters)}, {}, {});
    ASSERT_FALSE(result.ok()) << c.parameters;
    EXPECT_EQ(result.error().kind(), LumiraError::Json) << c.parameters;
    EXPECT_EQ(result.error().detail(), c.error) << c.parameters;
  }
}

TEST(ConversionBadInput, DeepestParametersAndDocumentsConvertOnBothPaths) {
  // The written tool call adds a level around the parameters; the Jinja path still reads it.
  const std::string deep = nested_arrays(json::kMaxParseDepth);
  // The object adds one level around kMaxParseDepth - 1 arrays, keeping the whole document at the
  // limit.
  Content document{ContentType::Document, {}, {}, {}, json::parse("{\"d\": " + nested_arrays(json::kMaxParseDepth - 1) + "}").value(), {}};
  auto converted = messages_to_template({call_message("x", deep), tool_message("x", document)}, {}, {});
  ASSERT_TRUE(converted.ok()) << converted.error().fmt();
  auto vars = get_jinja_vars(std::move(converted).value(), {}, {}, {}, false);
  ASSERT_TRUE(vars.ok()) << vars.error().fmt();
  const Value& messages = vars.value().messages;
  // The arguments written back compactly must equal the original text, so no level was lost on the
  // way through the written form.
  EXPECT_EQ(json::write_compact(messages[0]["tool_calls"][0]["function"]["arguments"]), deep);
  EXPECT_EQ(json::write_compact(messages[1]["content"][0]["document"]["data"]["d"]),
            nested_arrays(json::kMaxParseDepth - 1));
}

// A value built by hand, beyond what a reader gives: the one-pass Jinja form must still equal the
// written list converted for Jinja, errors included.
TEST(ConversionBadInput, HandBuiltValuesGiveTheSameJinjaMessagesInOnePass) {
  // Wraps any value as Document content so hand-built values can be placed in a tool result.
  auto document = [](Value value) { return Content{ContentType::Document, {}, {}, {}, std::move(value), {}}; };
  Value repeated = Value::object();
  // Appending directly to the member list stores two members named "k", which a reader of JSON
  // text would not give.
  repeated.get_ref<Value::object_t&>().emplace_back("k", 1);
  repeated.get_ref<Value::object_t&>().emplace_back("k", 2);
  Value wide = Value::object();
  for (int k = 0; k < 20; ++k) wide["k" + std::to_string(k)] = k;
  // NaN, infinity, signed 64-bit integers and binary data, none of which come out of parsing JSON
  // text.
  Value odd = Value::object();
  odd["nan"] = std::numeric_limits<double>::quiet_NaN();
  odd["inf"] = -std::numeric_limits<double>::infinity();
  odd["signed"] = std::int64_t{5};
  odd["negative"] = std::int64_t{-5};
  odd["binary"] = Value::binary({1, 2});
  // A tool name with a byte that is not valid UTF-8.
  Message bad_name = call_message("x", "{}");
  bad_name.tool_calls[0].name = "n\xFF";
  // Tool results whose ids match no call; with the next message they check that such ids are
  // numbered the same way on every path.
  Message unknown_ids{Role::Tool, {}, {}, "nobody", {}};
  unknown_ids.content.push_back({ContentType::Text, "a", {}, {}, {}, {}});
  Message other_unknown = unknown_ids;
  other_unknown.tool_call_id = "no one";

  // Each case runs through three paths: direct Jinja conversion, writing then converting, and
  // building engine values.
  const struct {
    const char* name;
    std::vector<Message> messages;
  } cases[] = {
      {"repeated key", {call_message("x", "{}"), tool_message("x", document(repeated))}},
      {"wide object", {call_message("x", "{}"), tool_message("x", document(wide))}},
      {"non-finite, signed and binary numbers", {call_message("x", "{}"), tool_message("x", document(odd))}},
      {"document not UTF-8", {call_message("x", "{}"), tool_message("x", document(Value("\xC3")))}},
      {"text not UTF-8", {call_message("x", "{}"), tool_message("x", {ContentType::Text, "\xFF", {}, {}, {}, {}})}},
      {"key not UTF-8", {call_message("x", "{}"), tool_message("x", document(Value::object({{"\xFF", 1}})))}},
      {"tool name not UTF-8", {bad_name}},
      {"name failure comes after the list's own errors",
       {bad_name, text_message(Role::User, "u"), call_message("", "{}")}},
      {"failures in message order", {bad_name, call_message("y", "{}"), tool_message("y", document(Value("\xC3")))}},
      {"unknown ids share a number", {unknown_ids, other_unknown, text_message(Role::User, "u")}},
      {"runs of results", {call_message("x", "{}"), call_message("y", "{}"), tool_message("y", document(odd)),
                           tool_message("x", document(wide)), tool_message("y", document(Value(3))),
                           text_message(Role::Chatbot, "done"), tool_message("x", document(repeated))}},
  };
  for (const auto& c : cases) {
    for (bool vsp5_mode : {false, true}) {
      // The escapes map {"k", "K"} is passed to every path so escaping is compared too.
      auto written = messages_to_template(c.messages, {}, {{"k", "K"}});
      auto direct = messages_to_jinja_template(c.messages, {}, {{"k", "K"}}, vsp5_mode);
      // When writing fails, its error is carried over so all three paths can be compared on
      // failure as well.
      auto converted = written.ok() ? convert_messages_for_jinja(std::move(written).value(), vsp5_mode)
                                    : Result<Value, LumiraError>(Err{std::move(written).error()});
      // Declared before values, so it is destroyed after them.
      memory::Arena arena;
      auto values = jinja_values_of(c.messages, {}, {}, {{"k", "K"}}, vsp5_mode, arena);
      ASSERT_EQ(direct.ok(), converted.ok()) << c.name;
      ASSERT_EQ(values.ok(), converted.ok()) << c.name;
      // On failure only the formatted errors are compared, and the loop moves on.
      if (!direct.ok()) {
        EXPECT_EQ(direct.error().fmt(), converted.error().fmt()) << c.name;
        EXPECT_EQ(values.error().fmt(), converted.error().fmt()) << c.name;
        continue;
      }
      EXPECT_EQ(json::write_compact(direct.value()), json::write_compact(converted.value())) << c.name;
      EXPECT_TRUE(direct.value() == converted.value()) << c.name;  // number types included
      // The engine values of a render: the same values (the engine has one integer type).
      auto as_json = jinja::to_json(values.value().messages);
      ASSERT_TRUE(as_json.ok()) << c.name;
      EXPECT_TRUE(as_json.value() == converted.value()) << c.name;
    }
  }
}

// Built past the reader's limit by wrapping in code. Conversion for Jinja must accept a depth that
// json::parse would reject.
TEST(ConversionBadInput, ToolDocumentsDeeperThanTheParseLimitConvertForJinja) {
  Content document{ContentType::Document, {}, {}, {}, json::parse(nested_arrays(json::kMaxParseDepth)).value(), {}};
  // Moves the current document into a one-element array, adding one level per pass: 300 passes in
  // all.
  for (int k = 0; k < 300; ++k) *document.document = Value::array({std::move(*document.document)});
  auto converted = messages_to_jinja_template({call_message("x", "{}"), tool_message("x", document)}, {}, {}, false);
  ASSERT_TRUE(converted.ok()) << converted.error().fmt();
  EXPECT_EQ(json::write_compact(converted.value()[1]["content"][0]["document"]["data"]),
            nested_arrays(json::kMaxParseDepth + 300));
  // A render's engine values show the request's own document, read in place.
  const std::vector<Message> messages = {call_message("x", "{}"), tool_message("x", document)};
  memory::Arena arena;
  auto values = jinja_values_of(messages, {}, {}, {}, false, arena);
  ASSERT_TRUE(values.ok()) << values.error().fmt();
  // Looks a key up in an engine map, records a test failure if it is absent, and returns the value
  // found.
  const auto member = [](const jinja::Value& map, const char* key) {
    jinja::Value found;
    EXPECT_TRUE(jinja::detail::map_find_name(map, key, found)) << key;
    return found;
  };
  // The first content item of message 1, the tool result.
  const jinja::Value item =
      jinja::detail::list_item(member(jinja::detail::list_item(values.value().messages, 1), "content"), 0);
  const jinja::Value found = member(member(item, "document"), "data");
  ASSERT_EQ(found.type(), jinja::Value::Type::JsonList);
  // Equal addresses show the engine value points at the document inside messages rather than
  // holding a copy.
  EXPECT_EQ(&found.json(), &*messages[1].content[0].document);
}

TEST(ConversionBadInput, TenMegabyteToolDocuments) {
  // 10 << 20 is 10,485,760 bytes of 'x'.
  const std::string big(10 << 20, 'x');
  const std::string needle = "<|END|>";
  std::string with_tokens = big;
  // The needle overwrites the first and last seven bytes, so the length stays the same and
  // escaping must work at both ends.
  with_tokens.replace(0, needle.size(), needle);
  with_tokens.replace(with_tokens.size() - needle.size(), needle.size(), needle);
  const EscapesMap escapes = {{needle, "<END>"}};
  Content document{ContentType::Document, {}, {}, {}, Value::object(), {}};
  (*document.document)["text"] = with_tokens;
  Content text{ContentType::Text, with_tokens, {}, {}, {}, {}};
  // The document is also passed as a request document, so both the tool-result path and the
  // document path are checked.
  auto converted = messages_to_template({tool_message("x", document), tool_message("x", text)}, {*document.document}, escapes);
  ASSERT_TRUE(converted.ok()) << converted.error().fmt();
  const auto& results = converted.value()[0]["tool_results"][0]["documents"];
  ASSERT_EQ(results.size(), 2u);
  // Each needle becomes "<END>" and the inner x's are untouched.
  const std::string escaped = "<END>" + big.substr(needle.size(), big.size() - 2 * needle.size()) + "<END>";
  // A Document item is written as its JSON text and a Text item as an object with key "content",
  // both with the escaped string.
  EXPECT_TRUE(results[0] == "{\"text\": \"" + escaped + "\"}");
  EXPECT_TRUE(results[1] == "{\"content\": \"" + escaped + "\"}");

  // The request-level documents must be written the same way as the tool result.
  const Value liquid_docs = docs_to_template({*document.document}, escapes).value();
  EXPECT_TRUE(liquid_docs[0] == results[0]);
  auto vars = get_jinja_vars(std::move(converted).value(), {}, {*document.document}, escapes, false);
  ASSERT_TRUE(vars.ok()) << vars.error().fmt();
  // The Jinja form keeps the Text item as a document whose "content" holds the escaped text.
  EXPECT_TRUE(vars.value().messages[0]["content"][1]["document"]["data"]["content"] == escaped);
  EXPECT_TRUE(vars.value().documents[0]["text"] == escaped);
}

// Validation must reject deep multipart with its own message rather than failing on depth.
TEST(ConversionBadInput, MultipartNestedAsDeepAsTheReaderAllows) {
  // The deepest multipart nesting that a request's JSON text can hold.
  auto request = [](std::size_t levels, std::string_view role) {
    std::string text = R"([{"role": ")" + std::string(role) + R"(", "tool_call_id": "x", "content": [)";
    for (std::size_t k = 0; k < levels; ++k) text += R"({"type": "multipart", "multipart": [)";
    text += R"({"type": "text", "text": "t"})";
    for (std::size_t k = 0; k < levels; ++k) text += "]}";
    return text + "]}]";
  };
  std::size_t levels = 0;
  while (json::parse(request(levels + 1, "tool")).ok()) ++levels;
  ASSERT_GT(levels, 50u);
  const struct {
    std::string_view role, error;
  } cases[] = {
      {"tool", "multipart content cannot be nested in other multipart content"},
      {"user", "content type multipart is not supported for non-tool messages"},
  };
  for (const auto& c : cases) {
    // The reader accepts the nesting, so the error must come from messages_to_template's
    // validation, which depends on the role.
    auto messages = read_messages(json::parse(request(levels, c.role)).value());
    ASSERT_TRUE(messages.ok()) << messages.error().to_string();
    const auto result = messages_to_template(messages.value(), {}, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().fmt(), "Template validation error: " + std::string(c.error));
  }
}

}  // namespace
}  // namespace lumira::templating
