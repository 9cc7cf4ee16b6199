// The render entry points: which template each request renders, the variables that reach a
// caller's template, and the failures with their kinds and texts.
//
// Template choice is checked through the plans (the chosen text is compared with the built-in
// constants) and by comparing a render with rendering the chosen text as the caller's template,
// so none of this depends on the wording of the built-in texts.
#include "templating/render.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "templating/jinja_conversion.h"
#include "templating/messages.h"
#include "templating/render_plan.h"
#include "templating/tools_documents.h"

namespace lumira::templating {
namespace {

// Parses and unwraps; the texts are valid JSON.
json::Value json_of(std::string_view text) { return json::parse(text).value(); }

// Readers that unwrap, so a test's own request text that fails to read stops the test at once.
RenderVsp3Options vsp3(std::string_view text) { return RenderVsp3Options::deserialize(json_of(text)).value(); }
RenderVsp4Options vsp4(std::string_view text) { return RenderVsp4Options::deserialize(json_of(text)).value(); }

// Folds either kind of result into one string: a failure becomes "error: " plus its display text,
// a prompt stays as it is, and a plan gives its template text, so equality checks cover failures
// too.
template <class T>
std::string text_of(const Result<T, LumiraError>& result) {
  if (!result.ok()) return "error: " + result.error().fmt();
  // if constexpr picks the branch at compile time, so template_text is only named for plan
  // results, where it exists.
  if constexpr (std::is_same_v<T, std::string>) {
    return result.value();
  } else {
    return result.value().template_text;
  }
}

// A request with a bit of everything, for the choice cases.
constexpr std::string_view kRequest = R"(
  "messages": [{"role": "system", "content": [{"type": "text", "text": "sys"}]},
               {"role": "user", "content": [{"type": "text", "text": "hello"}]}],
  "documents": [{"title": "t", "text": "d"}],
  "available_tools": [{"name": "search", "description": "finds", "parameters": {"type": "object"}}])";

// Wraps kRequest and any extra members in braces; an empty extra adds no comma, so request("") is
// a valid object.
std::string request(std::string_view extra) {
  std::string out = "{" + std::string(kRequest);
  if (!extra.empty()) out += ", " + std::string(extra);
  return out + "}";
}

TEST(Render, TemplateChoice) {
  enum Generation { G3, G4, G5 };
  struct Case {
    Generation generation;
    std::string_view options;
    TemplateEngine engine;
    std::string_view text;  // the text the plan must hold
    bool builtin;
  };
  // With use_jinja and no id, the first built-in text of the generation is chosen. An id beats
  // template_jinja. A caller's text is used only without an id. Without use_jinja, generations 3
  // and 4 take template_, whose default is the built-in Liquid text, and ignore the id even if it
  // is unknown. Generation 4 also accepts "vsp4_hf". Generation 5 is always Jinja: id, then
  // template_jinja, then its default, and a caller's Liquid text is ignored whenever use_jinja, an
  // id or template_jinja is present.
  const Case cases[] = {
      {G3, R"("use_jinja": true)", TemplateEngine::Jinja, VSP3_V1_TEMPLATE, true},
      {G3, R"("use_jinja": true, "template_id": "vsp3-v2")", TemplateEngine::Jinja, VSP3_V2_TEMPLATE, true},
      {G3, R"("use_jinja": true, "template_id": "vsp3-v3", "template_jinja": "mine")", TemplateEngine::Jinja,
       VSP3_V3_TEMPLATE, true},
      {G3, R"("use_jinja": true, "template_jinja": "mine")", TemplateEngine::Jinja, "mine", false},
      {G3, R"("template_id": "nonsense", "template_jinja": "mine")", TemplateEngine::Liquid,
       DEFAULT_VSP3_LIQUID_TEMPLATE, true},
      {G3, R"("template": "liquid {{ x }}")", TemplateEngine::Liquid, "liquid {{ x }}", false},
      {G4, R"("use_jinja": true)", TemplateEngine::Jinja, VSP4_V1_TEMPLATE, true},
      {G4, R"("use_jinja": true, "template_id": "vsp4-v2")", TemplateEngine::Jinja, VSP4_V2_TEMPLATE, true},
      {G4, R"("use_jinja": true, "template_id": "vsp4-hf")", TemplateEngine::Jinja, VSP4_HF_TEMPLATE, true},
      {G4, R"("use_jinja": true, "template_id": "vsp4_hf")", TemplateEngine::Jinja, VSP4_HF_TEMPLATE, true},
      {G4, R"("use_jinja": true, "template_jinja": "mine")", TemplateEngine::Jinja, "mine", false},
      {G4, "", TemplateEngine::Liquid, DEFAULT_VSP4_LIQUID_TEMPLATE, true},
      {G4, R"("template_id": "vsp4-v2")", TemplateEngine::Liquid, DEFAULT_VSP4_LIQUID_TEMPLATE, true},
      {G5, "", TemplateEngine::Jinja, VSP5_TEMPLATE, true},
      {G5, R"("template_id": "vsp5-strict", "template_jinja": "mine")", TemplateEngine::Jinja, VSP5_STRICT_TEMPLATE,
       true},
      {G5, R"("template_id": "vsp5-no-escape")", TemplateEngine::Jinja, VSP5_NO_ESCAPE_TEMPLATE, true},
      {G5, R"("template_id": "vsp5")", TemplateEngine::Jinja, VSP5_TEMPLATE, true},
      {G5, R"("template": "my liquid", "template_jinja": "mine")", TemplateEngine::Jinja, "mine", false},
      {G5, R"("template": "my liquid", "template_id": "vsp5")", TemplateEngine::Jinja, VSP5_TEMPLATE, true},
      {G5, R"("use_jinja": true, "template": "my liquid")", TemplateEngine::Jinja, VSP5_TEMPLATE, true},
  };
  for (const auto& c : cases) {
    const std::string json = request(c.options);
    SCOPED_TRACE(json);
    // Generation 5 reads a generation-4 record; the chained conditions pick the planner of the
    // row's generation.
    Result<RenderPlan, LumiraError> plan = c.generation == G3   ? plan_vsp3(vsp3(json))
                                           : c.generation == G4 ? plan_vsp4(vsp4(json))
                                                                : plan_vsp5(vsp4(json));
    ASSERT_TRUE(plan.ok()) << plan.error().fmt();
    EXPECT_EQ(plan.value().engine, c.engine);
    EXPECT_EQ(plan.value().template_text, c.text);
    EXPECT_EQ(plan.value().builtin, c.builtin);
    // The entry point renders exactly its plan.
    Result<std::string, LumiraError> rendered = c.generation == G3   ? render_vsp3(vsp3(json))
                                                : c.generation == G4 ? render_vsp4(vsp4(json))
                                                                     : render_vsp5(vsp4(json));
    // The entry point's prompt, or its failure, must equal rendering its own plan.
    EXPECT_EQ(text_of(rendered), text_of(render_plan(plan.value())));
  }
}

TEST(Render, BuiltinRendersAsTheSameTextGivenByTheCaller) {
  // A built-in id renders what the caller's copy of that text renders (compiled for the call).
  for (auto id : {"vsp4-v1", "vsp4-v2", "vsp4-hf"}) {
    auto by_id = vsp4(request(R"("use_jinja": true, "template_id": ")" + std::string(id) + "\""));
    auto by_text = vsp4(request(R"("use_jinja": true)"));
    // from_str(id) gives the built-in text. Set as template_jinja with no id, it is compiled as a
    // caller's text for the call, so equal prompts show that the shared compiled built-ins render
    // like a fresh compile.
    by_text.template_jinja = std::string(VSP4JinjaTemplates::from_str(id).value().text());
    EXPECT_EQ(text_of(render_vsp4(by_id)), text_of(render_vsp4(by_text))) << id;
  }
  for (auto id : {"vsp3-v1", "vsp3-v2", "vsp3-v3"}) {
    auto by_id = vsp3(request(R"("use_jinja": true, "template_id": ")" + std::string(id) + "\""));
    auto by_text = vsp3(request(R"("use_jinja": true)"));
    by_text.template_jinja = std::string(VSP3JinjaTemplates::from_str(id).value().text());
    EXPECT_EQ(text_of(render_vsp3(by_id)), text_of(render_vsp3(by_text))) << id;
  }
  // Generation 5 is generation 4 with Jinja on and raw tool names.
  auto v5 = vsp4(request(R"("template_id": "vsp5-strict")"));
  auto as_v4 = vsp4(request(R"("use_jinja": true)"));
  as_v4.template_jinja = std::string(VSP5_STRICT_TEMPLATE);
  // vsp5_mode makes the generation-4 entry point build generation-5 variables.
  as_v4.vsp5_mode = true;
  EXPECT_EQ(text_of(render_vsp5(v5)), text_of(render_vsp4(as_v4)));
  // The variables are compared as well as the prompts, so a difference the template does not print
  // still fails.
  EXPECT_EQ(plan_vsp5(v5).value().variables, plan_vsp4(as_v4).value().variables);
}

