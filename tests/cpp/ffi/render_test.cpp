// The C render calls against the C++ entry points: each request is written once as C records and
// once as the JSON config that the options readers take, and both routes must give the same
// prompt, or the same error text, for every generation, engine and built-in template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/lumira.h"
#include "json/parse.h"
#include "templating/render.h"

// The C records are built the C way, with designated initializers that leave the other fields zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "../../c/render_requests.h"

namespace lumira::ffi {
namespace {

using templating::RenderVsp3Options;
using templating::RenderVsp4Options;

// Frees the C result when the scope ends, even when an ASSERT returns early, so a failing case
// does not leak.
struct Envelope {
  CRenderResult* ptr;
  ~Envelope() { lumira_render_result_free(ptr); }
};

// Parses a JSON constant; if parsing fails it records the failure and returns an empty object, so
// the comparisons still run and report their own mismatches.
json::Value config(const char* text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : json::Value::object();
}

// Sets the template choice of a JSON config the way the C request sets it.
json::Value with_choice(json::Value value, bool use_jinja, const char* template_id) {
  // use_jinja is always written, but template_id only when it is non-NULL, so a NULL id leaves the
  // JSON reader on the same default as the C request.
  value["use_jinja"] = use_jinja;
  if (template_id != nullptr) value["template_id"] = template_id;
  return value;
}

// Requires that the C call succeed exactly when the C++ call does: on success the error is NULL
// and the result text matches, and on failure the result is NULL and the error equals the C++
// error's fmt() text.
void expect_same(CRenderResult* c_call, const Result<std::string, LumiraError>& cpp_call, const std::string& what) {
  Envelope e{c_call};
  ASSERT_NE(e.ptr, nullptr) << what;
  if (cpp_call.ok()) {
    EXPECT_EQ(e.ptr->error, nullptr) << what << ": " << e.ptr->error;
    ASSERT_NE(e.ptr->result, nullptr) << what;
    // Comparing with a std::string compares the text, not the pointer.
    EXPECT_EQ(e.ptr->result, cpp_call.value()) << what;
  } else {
    EXPECT_EQ(e.ptr->result, nullptr) << what;
    ASSERT_NE(e.ptr->error, nullptr) << what;
    EXPECT_EQ(e.ptr->error, cpp_call.error().fmt()) << what;
  }
}

template <class Options>
Options read_config(const json::Value& value) {
  auto read = Options::deserialize(value);
  EXPECT_TRUE(read.ok()) << read.error().to_string();
  return read.ok() ? std::move(read).value() : Options{};
}

void expect_same3(const CRenderVsp3Options& c, const json::Value& json, const std::string& what) {
  expect_same(lumira_render_vsp3(&c), templating::render_vsp3(read_config<RenderVsp3Options>(json)), what);
}
void expect_same4(const CRenderVsp4Options& c, const json::Value& json, const std::string& what) {
  expect_same(lumira_render_vsp4(&c), templating::render_vsp4(read_config<RenderVsp4Options>(json)), what + ", vsp4");
}
// Generation 5 takes the generation-4 options record on both routes, and only the entry point
// differs.
void expect_same5(const CRenderVsp4Options& c, const json::Value& json, const std::string& what) {
  expect_same(lumira_render_vsp5(&c), templating::render_vsp5(read_config<RenderVsp4Options>(json)), what + ", vsp5");
}

// The JSON form of the request that greeting_request builds as C records; the two must describe
// the same request, or the comparison checks two different inputs.
constexpr const char* kGreeting = R"({
  "messages": [
    {"role": "user", "content": [{"type": "text", "text": "Hi"}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "Hello"}]},
    {"role": "user", "content": [{"type": "text", "text": "Bye"}]}],
  "dev_instruction": "Be brief.", "skip_preamble": true})";

// Covers two tool calls answered by two tool messages, one of them with no content, and a final
// answer that starts with thinking.
constexpr const char* kResearch = R"({
  "messages": [
    {"role": "user", "content": [{"type": "text", "text": "Q"}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "plan"}],
     "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}, {"id": "b", "name": "g", "parameters": "{}"}]},
    {"role": "tool", "content": [{"type": "text", "text": "r1"}, {"type": "text", "text": "r2"}], "tool_call_id": "a"},
    {"role": "tool", "tool_call_id": "b"},
    {"role": "chatbot", "content": [{"type": "thinking", "thinking": "T"}, {"type": "text", "text": "Ans"}]}],
  "documents": [{"title": "D"}], "skip_preamble": true})";

