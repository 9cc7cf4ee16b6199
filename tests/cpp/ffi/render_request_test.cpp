// Reading C render requests into the options records: every field of both records, the defaults
// that unset fields keep, which template text each engine takes, the JSON texts that quietly
// become empty objects or absent documents, and the escapes map, which is refused instead.
#include "ffi/render_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The C records are built the C way, with designated initializers that leave the other fields zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumira::ffi {
namespace {

using json::Value;

// The bytes that lenient string reading puts in place of invalid UTF-8, as the tests below expect:
// "t\xFF" reads as "t" FFFD, and the cut-off sequence in "a\xF0\x9F\x98" reads as "a" followed by
// a single FFFD.
#define FFFD "\xEF\xBF\xBD"

// Reads a generation-3 request that the test expects to be accepted, and reports a refusal as a
// failure that carries the reader's message; tests that expect a refusal call
// read_render_vsp3_options directly instead.
templating::RenderVsp3Options read3(const CRenderVsp3Options& in) {
  auto read = read_render_vsp3_options(in);
  EXPECT_TRUE(read.ok()) << read.error();
  return std::move(read).value();
}

templating::RenderVsp4Options read4(const CRenderVsp4Options& in) {
  auto read = read_render_vsp4_options(in);
  EXPECT_TRUE(read.ok()) << read.error();
  return std::move(read).value();
}

// The smallest request: both template texts are empty strings, and every other pointer is NULL,
// every count zero and every has_ flag false; an empty Liquid text stands for the generation's
// default Liquid template.
CRenderVsp3Options blank3() { return CRenderVsp3Options{.template_ = "", .template_jinja = ""}; }
CRenderVsp4Options blank4() { return CRenderVsp4Options{.template_ = "", .template_jinja = ""}; }

// The default-constructed records are the reference for the default template text, which the test
// never spells out; the other defaults are written out literally.
TEST(FfiRenderRequest, UnsetFieldsKeepTheDefaults) {
  const templating::RenderVsp3Options d3;
  const templating::RenderVsp3Options r3 = read3(blank3());
  EXPECT_TRUE(r3.messages.empty());
  EXPECT_EQ(r3.template_id, std::nullopt);
  EXPECT_EQ(r3.template_, d3.template_);
  // An empty Jinja text stays empty rather than taking a default, unlike the Liquid text on the
  // line above.
  EXPECT_EQ(r3.template_jinja, "");
  EXPECT_FALSE(r3.use_jinja);
  EXPECT_EQ(r3.safety_mode, std::nullopt);
  // Without has_citation_quality the field keeps On, although the zeroed C field is never read.
  EXPECT_EQ(r3.citation_quality, CitationQuality::On);
  EXPECT_EQ(r3.reasoning_type, std::nullopt);
  EXPECT_EQ(r3.response_prefix, std::nullopt);
  EXPECT_EQ(r3.json_schema, std::nullopt);
  // Unset extra fields become an empty JSON object, not null, so templates can always look keys up
  // in them.
  EXPECT_EQ(r3.additional_template_fields, Value::object());
  EXPECT_TRUE(r3.escaped_special_tokens.empty());

  const templating::RenderVsp4Options d4;
  const templating::RenderVsp4Options r4 = read4(blank4());
  EXPECT_EQ(r4.template_, d4.template_);
  EXPECT_EQ(r4.grounding, Grounding::Enabled);
  EXPECT_EQ(r4.reasoning_type, std::nullopt);
  EXPECT_EQ(r4.platform_instruction, std::nullopt);
  EXPECT_FALSE(r4.vsp5_mode);
}

// Each input is picked to show one conversion rule: bad bytes in text, key order in JSON
// documents, nested multipart, unparsed tool-call parameters, and tool parameters that are not an
// object.
TEST(FfiRenderRequest, EveryFieldIsRead) {
  const CSource source = {.tool_call_index = 1};
  const CFilterCitation citation = {.start_index = 2, .end_index = 5, .text = const_cast<char*>("abc"),
                                    .sources = const_cast<CSource*>(&source), .sources_len = 1, .is_thinking = true};
  const CImage image = {"<img>"};
  const CContent nested[] = {{.type = LUMIRA_CONTENT_IMAGE, .image = &image}};
  // The document keys are written b before a, so the dump at the checks below shows that parsing
  // keeps their written order.
  const CContent items[] = {
      {.type = LUMIRA_CONTENT_TEXT, .text = "t\xFF", .thinking = "th"},
      {.type = LUMIRA_CONTENT_DOCUMENT, .document = "{\"b\": 1, \"a\": 2}"},
      {.type = LUMIRA_CONTENT_MULTIPART, .multipart = nested, .multipart_len = 1},
  };
  const CToolCall calls[] = {{.id = "c1", .name = "f", .parameters = "not json"}};
  // A message with only its role set reads as a Message with empty lists and no tool_call_id.
  const CMessage messages[] = {
      {.role = LUMIRA_ROLE_SYSTEM},
      {.role = LUMIRA_ROLE_CHATBOT, .content = items, .content_len = 3, .tool_calls = calls, .tool_calls_len = 1,
       .tool_call_id = "id", .citations = &citation, .citations_len = 1},
  };
  // The second tool's parameters "[1]" is valid JSON but not an object, so it reads as an empty
  // object.
  const CTool tools[] = {{.name = "n", .description = "d", .parameters = "{\"type\": \"object\"}"},
                         {.name = "m", .description = "", .parameters = "[1]"}};
  const char* const documents[] = {"{\"title\": \"D\", \"url\": \"u\"}"};

  CRenderVsp4Options in = blank4();
  in.messages = messages;
  in.messages_len = 2;
  in.template_id = "vsp4-v2";
  in.dev_instruction = "dev";
  in.platform_instruction = "plat";
  in.documents = documents;
  in.documents_len = 1;
  in.available_tools = tools;
  in.available_tools_len = 2;
  in.grounding = LUMIRA_GROUNDING_DISABLED;
  in.has_grounding = true;
  in.reasoning_type = LUMIRA_REASONING_ENABLED;
  in.has_reasoning_type = true;
  in.response_prefix = "pre";
  // json_schema is copied as text and never parsed, so malformed JSON here is accepted.
  in.json_schema = "{not parsed";
  in.json_mode = true;
  in.additional_template_fields = "{\"z\": 1, \"a\": [true]}";
  in.escaped_special_tokens = "{\"<b>\": \"[b]\", \"<a>\": \"[a]\"}";
  const templating::RenderVsp4Options r = read4(in);

  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0], (Message{Role::System, {}, {}, std::nullopt, {}}));
  const Message& m = r.messages[1];
  EXPECT_EQ(m.role, Role::Chatbot);
  ASSERT_EQ(m.content.size(), 3u);
  // Only the text gets the replacement bytes; thinking is copied as it is, and the image, document
  // and multipart fields stay absent for a text item.
  EXPECT_EQ(m.content[0], (Content{ContentType::Text, "t" FFFD, "th", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(m.content[1].document, Value::parse(R"({"b": 1, "a": 2})"));
  // Dumping shows compact output with the keys still in their written order b then a, which plain
  // equality with the parsed value would not show.
  EXPECT_EQ(m.content[1].document->dump(), R"({"b":1,"a":2})");
  ASSERT_TRUE(m.content[2].multipart.has_value());
  ASSERT_EQ(m.content[2].multipart->size(), 1u);
  EXPECT_EQ((*m.content[2].multipart)[0].image, Image{"<img>"});
  // Tool-call parameters stay a raw string, so "not json" passes through unchanged.
  EXPECT_EQ(m.tool_calls, (std::vector<ToolCall>{{"c1", "f", "not json"}}));
  EXPECT_EQ(m.tool_call_id, "id");
  ASSERT_EQ(m.citations.size(), 1u);
  EXPECT_EQ(m.citations[0].start_index, 2u);
  EXPECT_EQ(m.citations[0].text, "abc");
  EXPECT_TRUE(m.citations[0].is_thinking);
  ASSERT_EQ(m.citations[0].sources.size(), 1u);
  EXPECT_EQ(m.citations[0].sources[0].tool_call_index, 1u);

  EXPECT_EQ(r.template_id, "vsp4-v2");
  EXPECT_EQ(r.dev_instruction, "dev");
  EXPECT_EQ(r.platform_instruction, "plat");
  ASSERT_EQ(r.documents.size(), 1u);
  EXPECT_EQ(r.documents[0].dump(), R"({"title":"D","url":"u"})");
  ASSERT_EQ(r.available_tools.size(), 2u);
  EXPECT_EQ(r.available_tools[0].name, "n");
  EXPECT_EQ(r.available_tools[0].parameters, Value::parse(R"({"type": "object"})"));
  EXPECT_EQ(r.available_tools[1].parameters, Value::object());
  EXPECT_EQ(r.grounding, Grounding::Disabled);
  EXPECT_EQ(r.reasoning_type, ReasoningType::Enabled);
  EXPECT_EQ(r.response_prefix, "pre");
  EXPECT_EQ(r.json_schema, "{not parsed");
  EXPECT_TRUE(r.json_mode);
  // The key order z then a is kept here as well, as in message documents.
  EXPECT_EQ(r.additional_template_fields.dump(), R"({"z":1,"a":[true]})");
  EXPECT_EQ(r.escaped_special_tokens, (templating::EscapesMap{{"<a>", "[a]"}, {"<b>", "[b]"}}));
  // Reading a generation-4 record leaves vsp5_mode false even when every other field is set.
  EXPECT_FALSE(r.vsp5_mode);
}

// The enumerations are set without their has_ flags first, so the first read shows them ignored,
// while skip_preamble is a plain bool and is read straight away.
TEST(FfiRenderRequest, Vsp3OptionalEnumerationsAndFlags) {
  CRenderVsp3Options in = blank3();
  in.safety_mode = LUMIRA_SAFETY_MODE_CONTEXTUAL;
  in.citation_quality = LUMIRA_CITATION_QUALITY_OFF;
  in.reasoning_type = LUMIRA_REASONING_DISABLED;
  in.skip_preamble = true;
  // Without their flags the values are not read.
  templating::RenderVsp3Options r = read3(in);
  EXPECT_EQ(r.safety_mode, std::nullopt);
  EXPECT_EQ(r.citation_quality, CitationQuality::On);
  EXPECT_EQ(r.reasoning_type, std::nullopt);
  EXPECT_TRUE(r.skip_preamble);
  // The chained assignment sets all three flags at once, and the same record is read again.
  in.has_safety_mode = in.has_citation_quality = in.has_reasoning_type = true;
  r = read3(in);
  EXPECT_EQ(r.safety_mode, SafetyMode::Contextual);
  EXPECT_EQ(r.citation_quality, CitationQuality::Off);
  EXPECT_EQ(r.reasoning_type, ReasoningType::Disabled);
  // The Unknown value passes through to its own enumerator instead of being refused or mapped to a
  // default.
  in.citation_quality = LUMIRA_CITATION_QUALITY_UNKNOWN;
  EXPECT_EQ(read3(in).citation_quality, CitationQuality::Unknown);
}

// One row of the template-choice table: the engine flag, the two C texts, and the texts the read
// record must hold.
struct TemplateCase {
  bool use_jinja;
  const char* liquid;
  const char* jinja;
  // What the record holds; nullptr for the generation's default Liquid text.
  const char* expected_liquid;
  const char* expected_jinja;
};

// Generation 3 keeps only the chosen engine's text: {false, "", "J"} gives the default Liquid text
// and an empty Jinja text, and {true, "L", "J"} drops "L" for the default. Generation 4 always
// keeps the Jinja text and takes the Liquid text only when use_jinja is false.
TEST(FfiRenderRequest, EachEngineTakesItsTemplateText) {
  const TemplateCase vsp3_cases[] = {
      {false, "L", "J", "L", ""},
      {false, "", "J", nullptr, ""},
      {true, "L", "J", nullptr, "J"},
      {true, "L", "", nullptr, ""},
  };
  for (const TemplateCase& c : vsp3_cases) {
    CRenderVsp3Options in = blank3();
    in.use_jinja = c.use_jinja;
    in.template_ = c.liquid;
    in.template_jinja = c.jinja;
    const templating::RenderVsp3Options r = read3(in);
    // A nullptr expectation is compared against a default-constructed record's text, so the table
    // needs no copy of the default template.
    EXPECT_EQ(r.template_, c.expected_liquid ? c.expected_liquid : templating::RenderVsp3Options{}.template_)
        << c.use_jinja << c.liquid << c.jinja;
    EXPECT_EQ(r.template_jinja, c.expected_jinja) << c.use_jinja << c.liquid << c.jinja;
    EXPECT_EQ(r.use_jinja, c.use_jinja);
  }
  const TemplateCase vsp4_cases[] = {
      {false, "L", "J", "L", "J"},
      {false, "", "J", nullptr, "J"},
      {false, "L", "", "L", ""},
      {true, "L", "J", nullptr, "J"},
      {true, "L", "", nullptr, ""},
  };
  for (const TemplateCase& c : vsp4_cases) {
    CRenderVsp4Options in = blank4();
    in.use_jinja = c.use_jinja;
    in.template_ = c.liquid;
    in.template_jinja = c.jinja;
    const templating::RenderVsp4Options r = read4(in);
    EXPECT_EQ(r.template_, c.expected_liquid ? c.expected_liquid : templating::RenderVsp4Options{}.template_)
        << c.use_jinja << c.liquid << c.jinja;
    EXPECT_EQ(r.template_jinja, c.expected_jinja) << c.use_jinja << c.liquid << c.jinja;
  }
}

// Each text is placed in four spots at once: as a top-level document it becomes an empty object
// that still holds its place in the list, as a message document it becomes absent, and as tool
// parameters or extra fields it becomes an empty object.
TEST(FfiRenderRequest, JsonTextsThatAreNoObjectsAreEmpty) {
  // The cases cover NULL, an array, text that is not JSON, an object with trailing text, a bare
  // string, an empty string and a truncated object.
  const char* const not_objects[] = {nullptr, "[1, 2]", "not json", "{\"a\": 1} trailing", "\"s\"", "", "{\"a\": }"};
  for (const char* text : not_objects) {
    const char* const documents[] = {text, "{\"k\": \"v\"}"};
    const CContent item = {.type = LUMIRA_CONTENT_DOCUMENT, .document = text};
    const CMessage message = {.role = LUMIRA_ROLE_TOOL, .content = &item, .content_len = 1};
    const CTool tool = {.name = "n", .description = "d", .parameters = text};
    CRenderVsp4Options in = blank4();
    in.messages = &message;
    in.messages_len = 1;
    in.documents = documents;
    in.documents_len = 2;
    in.available_tools = &tool;
    in.available_tools_len = 1;
    in.additional_template_fields = text;
    const templating::RenderVsp4Options r = read4(in);
    // A NULL text cannot be streamed, so it is labelled by name in failure messages.
    const std::string what = text ? text : "NULL";
    EXPECT_EQ(r.documents, (std::vector<Value>{Value::object(), Value{{"k", "v"}}})) << what;
    EXPECT_EQ(r.messages.at(0).content.at(0).document, std::nullopt) << what;
    EXPECT_EQ(r.available_tools.at(0).parameters, Value::object()) << what;
    EXPECT_EQ(r.additional_template_fields, Value::object()) << what;
  }
}

// The escapes map is the one JSON text that is refused rather than dropped, with the JSON readers'
// messages: rendering without the escaping asked for would be a failure reported as success.
TEST(FfiRenderRequest, EscapesMapIsReadStrictly) {
  CRenderVsp4Options in = blank4();
  in.escaped_special_tokens = R"({"<z>": "Z", "": "E", "<\u00e9>": "\u00e9"})";
  EXPECT_EQ(read4(in).escaped_special_tokens, (templating::EscapesMap{{"", "E"}, {"<z>", "Z"}, {"<\xC3\xA9>", "\xC3\xA9"}}));
  // NULL means no escapes, while the empty string in the table below is refused.
  in.escaped_special_tokens = nullptr;
  EXPECT_TRUE(read4(in).escaped_special_tokens.empty());

  // Type errors are matched with their full message, which names the offending key; syntax errors
  // (trailing comma, trailing text, empty text) are matched on the field prefix only.
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {R"({"<|E|>": null})", "escaped_special_tokens.<|E|>: invalid type: null, expected a string"},
      {R"({"a": "A", "<n>": 1})", "escaped_special_tokens.<n>: invalid type: integer `1`, expected a string"},
      {R"({"<o>": {}})", "escaped_special_tokens.<o>: invalid type: map, expected a string"},
      {R"(["<|E|>"])", "escaped_special_tokens: invalid type: sequence, expected a map"},
      {R"("<|E|>")", "escaped_special_tokens: invalid type: string \"<|E|>\", expected a map"},
      {R"({"<|E|>": "",})", "escaped_special_tokens: "},
      {R"({"a": "b"} trailing)", "escaped_special_tokens: "},
      {"", "escaped_special_tokens: "},
  };
  for (const auto& [text, error] : refused) {
    in.escaped_special_tokens = text;
    auto read = read_render_vsp4_options(in);
    ASSERT_FALSE(read.ok()) << text;
    // Only the prefix is fixed, so the rest of the parser's message may vary without failing the
    // test.
    EXPECT_TRUE(read.error().starts_with(error)) << text << " -> " << read.error();
    CRenderVsp3Options in3 = blank3();
    in3.escaped_special_tokens = text;
    // The generation-3 reader must refuse the same text with the same message, word for word.
    auto read3 = read_render_vsp3_options(in3);
    ASSERT_FALSE(read3.ok()) << text;
    EXPECT_EQ(read3.error(), read.error());
  }
}

// Shows the rules for pointer-and-count pairs: NULL with any count reads as empty, and multipart
// alone tells an empty list apart from an absent one.
TEST(FfiRenderRequest, ArraysAndMultipartPresence) {
  const CContent nested = {.type = LUMIRA_CONTENT_TEXT, .text = "n"};
  const CContent items[] = {
      {.type = LUMIRA_CONTENT_MULTIPART, .multipart = &nested, .multipart_len = 0},
      {.type = LUMIRA_CONTENT_MULTIPART, .multipart = nullptr, .multipart_len = 3},
  };
  // A NULL pointer is the empty list whatever the count.
  const CMessage message = {.role = LUMIRA_ROLE_TOOL, .content = items, .content_len = 2, .tool_calls = nullptr,
                            .tool_calls_len = 4, .citations = nullptr, .citations_len = 2};
  CRenderVsp4Options in = blank4();
  in.messages = &message;
  in.messages_len = 1;
  // The documents and tools pointers are still NULL from blank4, so these counts of 5 are ignored.
  in.documents_len = 5;
  in.available_tools_len = 5;
  const templating::RenderVsp4Options r = read4(in);
  ASSERT_EQ(r.messages.size(), 1u);
  const Message& m = r.messages[0];
  ASSERT_EQ(m.content.size(), 2u);
  EXPECT_EQ(m.content[0].multipart, std::vector<Content>{});
  EXPECT_EQ(m.content[1].multipart, std::nullopt);
  EXPECT_TRUE(m.tool_calls.empty());
  EXPECT_TRUE(m.citations.empty());
  EXPECT_TRUE(r.documents.empty());
  EXPECT_TRUE(r.available_tools.empty());
  // A non-NULL pointer with a count of 0 is empty too, except for multipart.
  in.messages_len = 0;
  EXPECT_TRUE(read4(in).messages.empty());
}

// Only the template texts are checked strictly: an invalid byte in template_id or dev_instruction
// is replaced, while a Jinja text cut off partway through a sequence makes the whole read fail
// with an error that names the field.
TEST(FfiRenderRequest, TemplateTextsAreReadStrictlyAndOtherStringsLeniently) {
  CRenderVsp4Options in = blank4();
  in.template_id = "\xFF" "id";
  // The last character is cut off partway through, and the remaining bytes give one replacement,
  // as checked below.
  in.dev_instruction = "a\xF0\x9F\x98";
  in.template_jinja = "caf\xC3\xA9";
  const templating::RenderVsp4Options r = read4(in);
  EXPECT_EQ(r.template_id, FFFD "id");
  EXPECT_EQ(r.dev_instruction, "a" FFFD);
  EXPECT_EQ(r.template_jinja, "caf\xC3\xA9");
  in.template_jinja = "caf\xC3";
  auto refused = read_render_vsp4_options(in);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "template_jinja: text is not valid UTF-8");
}

}  // namespace
}  // namespace lumira::ffi