TEST(Render, Failures) {
  enum Entry { R3, R4, R5 };
  struct Case {
    Entry entry;
    std::string json;
    LumiraError::Kind kind;
    std::string_view text;  // the display text, or its start when it ends with "..."
  };
  const std::string bad_call =
      R"("messages": [{"role": "chatbot", "tool_calls": [{"id": "1", "name": "f", "parameters": "not json"}]}])";
  const std::string multipart_tool =
      R"("messages": [{"role": "tool", "tool_call_id": "1", "content": [{"type": "multipart", "multipart": []}]}])";
  const Case cases[] = {
      {R3, R"({"use_jinja": true, "template_id": "vsp3-v1 "})", LumiraError::TemplateValidation,
       "Template validation error: unknown template id: vsp3-v1 "},
      {R3, R"({"use_jinja": true, "template_id": "vsp4-v1"})", LumiraError::TemplateValidation,
       "Template validation error: unknown template id: vsp4-v1"},
      {R4, R"({"use_jinja": true, "template_id": "VSP4-V1"})", LumiraError::TemplateValidation,
       "Template validation error: unknown template id: VSP4-V1"},
      {R4, R"({"use_jinja": true, "template_id": "vsp5"})", LumiraError::TemplateValidation,
       "Template validation error: unknown template id: vsp5"},
      {R5, R"({"template_id": "VSP5"})", LumiraError::TemplateValidation,
       "Template validation error: unknown template id: VSP5"},
      {R5, R"({"template_id": "vsp4-v1", "use_jinja": true})", LumiraError::TemplateValidation,
       "Template validation error: unknown template id: vsp4-v1"},
      {R5, R"({"template": "{{ x }}"})", LumiraError::TemplateValidation,
       "Template validation error: VSP5 does not support liquid templates; use template_jinja or template_id instead"},
      // One byte short of the built-in text is a caller's text.
      {R5, R"({"template": )" + json::write_compact(std::string(DEFAULT_VSP4_LIQUID_TEMPLATE.substr(1))) + "}",
       LumiraError::TemplateValidation, "Template validation error: VSP5 does not support liquid templates..."},
      {R3, "{" + multipart_tool + "}", LumiraError::TemplateValidation,
       "Template validation error: multipart content type is not supported for vesper 3"},
      {R3, "{" + multipart_tool + R"(, "use_jinja": true})", LumiraError::TemplateValidation,
       "Template validation error: multipart content type is not supported for vesper 3"},
      // Conversion errors come before an unknown id on generations 3 and 4, after it on generation 5.
      {R3, "{" + bad_call + R"(, "use_jinja": true, "template_id": "nope"})", LumiraError::Json,
       "JSON serialization error: ..."},
      {R4, "{" + bad_call + R"(, "use_jinja": true, "template_id": "nope"})", LumiraError::Json,
       "JSON serialization error: ..."},
      {R5, "{" + bad_call + R"(, "template_id": "nope"})", LumiraError::TemplateValidation,
       "Template validation error: unknown template id: nope"},
      {R4, R"({"use_jinja": true, "template_jinja": "ok\n{% for %}"})", LumiraError::Jinja,
       "Template parsing error: syntax error: ... (in chat_template.jinja:2)"},
      {R4, R"({"use_jinja": true, "template_jinja": "{{ 1 + [] }}"})", LumiraError::Jinja,
       "Template parsing error: invalid operation..."},
      {R5, R"({"template_jinja": "{% set ns = namespace() %}{{ ns | tojson }}"})", LumiraError::Jinja,
       "Template parsing error: invalid operation: cannot serialize to JSON (in chat_template.jinja:1)"},
      {R3, R"({"template": "{% if %}"})", LumiraError::Liquid, "Template parsing error: syntax error..."},
      {R4, R"({"template": "{{ n }}", "additional_template_fields": {"n": 18446744073709551615}})", LumiraError::Liquid,
       "Template parsing error: invalid value..."},
      {R3, R"({"additional_template_fields": {"n": 18446744073709551615}})", LumiraError::Liquid,
       "Template parsing error: invalid value..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Generation 5 reads a generation-4 record, as in the choice cases.
    Result<std::string, LumiraError> result = c.entry == R3   ? render_vsp3(vsp3(c.json))
                                              : c.entry == R4 ? render_vsp4(vsp4(c.json))
                                                              : render_vsp5(vsp4(c.json));
    // ASSERT_FALSE evaluates the streamed value() only when the render unexpectedly succeeded, and
    // prints the prompt.
    ASSERT_FALSE(result.ok()) << result.value();
    EXPECT_EQ(result.error().kind(), c.kind);
    const std::string text = result.error().fmt();
    // Three matching modes. A trailing "..." compares a prefix. An inner "... " compares the head
    // and the tail, e.g. "Template parsing error: syntax error: ... (in chat_template.jinja:2)"
    // checks "Template parsing error: syntax error: " at the start and "(in
    // chat_template.jinja:2)" at the end. Otherwise the whole text must match. The trailing form
    // is tested first.
    if (c.text.ends_with("...")) {
      const std::string_view head = c.text.substr(0, c.text.size() - 3);
      EXPECT_EQ(text.substr(0, head.size()), head) << text;
    } else if (auto dots = c.text.find("... "); dots != std::string_view::npos) {
      EXPECT_EQ(text.substr(0, dots), c.text.substr(0, dots)) << text;
      EXPECT_TRUE(text.ends_with(c.text.substr(dots + 4))) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(Render, AcceptedEdges) {
  // A large unsigned number renders on the Jinja path.
  EXPECT_EQ(text_of(render_vsp4(vsp4(
                R"({"use_jinja": true, "template_jinja": "{{ n }}", "additional_template_fields": {"n": 18446744073709551615}})"))),
            "18446744073709551615");
  // Generations 4 and 5 have no multipart check.
  const std::string multipart =
      R"("messages": [{"role": "chatbot", "tool_calls": [{"id": "1", "name": "f", "parameters": "{}"}]},
                      {"role": "tool", "tool_call_id": "1",
                       "content": [{"type": "multipart", "multipart": [{"type": "text", "text": "a"}]}]}])";
  // A multipart item in a tool message is accepted here, though generation 3 rejects it.
  EXPECT_TRUE(plan_vsp4(vsp4("{" + multipart + "}")).ok());
  EXPECT_TRUE(plan_vsp5(vsp4("{" + multipart + "}")).ok());
  // The Liquid path never looks at the id.
  EXPECT_TRUE(render_vsp3(vsp3(R"({"template_id": "nonsense", "template": "ok"})")).ok());
  // An empty Jinja text is no text.
  EXPECT_EQ(plan_vsp4(vsp4(R"({"use_jinja": true, "template_jinja": ""})")).value().template_text, VSP4_V1_TEMPLATE);
}

// Every variable of each generation, printed with tojson by a caller's template in the order in
// which the renderer inserts them.
TEST(Render, VariablesThroughACallersTemplate) {
  struct Case {
    bool vsp3;
    std::string_view options;
    std::vector<std::pair<std::string, std::string>> expected;  // key, tojson text
  };
  // additional_template_fields also sets json_mode, to "caller". In the expected list, json_mode
  // still comes first, where the caller's key was inserted, but holds the request's false: caller
  // fields go in first, and the renderer's values overwrite theirs in place.
  const std::string_view keys3_options =
      R"("use_jinja": true, "dev_instruction": "be \"brief\"", "safety_mode": "strict", "citation_quality": "off",
         "reasoning_type": "enabled", "skip_preamble": true, "response_prefix": "Sure", "json_schema": "{\"a\":1}",
         "json_mode": false, "additional_template_fields": {"json_mode": "caller", "extra": {"b": [1, 2]}})";
  const std::string_view keys4_options =
      R"("use_jinja": true, "dev_instruction": "dev", "platform_instruction": "plat", "grounding": "disabled",
         "reasoning_type": "disabled", "json_mode": true, "additional_template_fields": {"extra": 1.5}, "template_id": "x")";
  // Generation 3: citation_quality "off" becomes citation_mode "OFF", reasoning_type enabled gives
  // both reasoning_options and reasoning, and a schema makes response_format carry it. Generation
  // 4: json_mode true with no schema gives a response_format without schema and json_schema null,
  // grounding disabled gives enable_citations false, and an unset response_prefix is "". tojson
  // prints with a space after each colon and comma.
  const Case cases[] = {
      {true,
       keys3_options,
       {{"json_mode", "false"},
        {"extra", R"({"b": [1, 2]})"},
        {"preamble", R"("be \"brief\"")"},
        {"messages", "[]"},
        {"documents", "[]"},
        {"available_tools", "[]"},
        {"citation_mode", R"("OFF")"},
        {"safety_mode", R"("STRICT")"},
        {"reasoning_options", R"({"enabled": true})"},
        {"skip_preamble", "true"},
        {"skip_thinking", "false"},
        {"response_prefix", R"("Sure")"},
        {"json_schema", R"("{\"a\":1}")"},
        {"add_generation_prompt", "true"},
        {"bos_token", R"("<BOS_TOKEN>")"},
        {"regen_tool_call_ids", "false"},
        {"convert_first_system_msg", "false"},
        {"tools", "[]"},
        {"reasoning", "true"},
        {"response_format", R"({"type": "json_object", "schema": "{\"a\":1}"})"},
        {"developer_preamble", R"("be \"brief\"")"}}},
      {false,
       keys4_options,
       {{"extra", "1.5"},
        {"developer_instruction", R"("dev")"},
        {"platform_instruction_override", R"("plat")"},
        {"messages", "[]"},
        {"documents", "[]"},
        {"available_tools", "[]"},
        {"grounding", R"("DISABLED")"},
        {"response_prefix", R"("")"},
        {"json_schema", "null"},
        {"json_mode", "true"},
        {"add_generation_prompt", "true"},
        {"bos_token", R"("<BOS_TOKEN>")"},
        {"regen_tool_call_ids", "false"},
        {"convert_first_system_msg", "false"},
        {"tools", "[]"},
        {"reasoning", "false"},
        {"response_format", R"({"type": "json_object"})"},
        {"developer_preamble", R"("dev")"},
        {"enable_citations", "false"}}},
  };
  for (const auto& c : cases) {
    std::string tmpl;
    std::string expected;
    for (const auto& [key, value] : c.expected) {
      // One line per variable, "key=" followed by its tojson text, in the expected order.
      tmpl += key + "={{ " + key + " | tojson }}\n";
      expected += key + "=" + value + "\n";
    }
    expected.pop_back();  // the trailing newline of the template is not kept
    std::string json = "{" + std::string(c.options) + "}";
    std::string prompt;
    json::Value variables;
    if (c.vsp3) {
      auto options = vsp3(json);
      // The generation-3 options set no id, so template_jinja is the text that renders.
      options.template_jinja = tmpl;
      prompt = text_of(render_vsp3(options));
      variables = plan_vsp3(options).value().variables;
    } else {
      auto options = vsp4(json);
      // The options set template_id "x"; an id beats template_jinja and "x" is unknown, so it is
      // removed for the caller's text to render.
      options.template_id.reset();
      options.template_jinja = tmpl;
      prompt = text_of(render_vsp4(options));
      variables = plan_vsp4(options).value().variables;
    }
    EXPECT_EQ(prompt, expected);
    // No other keys, and these in this order.
    std::vector<std::string> keys;
    // The variables are walked in insertion order; the key list must equal the expected one
    // exactly, so an extra or missing key or a changed order fails.
    for (auto it = variables.begin(); it != variables.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected_keys;
    for (const auto& entry : c.expected) expected_keys.push_back(entry.first);
    EXPECT_EQ(keys, expected_keys);
  }
}

// A render reads "tools" as the converted tools, whatever the caller's fields hold, exactly as
// the plan's copy shows them.
TEST(Render, ToolsEqualAvailableTools) {
  RenderVsp4Options options = vsp4(request(""));
  options.use_jinja = true;
  // A caller's "tools" field is set to a string, to show that the renderer's converted tools
  // replace it.
  options.additional_template_fields = json::Value::parse(R"({"tools": "caller"})");
  options.template_jinja = "{{ tools | tojson }}\n{{ available_tools | tojson }}\n{{ tools == available_tools }}";
  ASSERT_FALSE(options.available_tools.empty());
  const json::Value variables = plan_vsp4(options).value().variables;
  // write_spaced gives the tojson layout, so the plan's copy of the tools is the expected output
  // for both lines.
  const std::string tools = json::write_spaced(variables["tools"]);
  EXPECT_EQ(text_of(render_vsp4(options)), tools + "\n" + tools + "\ntrue");
  // For generation 5 and generation 3 only agreement with their own plans is checked, not the
  // exact text.
  EXPECT_EQ(text_of(render_vsp5(options)), text_of(render_plan(plan_vsp5(options).value())));
  RenderVsp3Options v3 = vsp3(request(""));
  v3.use_jinja = true;
  v3.template_jinja = options.template_jinja;
  EXPECT_EQ(text_of(render_vsp3(v3)), text_of(render_plan(plan_vsp3(v3).value())));
}

// A C++ caller's values have no nesting cap: a document, tool parameters and an extra field far
// deeper than any reader allows are copied and printed without recursion (no stack overflow).
TEST(Render, CallersDeepValues) {
  // Each step appends an object to the value at the tip and moves the tip to that object's "k"
  // member, so the value nests at least 100000 levels before "end".
  constexpr int kDepth = 100000;
  const auto deep = [] {
    json::Value root = json::Value::array();
    json::Value* tip = &root;
    for (int depth = 0; depth < kDepth; ++depth) tip = &tip->emplace_back(json::Value::object())["k"];
    *tip = "end";
    return root;
  };
  // Built in code rather than read from JSON, so no reader's depth limit applies to these values.
  RenderVsp4Options options;
  options.use_jinja = true;
  options.messages.push_back({Role::User, {}, {}, {}, {}});
  options.messages.back().content.push_back({ContentType::Text, "hi", {}, {}, {}, {}});
  options.documents.push_back(json::Value::object());
  // The same deep shape goes into a document, the parameters of a tool and a caller field, so each
  // conversion path sees it.
  options.documents.back()["data"] = deep();
  options.available_tools.push_back({"t", "d", deep()});
  options.additional_template_fields = json::Value::object();
  options.additional_template_fields["extra"] = deep();
  const std::string extra = json::write_spaced(options.additional_template_fields["extra"]);
  // With use_jinja, no id and no caller text, the first built-in Jinja text renders, and the
  // document's data must appear in it.
  auto prompt = render_vsp4(options);
  ASSERT_TRUE(prompt.ok()) << prompt.error().fmt();
  EXPECT_NE(prompt.value().find(json::write_spaced(options.documents[0]["data"])), std::string::npos);
  options.template_jinja = "{{ extra | tojson }}";
  EXPECT_EQ(text_of(render_vsp5(options)), extra);
  EXPECT_EQ(text_of(render_plan(plan_vsp4(options).value())), extra);

  RenderVsp3Options v3;
  v3.use_jinja = true;
  v3.template_jinja = "{{ extra | tojson }}";
  // Moving the values over keeps them for the generation-3 render without copying the deep trees
  // again.
  v3.messages = std::move(options.messages);
  v3.documents = std::move(options.documents);
  v3.available_tools = std::move(options.available_tools);
  v3.additional_template_fields = std::move(options.additional_template_fields);
  EXPECT_EQ(text_of(render_vsp3(v3)), extra);
}

// The converted lists reach the variables unchanged: the Jinja conversion's output on the Jinja
// path, the template records on the Liquid path.
TEST(Render, ConvertedListsReachTheVariables) {
  const std::string json = request("");
  RenderVsp4Options options = vsp4(json);
  auto liquid = plan_vsp4(options).value().variables;
  auto messages = messages_to_template(options.messages, options.documents, options.escaped_special_tokens).value();
  EXPECT_EQ(liquid["messages"], messages);
  EXPECT_EQ(liquid["available_tools"], tools_to_template(options.available_tools));
  EXPECT_EQ(liquid["documents"], docs_to_template(options.documents, options.escaped_special_tokens).value());

  options.use_jinja = true;
  auto jinja = plan_vsp4(options).value().variables;
  auto converted =
      get_jinja_vars(messages, options.available_tools, options.documents, options.escaped_special_tokens, false)
          .value();
  EXPECT_EQ(jinja["messages"], converted.messages);
  EXPECT_EQ(jinja["available_tools"], converted.tools);
  EXPECT_EQ(jinja["tools"], converted.tools);
  EXPECT_EQ(jinja["documents"], converted.documents);

  auto v5 = plan_vsp5(vsp4(json)).value().variables;
  auto raw =
      get_jinja_vars(messages, options.available_tools, options.documents, options.escaped_special_tokens, true)
          .value();
  EXPECT_EQ(v5["available_tools"], raw.tools);
  EXPECT_EQ(v5["messages"], raw.messages);
}

// Long conversations fit the limits of the built-in templates: 10,000 messages with 3,000 tool
// calls and their results render through every built-in template.
TEST(Render, LongConversationThroughEveryBuiltin) {
  std::vector<Message> messages;
  auto text_item = [](std::string text) {
    Content item;
    item.type = ContentType::Text;
    item.text = std::move(text);
    return item;
  };
  int calls = 0;
  // Each round adds a user question, then a chatbot call with its tool result while fewer than
  // 3000 calls exist, then an answer; the loop stops once 10000 messages are reached.
  for (int i = 0; messages.size() < 10000; ++i) {
    messages.push_back({Role::User, {text_item("Question " + std::to_string(i) + " about the weather")}, {}, {}, {}});
    if (calls < 3000) {
      const std::string id = "call_" + std::to_string(calls++);
      Message call{Role::Chatbot, {}, {{id, "search", R"({"query": "q)" + id + R"("})"}}, {}, {}};
      messages.push_back(std::move(call));
      // The tool message carries the call's id, so each result pairs with the call just before it.
      messages.push_back({Role::Tool, {text_item("result of " + id)}, {}, id, {}});
    }
    messages.push_back({Role::Chatbot, {text_item("Answer " + std::to_string(i))}, {}, {}, {}});
  }
  std::vector<Tool> tools = {{"search", "Searches the web.", json_of(R"({"type": "object"})")}};

  RenderVsp3Options v3;
  v3.messages = std::move(messages);
  v3.available_tools = tools;
  RenderVsp4Options v4;
  // The generation-4 record copies the messages that v3 now holds.
  v4.messages = v3.messages;
  v4.available_tools = tools;

  // One plan per generation and engine; the built-in texts of a generation share its variables.
  std::vector<std::pair<std::string, Result<std::string, LumiraError>>> results;
  auto render_with = [&](const Result<RenderPlan, LumiraError>& plan, std::string_view text, std::string name) {
    ASSERT_TRUE(plan.ok()) << plan.error().fmt();
    // Reuses one plan's engine and variables with each built-in text and marks it built-in, so the
    // shared compiled templates render it.
    RenderPlan with_text{plan.value().engine, std::string(text), true, plan.value().variables};
    results.emplace_back(std::move(name), render_plan(with_text));
  };
  render_with(plan_vsp3(v3), DEFAULT_VSP3_LIQUID_TEMPLATE, "vsp3 liquid");
  render_with(plan_vsp4(v4), DEFAULT_VSP4_LIQUID_TEMPLATE, "vsp4 liquid");
  // Set only after the Liquid plans, so the plans below build the Jinja variables.
  v3.use_jinja = true;
  v4.use_jinja = true;
  const auto jinja3 = plan_vsp3(v3);
  for (auto id : {"vsp3-v1", "vsp3-v2", "vsp3-v3"}) render_with(jinja3, VSP3JinjaTemplates::from_str(id).value().text(), id);
  const auto jinja4 = plan_vsp4(v4);
  for (auto id : {"vsp4-v1", "vsp4-v2", "vsp4-hf"}) render_with(jinja4, VSP4JinjaTemplates::from_str(id).value().text(), id);
  const auto jinja5 = plan_vsp5(v4);
  render_with(jinja5, VSP5_TEMPLATE, "vsp5");
  render_with(jinja5, VSP5_STRICT_TEMPLATE, "vsp5-strict");
  render_with(jinja5, VSP5_NO_ESCAPE_TEMPLATE, "vsp5-no-escape");
  for (const auto& [name, result] : results) EXPECT_TRUE(result.ok()) << name << ": " << result.error().fmt();
}

// The entry points that write into a caller's buffer (one kept between renders) give the prompt or
// the failure of the plain ones over whatever the buffer held, across engines, sizes and failures.
TEST(Render, IntoABufferKeptBetweenRenders) {
  // The buffer starts with 100000 bytes, so a render that appended to it or kept any of its old
  // contents would not match the plain prompt.
  std::string kept(100000, 'x');  // a longer prompt's leftovers
  auto into = [&kept](const Result<std::monostate, LumiraError>& rendered) {
    // On success the buffer itself is the prompt.
    return rendered.ok() ? kept : "error: " + rendered.error().fmt();
  };
  // The cases are a built-in Jinja text, the Liquid default, a caller's Jinja text, a caller's
  // text that fails while rendering, and another built-in. The buffer carries each case's output,
  // or what a failure left, into the next one.
  const std::string cases[] = {request(R"("use_jinja": true)"), request(""),
                               request(R"("use_jinja": true, "template_jinja": "{{ messages[1].role }}")"),
                               request(R"("use_jinja": true, "template_jinja": "{{ 1 + [] }}")"),
                               request(R"("use_jinja": true, "template_id": "vsp4-v2")")};
  for (const std::string& text : cases) {
    const RenderVsp4Options options = vsp4(text);
    // Both generation-4 entry points and generation 3 write into the same buffer in turn.
    EXPECT_EQ(into(render_vsp4_into(options, kept)), text_of(render_vsp4(options))) << text;
    EXPECT_EQ(into(render_vsp5_into(options, kept)), text_of(render_vsp5(options))) << text;
    const RenderVsp3Options options3 = vsp3(text);
    EXPECT_EQ(into(render_vsp3_into(options3, kept)), text_of(render_vsp3(options3))) << text;
  }
}

// Callers' compiled templates are kept between calls: the same text gives the same prompt and the
// same failure on every call, also once many other texts have pushed it out of the cache, and a
// text that differs in one byte is a template of its own.
TEST(Render, CallersTemplatesKeptAcrossCalls) {
  // Renders a caller's Jinja text with the standard request; the Liquid helper below sets
  // template_ instead.
  const auto jinja = [](const std::string& text) {
    auto options = vsp4(request(R"("use_jinja": true)"));
    options.template_jinja = text;
    return text_of(render_vsp4(options));
  };
  const auto liquid = [](const std::string& text) {
    auto options = vsp4(request(""));
    options.template_ = text;
    return text_of(render_vsp4(options));
  };
  const std::string jinja_text = "{% for m in messages %}{{ m.role }};{% endfor %}";
  const std::string liquid_text = "{% for m in messages %}{{ m.role }};{% endfor %}";
  // The request has a system and a user message, which reach the templates as the upper-case roles
  // SYSTEM and USER.
  EXPECT_EQ(jinja(jinja_text), "SYSTEM;USER;");
  EXPECT_EQ(liquid(liquid_text), "SYSTEM;USER;");
  // One byte more gives a different template, whose output ends with the extra "!".
  EXPECT_EQ(jinja(jinja_text + "!"), "SYSTEM;USER;!");
  const std::string broken = "{% for m in messages %}";
  // The failure text is taken once; every later call must give it exactly, whether or not it comes
  // from a kept compile.
  const std::string failure = jinja(broken);
  EXPECT_TRUE(failure.starts_with("error: Template parsing error: syntax error")) << failure;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(jinja(jinja_text), "SYSTEM;USER;");
    EXPECT_EQ(liquid(liquid_text), "SYSTEM;USER;");
    EXPECT_EQ(jinja(broken), failure);
    // Each round adds 100 further texts, which render as the numbers themselves, before the next
    // round checks the first texts again.
    for (int k = 0; k < 100; ++k) EXPECT_EQ(jinja("{{ " + std::to_string(k) + " }}"), std::to_string(k));
  }
}

}  // namespace
}  // namespace lumira::templating