// Tool parameters are an object in available_tools but a JSON string inside tool_calls, as the
// readers take them.
constexpr const char* kCalc = R"({
  "messages": [
    {"role": "user", "content": [{"type": "text", "text": "What is 2+2?"}]},
    {"role": "chatbot", "tool_calls": [{"id": "call_a", "name": "calc", "parameters": "{\"expr\":\"2+2\"}"}]},
    {"role": "tool", "content": [{"type": "text", "text": "4"}], "tool_call_id": "call_a"}],
  "available_tools": [{"name": "calc", "description": "Calculator",
                       "parameters": {"type": "object", "properties": {"expr": {"type": "string"}}}}],
  "grounding": "disabled"})";

// Two engines times four ids (NULL meaning the default) times three requests gives 24 comparisons.
// An id that a route refuses still counts, as long as both routes give the same error text.
TEST(FfiRender, Vsp3RequestsMatchTheEntryPoint) {
  const char* const ids[] = {nullptr, "vsp3-v1", "vsp3-v2", "vsp3-v3"};
  for (const bool use_jinja : {false, true}) {
    for (const char* id : ids) {
      const std::string what = std::string(use_jinja ? "jinja " : "liquid ") + (id ? id : "default");
      expect_same3(greeting_request(use_jinja, id), with_choice(config(kGreeting), use_jinja, id), "greeting " + what);
      expect_same3(research_request(use_jinja, id), with_choice(config(kResearch), use_jinja, id), "research " + what);
      expect_same3(empty_vsp3_request(use_jinja, id), with_choice(json::Value::object(), use_jinja, id), "empty " + what);
    }
  }
}

TEST(FfiRender, Vsp4AndVsp5RequestsMatchTheEntryPoints) {
  // Both spellings vsp4-hf and vsp4_hf are listed, and the generation-5 ids go through the
  // generation-4 entry point too, so each pairing is checked for the same prompt or the same
  // error.
  const char* const ids[] = {nullptr, "vsp4-v1", "vsp4-v2", "vsp4-hf", "vsp4_hf", "vsp5", "vsp5-strict", "vsp5-no-escape"};
  for (const bool use_jinja : {false, true}) {
    for (const char* id : ids) {
      const std::string what = std::string(use_jinja ? "jinja " : "liquid ") + (id ? id : "default");
      const json::Value calc = with_choice(config(kCalc), use_jinja, id);
      const json::Value empty = with_choice(json::Value::object(), use_jinja, id);
      expect_same4(calc_request(use_jinja, id), calc, "calc " + what);
      expect_same5(calc_request(use_jinja, id), calc, "calc " + what);
      expect_same4(empty_vsp4_request(use_jinja, id), empty, "empty " + what);
      expect_same5(empty_vsp4_request(use_jinja, id), empty, "empty " + what);
    }
  }
}

