// The chat request model: enumeration texts and numbers, and the JSON readers of the records with
// their messages and paths.
#include "chat/types.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/record_reader.h"
#include "json/writer.h"

namespace lumira {
namespace {

// Parse failures are not checked; the test texts are expected to be valid JSON.
json::Value json_of(std::string_view text) { return json::parse(text).value(); }

// A stand-in for an options record that holds messages, to show the paths such records report.
struct WithMessages {
  // The key is read with Presence::Defaulted and UnknownKeys::Fail, so WithMessages reports
  // message errors under the path "messages[...]".
  std::vector<Message> messages;
};

}  // namespace
}  // namespace lumira

// Specialising FieldReader is how json::read_as finds the field table of WithMessages.
template <>
struct lumira::json::FieldReader<lumira::WithMessages> {
  static ReadStatus read(const Value& value, WithMessages& out) {
    static constexpr FieldSpec<WithMessages> fields[] = {
        field<&WithMessages::messages>("messages", Presence::Defaulted)};
    return read_record(value, out, RecordSpec<WithMessages>{"WithMessages", fields, UnknownKeys::Fail});
  }
};

namespace lumira {
namespace {

// This is the value a message holding only a "user" role should read as, with every other field at
// its default.
Message user_message() {
  Message message;
  message.role = Role::User;
  return message;
}

// The lambda takes a default value only so decltype can name the enumeration. For each case it
// checks that number to text, text back to number and from_number agree. The final check asks for
// the number equal to the case count, so each list must cover every value from 0 with no gaps.
TEST(Enumerations, NumbersAndTexts) {
  struct Case {
    std::uint8_t number;
    std::string_view text;
  };
  auto check = [](auto values, std::initializer_list<Case> cases) {
    using E = decltype(values);
    for (const auto& c : cases) {
      const auto value = E::from_number(c.number);
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(value->text(), c.text);
      EXPECT_EQ(value->number(), c.number);
      EXPECT_EQ(E::try_from(c.text).value().number(), c.number);
    }
    EXPECT_FALSE(E::from_number(static_cast<std::uint32_t>(cases.size())).has_value());
  };
  check(Role{}, {{0, "unknown"}, {1, "system"}, {2, "user"}, {3, "chatbot"}, {4, "tool"}});
  check(ContentType{},
        {{0, "unknown"}, {1, "text"}, {2, "thinking"}, {3, "image"}, {4, "document"}, {5, "multipart"}});
  check(SafetyMode{}, {{0, "unknown"}, {1, "none"}, {2, "strict"}, {3, "contextual"}});
  check(CitationQuality{}, {{0, "unknown"}, {1, "off"}, {2, "on"}});
  check(Grounding{}, {{0, "unknown"}, {1, "enabled"}, {2, "disabled"}});
  check(ReasoningType{}, {{0, "unknown"}, {1, "enabled"}, {2, "disabled"}});
  // Constructing a Role from one of its enumerators compares equal to that enumerator, and a
  // default ContentType is Unknown, which is number 0.
  EXPECT_EQ(Role::Chatbot, Role(Role::Chatbot));
  EXPECT_EQ(ContentType{}, ContentType::Unknown);
}

// Only ASCII letters are lowered before matching, and the error quotes the lowered input: "Chatbot
// " keeps its trailing space and fails. In "\xC3\x9CSER" the two-byte capital is left unchanged
// while "SER" becomes "ser".
TEST(Enumerations, TextsMatchInAnyAsciiCase) {
  struct Case {
    std::string_view text, expected;
  };
  const Case cases[] = {
      {"CHATBOT", "chatbot"},
      {"Chatbot", "chatbot"},
      {"chatbot", "chatbot"},
      {"unknown", "unknown"},
      {"Chatbot ", "invalid Role 'chatbot ', expected one of: unknown, system, user, chatbot, tool"},
      {"", "invalid Role '', expected one of: unknown, system, user, chatbot, tool"},
      {"admin", "invalid Role 'admin', expected one of: unknown, system, user, chatbot, tool"},
      // A non-ASCII capital stays as it is and matches nothing.
      {"\xC3\x9CSER", "invalid Role '\xC3\x9Cser', expected one of: unknown, system, user, chatbot, tool"},
  };
  for (const auto& c : cases) {
    auto role = Role::try_from(c.text);
    EXPECT_EQ(role.ok() ? std::string(role.value().text()) : role.error(), c.expected) << c.text;
  }
  EXPECT_EQ(ContentType::try_from("Pdf").error(),
            "invalid ContentType 'pdf', expected one of: unknown, text, thinking, image, document, multipart");
  // deserialize reads a JSON string through the same case-insensitive match, giving the same error
  // text. A JSON integer fails earlier, with a type error.
  EXPECT_EQ(SafetyMode::deserialize(json_of(R"("MEDIUM")")).error().to_string(),
            "invalid SafetyMode 'medium', expected one of: unknown, none, strict, contextual");
  EXPECT_EQ(CitationQuality::deserialize(json_of(R"("x")")).error().to_string(),
            "invalid CitationQuality 'x', expected one of: unknown, off, on");
  EXPECT_EQ(Grounding::deserialize(json_of(R"("x")")).error().to_string(),
            "invalid Grounding 'x', expected one of: unknown, enabled, disabled");
  EXPECT_EQ(ReasoningType::deserialize(json_of(R"("x")")).error().to_string(),
            "invalid ReasoningType 'x', expected one of: unknown, enabled, disabled");
  EXPECT_EQ(CitationQuality::deserialize(json_of(R"("OFF")")).value(), CitationQuality::Off);
  EXPECT_EQ(Grounding::deserialize(json_of("1")).error().to_string(), "invalid type: integer `1`, expected a string");
}

// The role "Chatbot" matches despite its case, and a null "text" reads as nullopt. A document
// stays raw JSON with its key order kept ("z" before "id"). Tool-call parameters are an unparsed
// string, so "not json {" is accepted. Unknown keys inside a citation ("extra") and a source ("x")
// are ignored, unlike unknown keys in a message. The source's third member, document_ids, comes
// out empty.
TEST(Records, ReadAFullMessage) {
  auto message = Message::deserialize(json_of(R"({
    "role": "Chatbot",
    "content": [
      {"type": "text", "text": "hi"},
      {"type": "thinking", "thinking": "hmm", "text": null},
      {"type": "image", "image": {"template_placeholder": "<img>"}},
      {"type": "document", "document": {"z": 1, "id": "d1"}},
      {"type": "multipart", "multipart": [{"type": "text", "multipart": [{"type": "text"}]}]}
    ],
    "tool_calls": [{"id": "c1", "name": "search", "parameters": "not json {"}],
    "tool_call_id": null,
    "citations": [{"start_index": 0, "end_index": 2, "text": "hi", "is_thinking": false, "extra": [1],
                   "sources": [{"tool_call_index": 1, "tool_result_indices": [0, 2], "x": null}]}]
  })"));
  ASSERT_TRUE(message.ok()) << message.error().to_string();
  const Message& m = message.value();
  EXPECT_EQ(m.role, Role::Chatbot);
  ASSERT_EQ(m.content.size(), 5u);
  EXPECT_EQ(m.content[0].text, "hi");
  EXPECT_EQ(m.content[1].type, ContentType::Thinking);
  EXPECT_EQ(m.content[1].text, std::nullopt);
  EXPECT_EQ(m.content[2].image->template_placeholder, "<img>");
  EXPECT_EQ(json::write_compact(*m.content[3].document), R"({"z":1,"id":"d1"})");
  EXPECT_EQ(m.content[4].multipart->at(0).multipart->at(0).type, ContentType::Text);
  EXPECT_EQ(m.tool_calls, (std::vector<ToolCall>{{"c1", "search", "not json {"}}));
  EXPECT_EQ(m.tool_call_id, std::nullopt);
  ASSERT_EQ(m.citations.size(), 1u);
  EXPECT_EQ(m.citations[0].sources, (std::vector<Source>{{1, {0, 2}, {}}}));

  // A message with only a role equals user_message, so every omitted field takes its default.
  auto only_role = Message::deserialize(json_of(R"({"role": "user"})")).value();
  EXPECT_EQ(only_role, user_message());

  // Tool parameters keep the object's key order, b before a.
  auto tool = Tool::deserialize(json_of(R"({"name": "t", "description": "d", "parameters": {"b": 1, "a": 2}})"));
  ASSERT_TRUE(tool.ok());
  EXPECT_EQ(json::write_compact(tool.value().parameters), R"({"b":1,"a":2})");
}

// Positional arrays follow field order. A message may stop after its fourth element, leaving
// citations empty. A content item has six slots, a citation five as [start, end, text, sources,
// is_thinking], and a source may give only [tool_call_index, indices].
TEST(Records, PositionalForms) {
  auto user = Message::deserialize(json_of(R"(["user", [], [], null])"));
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user.value(), user_message());
  auto with_citations = Message::deserialize(json_of(R"(["tool", [["text", "t", null, null, null, null]], [], "c1",
                                                       [[0, 1, "t", [[2, [0]]], true]]])"));
  ASSERT_TRUE(with_citations.ok()) << with_citations.error().to_string();
  EXPECT_EQ(with_citations.value().content[0].text, "t");
  EXPECT_EQ(with_citations.value().citations[0].sources[0].tool_call_index, 2u);
  EXPECT_TRUE(with_citations.value().citations[0].is_thinking);
  EXPECT_EQ(Image::deserialize(json_of(R"j(["(image)"])j")).value().template_placeholder, "(image)");
}

// Error paths join list indices and keys, for example "[0].content[0].image.src". Inside
// positional arrays the slot index is used instead, so "[0].citations[0][3][0]" is the first
// source in a citation's fourth slot. Negative or floating-point indices fail as usize, and a
// single map where a list is expected fails with no path.
TEST(Records, ReadingErrors) {
  struct Case {
    std::string_view text, expected;
  };
  // Read as a list of messages, the way the filter's message history is read.
  const Case messages[] = {
      {R"([{"role": "user", "content": null}])", "[0].content: invalid type: null, expected a sequence"},
      {R"([{"role": "user", "content": "hi"}])", "[0].content: invalid type: string \"hi\", expected a sequence"},
      {R"([{"role": "user", "data": null}])",
       "[0].data: unknown field `data`, expected one of `role`, `content`, `tool_calls`, `tool_call_id`, "
       "`citations`"},
      {R"([{"role": "user"}, {"content": []}])", "[1]: missing field `role`"},
      {R"([{"role": "admin"}])", "[0].role: invalid Role 'admin', expected one of: unknown, system, user, chatbot, tool"},
      {R"([["user"]])", "[0]: invalid length 3, expected struct Message with 5 elements"},
      {R"([["user", [], [], null, [], 1]])", "[0]: invalid length 6, expected fewer elements in array"},
      {R"([[3]])", "[0][0]: invalid type: integer `3`, expected a string"},
      {R"([{"role": "user", "content": [{"type": "text", "data": 1}]}])",
       "[0].content[0].data: unknown field `data`, expected one of `type`, `text`, `thinking`, `image`, `document`, "
       "`multipart`"},
      {R"([{"role": "user", "content": [{"text": "x"}]}])", "[0].content[0]: missing field `type`"},
      {R"([{"role": "user", "content": [["text"]]}])",
       "[0].content[0]: invalid length 1, expected struct Content with 6 elements"},
      {R"([{"role": "user", "content": [{"type": "image", "image": []}]}])",
       "[0].content[0].image: invalid length 0, expected struct Image with 1 element"},
      {R"([{"role": "user", "content": [{"type": "image", "image": {"src": 1}}]}])",
       "[0].content[0].image.src: unknown field `src`, expected `template_placeholder`"},
      {R"([{"role": "user", "content": [{"type": "document", "document": [1]}]}])",
       "[0].content[0].document: invalid type: sequence, expected a map"},
      {R"([{"role": "user", "content": [{"type": "multipart", "multipart": [{"type": 1}]}]}])",
       "[0].content[0].multipart[0].type: invalid type: integer `1`, expected a string"},
      {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "b", "parameters": {}}]}])",
       "[0].tool_calls[0].parameters: invalid type: map, expected a string"},
      {R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "b"}]}])", "[0].tool_calls[0]: missing field `parameters`"},
      {R"([{"role": "chatbot", "tool_calls": [["a", "b"]]}])",
       "[0].tool_calls[0]: invalid length 2, expected struct ToolCall with 3 elements"},
      {R"([{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 1, "text": "", "sources": []}]}])",
       "[0].citations[0]: missing field `is_thinking`"},
      {R"([{"role": "chatbot", "citations": [{"start_index": -1}]}])",
       "[0].citations[0].start_index: invalid value: integer `-1`, expected usize"},
      {R"([{"role": "chatbot", "citations": [{"end_index": 2.0}]}])",
       "[0].citations[0].end_index: invalid type: floating point `2.0`, expected usize"},
      {R"([{"role": "chatbot", "citations": [[0, 1, "", [[1]], false]]}])",
       "[0].citations[0][3][0]: invalid length 1, expected struct Source with 3 elements"},
      {R"([{"role": "chatbot", "citations": [[0, 1, "", [{"tool_call_index": 0}], false]]}])",
       "[0].citations[0][3][0]: missing field `tool_result_indices`"},
      {R"([{"role": "chatbot", "citations": [[0, 1, "", [{"tool_call_index": 0, "tool_result_indices": [], "document_ids": [1]}], false]]}])",
       "[0].citations[0][3][0].document_ids[0]: invalid type: integer `1`, expected a string"},
      {R"({"role": "user"})", "invalid type: map, expected a sequence"},
      {R"([true])", "[0]: invalid type: boolean `true`, expected struct Message"},
  };
  for (const auto& c : messages) {
    auto result = read_messages(json_of(c.text));
    EXPECT_EQ(result.ok() ? "ok" : result.error().to_string(), c.expected) << c.text;
  }
  // Inside a record that holds messages, paths start at its key.
  auto options = json::read_as<WithMessages>(json_of(R"({"messages": [{"role": "user"}, {}, {"role": "admin"}]})"));
  EXPECT_EQ(options.error().to_string(), "messages[1]: missing field `role`");
  options = json::read_as<WithMessages>(json_of(R"({"messages": [{}, {}, {"role": "admin"}]})"));
  EXPECT_EQ(options.error().to_string(), "messages[0]: missing field `role`");
  options = json::read_as<WithMessages>(json_of(R"({"messages": [{"role": "user"}, {"role": "user"}, {"role": "admin"}]})"));
  EXPECT_EQ(options.error().to_string(),
            "messages[2].role: invalid Role 'admin', expected one of: unknown, system, user, chatbot, tool");

  // Tool records reject unknown keys such as "strict", and their parameters must be a JSON object.
  const Case tools[] = {
      {R"({"name": "t", "description": "d", "parameters": []})", "parameters: invalid type: sequence, expected a map"},
      {R"({"name": "t", "description": "d"})", "missing field `parameters`"},
      {R"({"name": "t", "description": "d", "parameters": {}, "strict": true})",
       "strict: unknown field `strict`, expected one of `name`, `description`, `parameters`"},
  };
  for (const auto& c : tools) EXPECT_EQ(Tool::deserialize(json_of(c.text)).error().to_string(), c.expected) << c.text;
}

// read_filter_citation accepts keys in any order and ignores the unknown "unknown" key. Sources
// may mix positional and map forms, and document_ids defaults to empty in both. A source array
// must have between 2 and 3 elements: 0 and 4 both fail.
TEST(Records, CitationSourcesDefaultTheirDocumentIds) {
  auto citation = read_filter_citation(json_of(
      R"({"is_thinking": true, "sources": [[1, [2]], {"tool_result_indices": [], "tool_call_index": 0, "document_ids": ["a"]}],
          "text": "t", "end_index": 3, "start_index": 1, "unknown": {"nested": []}})"));
  ASSERT_TRUE(citation.ok()) << citation.error().to_string();
  const FilterCitation expected{1, 3, "t", {{1, {2}, {}}, {0, {}, {"a"}}}, true};
  EXPECT_EQ(citation.value(), expected);
  EXPECT_EQ(read_source(json_of("[]")).error().to_string(), "invalid length 0, expected struct Source with 3 elements");
  EXPECT_EQ(read_source(json_of(R"([0, [], [], 1])")).error().to_string(),
            "invalid length 4, expected fewer elements in array");
}

}  // namespace
}  // namespace lumira
