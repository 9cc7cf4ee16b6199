// Tool-call numbering and document ids, and the filter-options step that takes them over.
#include "chat/render_ids.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "parsing/options.h"

namespace lumira {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Ids = std::vector<std::string>;

std::vector<Message> messages_of(std::string_view text) { return read_messages(json::parse(text).value()).value(); }
std::vector<json::Value> documents_of(std::string_view text) {
  return json::parse(text).value().get<std::vector<json::Value>>();
}

// extract_doc_id gives an id only when the document's "id" is a JSON string; a number, null,
// array, object or a missing key all give the empty string rather than an error.
TEST(RenderIds, ExtractsStringIdsOnly) {
  struct Case {
    std::string_view document, expected;
  };
  const Case cases[] = {{R"({"id": "a"})", "a"}, {R"({"id": 7})", ""},    {R"({"id": null})", ""},
                        {R"({"id": ["a"]})", ""}, {R"({"id": {}})", ""}, {R"({"title": "a"})", ""}};
  for (const auto& c : cases) EXPECT_EQ(extract_doc_id(json::parse(c.document).value()), c.expected) << c.document;
}

// An assistant calls x then y; y's result holds two documents, x's one text item.
constexpr std::string_view kConversation = R"([
  {"role": "user", "content": [{"type": "text", "text": "q"}]},
  {"role": "chatbot", "tool_calls": [{"id": "x", "name": "a", "parameters": "{}"},
                                     {"id": "y", "name": "b", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "y", "content": [{"type": "document", "document": {"id": "d1"}},
                                                    {"type": "document", "document": {"id": "d2"}}]},
  {"role": "tool", "tool_call_id": "x", "content": [{"type": "text", "text": "r"}]}
])";

// tool_call_ids numbers the ids by where each first appears, in a call on any role or in a tool
// result; document_ids has one row per number with one entry per content item of that number's
// results, empty where an item gives no string id.
TEST(RenderIds, NumbersToolCallsByFirstOccurrence) {
  struct Case {
    std::string_view name, messages, documents;
    Ids ids;
    Rows rows;
  };
  // When documents are passed, an extra entry with id "" comes first and holds their ids; tool
  // results without tool_call_id then get a separate "" entry after it. In "repeated ids", "u"
  // keeps number 0, its two results append "" (id 1 is not a string) then "k", and a tool
  // message's own tool_calls are not counted. In "multipart items", only a top-level document item
  // or the first nested item of a multipart is looked at, whatever that nested item's type, so
  // only the first row entry is "m".
  const Case cases[] = {
      {"empty", "[]", "[]", {}, {}},
      {"documents only", "[]", R"([{"id": "a"}, {"id": 7}])", {""}, {{"a", ""}}},
      {"conversation", kConversation, "[]", {"x", "y"}, {{""}, {"d1", "d2"}}},
      {"conversation with a document", kConversation, R"([{"id": "s"}])", {"", "x", "y"}, {{"s"}, {""}, {"d1", "d2"}}},
      {"tool messages without id share an entry after the documents",
       R"([{"role": "tool", "content": [{"type": "text"}]}, {"role": "tool", "content": [{"type": "text"}]},
           {"role": "chatbot", "tool_calls": [{"id": "", "name": "n", "parameters": ""}]}])",
       R"([{"id": "s"}])", {"", ""}, {{"s"}, {"", ""}}},
      {"a call with the empty id comes first",
       R"([{"role": "chatbot", "tool_calls": [{"id": "", "name": "n", "parameters": ""}]},
           {"role": "tool", "content": [{"type": "document", "document": {"id": "d"}}]}])",
       "[]", {""}, {{"d"}}},
      {"a result before its call keeps its number",
       R"([{"role": "tool", "tool_call_id": "late", "content": [{"type": "text"}]},
           {"role": "chatbot", "tool_calls": [{"id": "first", "name": "n", "parameters": ""},
                                              {"id": "late", "name": "n", "parameters": ""}]}])",
       "[]", {"late", "first"}, {{""}, {}}},
      {"repeated ids and calls on any role",
       R"([{"role": "user", "tool_calls": [{"id": "u", "name": "n", "parameters": ""}]},
           {"role": "chatbot", "tool_calls": [{"id": "c", "name": "n", "parameters": ""}]},
           {"role": "chatbot", "tool_calls": [{"id": "u", "name": "n", "parameters": ""}]},
           {"role": "tool", "tool_call_id": "u", "content": [{"type": "document", "document": {"id": 1}}]},
           {"role": "user", "content": [{"type": "text", "text": "between"}]},
           {"role": "tool", "tool_call_id": "u", "content": [{"type": "document", "document": {"id": "k"}}],
            "tool_calls": [{"id": "ignored", "name": "n", "parameters": ""}]}])",
       "[]", {"u", "c"}, {{"", "k"}, {}}},
      {"multipart items give their first nested document",
       R"([{"role": "tool", "tool_call_id": "t", "content": [
             {"type": "multipart", "multipart": [{"type": "text", "document": {"id": "m"}}, {"type": "document", "document": {"id": "no"}}]},
             {"type": "multipart", "multipart": []},
             {"type": "multipart", "multipart": [{"type": "text"}, {"type": "document", "document": {"id": "no"}}]},
             {"type": "multipart"},
             {"type": "document"},
             {"type": "text", "document": {"id": "no"}}]}])",
       "[]", {"t"}, {{"m", "", "", "", "", ""}}},
  };
  // An empty message list with no documents gives empty tables, not a lone "" row, as the "empty"
  // case shows.
  for (const auto& c : cases) {
    const auto ids = PromptRenderIds::from_messages(messages_of(c.messages), documents_of(c.documents));
    EXPECT_EQ(ids.tool_call_ids, c.ids) << c.name;
    EXPECT_EQ(ids.document_ids, c.rows) << c.name;
  }
}

// with_message_history fills document_ids with the same table that PromptRenderIds::from_messages
// builds, here with the "s" documents row first.
TEST(RenderIds, FilterOptionsTakeTheDocumentTable) {
  auto options = parsing::FilterOptions{}.vsp4();
  const auto before = options;
  options.with_message_history(messages_of(kConversation), documents_of(R"([{"id": "s"}])"));
  EXPECT_EQ(options.document_ids, (Rows{{"s"}, {""}, {"d1", "d2"}}));
  // The copy has its table reset to the original's, so the equality shows that the history step
  // touches no other option.
  auto rest = options;
  rest.document_ids = before.document_ids;
  EXPECT_EQ(rest, before);  // nothing else changed
  // A second call replaces the table rather than appending, and an empty history leaves it empty.
  options.with_message_history({}, {});
  EXPECT_TRUE(options.document_ids.empty());
}

}  // namespace
}  // namespace lumira
