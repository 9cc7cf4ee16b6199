// Tool-message items and the template records' JSON forms (whole conversions are in
// data/conversion_cases.json).
#include "templating/messages.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace lumira::templating {
namespace {

// Parses the text and reads it as a Content item, unwrapping both results with value(), so a
// malformed case text stops the test before the converter under test is reached.
Content item_of(std::string_view text) { return Content::deserialize(json::parse(text).value()).value(); }

TEST(ToolContentItem, WritesOrRefusesEachKind) {
  // One escape pair: each "<|E|>" in a text or document part becomes "<E>", while the image case
  // shows that an image placeholder keeps "<|E|>" as it is.
  const EscapesMap escapes = {{"<|E|>", "<E>"}};
  struct Case {
    std::string_view item;
    std::string_view text;   // expected result, or empty when an error is expected
    std::string_view error;  // expected validation message
  };
  // Each row pairs an item with either its expected JSON text or its expected validation message.
  // The rows cover each content kind, missing fields, the nesting rules of multipart items, and
  // number and key order in documents ("1.50" is written as 1.5; keys stay b then a).
  const Case cases[] = {
      {R"({"type": "text", "text": "a<|E|>\""})", R"({"content": "a<E>\""})", ""},
      {R"({"type": "image", "image": {"template_placeholder": "<|E|>"}})", R"({"image_content": "<|E|>"})", ""},
      {R"({"type": "document", "document": {"b<|E|>": {"c": [1.50, "<|E|>"]}, "a": 1}})",
       R"({"b<E>": {"c": [1.5, "<E>"]}, "a": 1})", ""},
      {R"({"type": "multipart", "multipart": [{"type": "text", "text": "a"}, {"type": "image", "image": ["img"]}]})",
       R"([{"content": "a"}, {"image_content": "img"}])", ""},
      {R"({"type": "multipart", "multipart": []})", "[]", ""},
      // A text item carrying other fields uses only its text.
      {R"({"type": "text", "text": "t", "thinking": "x", "document": {}})", R"({"content": "t"})", ""},
      {R"({"type": "text", "thinking": "x"})", "", "text content type must have text field"},
      {R"({"type": "thinking", "thinking": "x"})", "", "thinking content type cannot be used in tool messages"},
      {R"({"type": "image"})", "", "image content type must have image field"},
      {R"({"type": "document"})", "", "document content type must have document field"},
      {R"({"type": "multipart"})", "", "multipart content type must have multipart field"},
      {R"({"type": "unknown", "text": "x"})", "", "invalid content type"},
      {R"({"type": "multipart", "multipart": [{"type": "document", "document": {}}]})", "",
       "document content cannot be nested in multipart content"},
      {R"({"type": "multipart", "multipart": [{"type": "document"}]})", "",
       "document content cannot be nested in multipart content"},
      {R"({"type": "multipart", "multipart": [{"type": "multipart", "multipart": [{"type": "thinking"}]}]})", "",
       "multipart content cannot be nested in other multipart content"},
      // The first failing nested item decides.
      {R"({"type": "multipart", "multipart": [{"type": "text", "text": "a"}, {"type": "thinking"}, {"type": "document"}]})",
       "", "thinking content type cannot be used in tool messages"},
      {R"({"type": "multipart", "multipart": [{"type": "text"}, {"type": "multipart"}]})", "",
       "text content type must have text field"},
  };
  for (const auto& c : cases) {
    const auto result = tool_content_item_to_template(item_of(c.item), escapes);
    // An empty error field selects the success branch, so a row cannot expect both a text and an
    // error.
    if (c.error.empty()) {
      // ASSERT ends this row on failure, so value() is never read from a failed result; fmt()
      // shows why it failed.
      ASSERT_TRUE(result.ok()) << c.item << ": " << result.error().fmt();
      EXPECT_EQ(result.value(), c.text) << c.item;
    } else {
      ASSERT_FALSE(result.ok()) << c.item;
      // The whole error value is compared, so both its kind (template validation) and its message
      // must match.
      EXPECT_EQ(result.error(), LumiraError::template_validation(std::string(c.error))) << c.item;
    }
  }
}

TEST(TemplateRecords, MapsKeepKeyOrder) {
  // Fields in declaration order: role, tool calls as JSON strings, content items of type and data,
  // and tool results of a call id and its documents.
  TemplateMessage message{"TOOL", {"{\"a\": 1}"}, {{"text", "x"}}, {{7, {"d1", "d2"}}}};
  // Keys follow declaration order, not alphabetical order. Compact writing adds no spaces, but the
  // tool call string keeps its own inner space because it is a string value.
  const std::string expected =
      R"({"role":"TOOL","tool_calls":["{\"a\": 1}"],"content":[{"type":"text","data":"x"}],)"
      R"("tool_results":[{"tool_call_id":7,"documents":["d1","d2"]}]})";
  EXPECT_EQ(json::write_compact(message_to_map(message)), expected);
  EXPECT_EQ(message.role, "TOOL");  // the copying form leaves its input alone
  // The moving form must give the same text as the copying one.
  EXPECT_EQ(json::write_compact(message_to_map(std::move(message))), expected);
  EXPECT_EQ(json::write_compact(content_to_map({"image", "I"})), R"({"type":"image","data":"I"})");
  // 18446744073709551615 is the largest 64-bit unsigned value; it must come out as an exact
  // integer, not rounded through floating point, and an empty document list must come out as [].
  EXPECT_EQ(json::write_compact(tool_result_to_map({18446744073709551615u, {}})),
            R"({"tool_call_id":18446744073709551615,"documents":[]})");
}

}  // namespace
}  // namespace lumira::templating