// Every option and every kind of message field at once.
TEST(FfiRender, FullRequestsMatchTheEntryPoints) {
  // The citation points at tool call 0 and its result 0, which is the search call and its single
  // document below; const is cast away only because the C record fields are non-const pointers.
  const size_t result_indices[] = {0};
  const CSource source = {.tool_call_index = 0, .tool_result_indices = const_cast<size_t*>(result_indices),
                          .tool_result_indices_len = 1};
  const CFilterCitation citation = {.start_index = 4, .end_index = 8, .text = const_cast<char*>("8849"),
                                    .sources = const_cast<CSource*>(&source), .sources_len = 1};
  const CImage image = {"<image 1>"};
  // The text contains the token that the escapes map below rewrites, so escaping is exercised on
  // both routes.
  const CContent user_items[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "Look <|END|> here"},
                                 {.type = LUMIRA_CONTENT_IMAGE, .image = &image}};
  const CContent system_items[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "Be exact."}};
  const CToolCall calls[] = {{.id = "s1", .name = "search", .parameters = R"({"q": "a<b", "n": [1, "x"]})"}};
  const CContent plan[] = {{.type = LUMIRA_CONTENT_TEXT, .text = "I will search."}};
  const CContent result_items[] = {{.type = LUMIRA_CONTENT_DOCUMENT, .document = R"({"url": "u", "snippet": "8849 m"})"}};
  const CContent answer[] = {{.type = LUMIRA_CONTENT_THINKING, .thinking = "Found it."},
                             {.type = LUMIRA_CONTENT_TEXT, .text = "It is 8849 m."}};
  const CMessage messages[] = {
      {.role = LUMIRA_ROLE_SYSTEM, .content = system_items, .content_len = 1},
      {.role = LUMIRA_ROLE_USER, .content = user_items, .content_len = 2},
      {.role = LUMIRA_ROLE_CHATBOT, .content = plan, .content_len = 1, .tool_calls = calls, .tool_calls_len = 1},
      {.role = LUMIRA_ROLE_TOOL, .content = result_items, .content_len = 1, .tool_call_id = "s1"},
      {.role = LUMIRA_ROLE_CHATBOT, .content = answer, .content_len = 2, .citations = &citation, .citations_len = 1},
  };
  const CTool tools[] = {{.name = "search", .description = "Searches.", .parameters = R"({"type": "object"})"}};
  const char* const documents[] = {R"({"title": "T", "data": {"text": "x"}})", R"({"title": "U"})"};
  const char* const extra = R"({"reasoning_effort": "low", "json_mode": "caller"})";
  const char* const escapes = R"({"<|END|>": "<END>"})";

  // The same five messages as the C array above, field by field; is_thinking is written false to
  // match the zeroed C field.
  const char* const json_messages = R"([
    {"role": "system", "content": [{"type": "text", "text": "Be exact."}]},
    {"role": "user", "content": [{"type": "text", "text": "Look <|END|> here"},
                                 {"type": "image", "image": {"template_placeholder": "<image 1>"}}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "I will search."}],
     "tool_calls": [{"id": "s1", "name": "search", "parameters": "{\"q\": \"a<b\", \"n\": [1, \"x\"]}"}]},
    {"role": "tool", "content": [{"type": "document", "document": {"url": "u", "snippet": "8849 m"}}],
     "tool_call_id": "s1"},
    {"role": "chatbot", "content": [{"type": "thinking", "thinking": "Found it."}, {"type": "text", "text": "It is 8849 m."}],
     "citations": [{"start_index": 4, "end_index": 8, "text": "8849",
                    "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}], "is_thinking": false}]}])";
  // Fields shared by both generations; each generation adds its own fields to a copy of this
  // object.
  json::Value common = json::Value::object();
  common["messages"] = config(json_messages);
  common["dev_instruction"] = "dev";
  common["documents"] = config(R"([{"title": "T", "data": {"text": "x"}}, {"title": "U"}])");
  common["available_tools"] = config(R"([{"name": "search", "description": "Searches.", "parameters": {"type": "object"}}])");
  common["reasoning_type"] = "disabled";
  common["response_prefix"] = "Answer:";
  common["json_schema"] = R"({"type": "object"})";
  common["json_mode"] = true;
  common["additional_template_fields"] = config(extra);
  common["escaped_special_tokens"] = config(escapes);

  for (const bool use_jinja : {false, true}) {
    // C++ designated initializers must follow the record's field order, so this list follows the
    // CRenderVsp3Options field order and cannot be reordered freely.
    CRenderVsp3Options c3 = {.messages = messages, .messages_len = 5, .template_ = "", .template_jinja = "",
                             .use_jinja = use_jinja, .dev_instruction = "dev", .documents = documents,
                             .documents_len = 2, .available_tools = tools, .available_tools_len = 1,
                             .safety_mode = LUMIRA_SAFETY_MODE_STRICT, .has_safety_mode = true,
                             .citation_quality = LUMIRA_CITATION_QUALITY_OFF, .has_citation_quality = true,
                             .reasoning_type = LUMIRA_REASONING_DISABLED, .has_reasoning_type = true,
                             .skip_preamble = false, .response_prefix = "Answer:", .json_schema = R"({"type": "object"})",
                             .json_mode = true, .additional_template_fields = extra, .escaped_special_tokens = escapes};
    json::Value j3 = common;
    j3["use_jinja"] = use_jinja;
    j3["safety_mode"] = "strict";
    j3["citation_quality"] = "off";
    // Generation 3 refuses multipart items only; this request has none, so both routes render.
    for (const char* id : {static_cast<const char*>(nullptr), "vsp3-v2", "vsp3-v3"}) {
      c3.template_id = id;
      json::Value j = j3;
      if (id) j["template_id"] = id;
      expect_same3(c3, j, std::string("full vsp3 ") + (id ? id : "default") + (use_jinja ? " jinja" : " liquid"));
    }

    // The same messages, documents, tools, extra fields and escapes as generation 3, plus a
    // platform instruction and grounding in place of the safety mode and citation quality.
    CRenderVsp4Options c4 = {.messages = messages, .messages_len = 5, .template_ = "", .template_jinja = "",
                             .use_jinja = use_jinja, .dev_instruction = "dev", .platform_instruction = "platform",
                             .documents = documents, .documents_len = 2, .available_tools = tools,
                             .available_tools_len = 1, .grounding = LUMIRA_GROUNDING_ENABLED, .has_grounding = true,
                             .reasoning_type = LUMIRA_REASONING_DISABLED, .has_reasoning_type = true,
                             .response_prefix = "Answer:", .json_schema = R"({"type": "object"})", .json_mode = true,
                             .additional_template_fields = extra, .escaped_special_tokens = escapes};
    json::Value j4 = common;
    j4["use_jinja"] = use_jinja;
    j4["platform_instruction"] = "platform";
    j4["grounding"] = "enabled";
    // Each id is sent to both the generation-4 and generation-5 entry points, so vsp5-strict also
    // goes through render_vsp4.
    for (const char* id : {static_cast<const char*>(nullptr), "vsp4-hf", "vsp5-strict"}) {
      c4.template_id = id;
      json::Value j = j4;
      if (id) j["template_id"] = id;
      const std::string what = std::string("full ") + (id ? id : "default") + (use_jinja ? " jinja" : " liquid");
      expect_same4(c4, j, what);
      expect_same5(c4, j, what);
    }
  }
}

// A caller's template texts reach the renderer exactly as the JSON config gives them.
TEST(FfiRender, CallersTemplateTextsMatchTheEntryPoints) {
  // The two templates print roles in different brackets, so the output shows which engine rendered
  // it.
  const char* const liquid = "{% for m in messages %}[{{ m.role }}]{% endfor %}";
  const char* const jinja = "{% for m in messages %}<{{ m.role }}>{% endfor %}";
  for (const bool use_jinja : {false, true}) {
    for (const bool give_liquid : {false, true}) {
      CRenderVsp4Options c = calc_request(use_jinja, nullptr);
      // When no Liquid text is given the C field is empty and the JSON has no "template" key, so
      // both routes fall back to the default Liquid text.
      c.template_ = give_liquid ? liquid : "";
      c.template_jinja = jinja;
      json::Value j = with_choice(config(kCalc), use_jinja, nullptr);
      if (give_liquid) j["template"] = liquid;
      j["template_jinja"] = jinja;
      const std::string what = std::string(use_jinja ? "jinja" : "liquid") + (give_liquid ? " with liquid text" : "");
      expect_same4(c, j, what);
      expect_same5(c, j, what);
      // Generation 3 drops the text of the engine it does not use; the JSON reader keeps both,
      // and the renderer ignores that one.
      CRenderVsp3Options c3 = greeting_request(use_jinja, nullptr);
      c3.template_ = give_liquid ? liquid : "";
      c3.template_jinja = jinja;
      json::Value j3 = with_choice(config(kGreeting), use_jinja, nullptr);
      if (give_liquid) j3["template"] = liquid;
      j3["template_jinja"] = jinja;
      expect_same3(c3, j3, "vsp3 " + what);
    }
  }
}

}  // namespace
}  // namespace lumira::ffi
