// The variables object: keys, values and their order for both generations, the Jinja-only
// substitutions, and how the caller's extra fields mix with the renderer's keys; the engine-value
// form of the Jinja variables against that object.
#include "templating/variables.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "templating/jinja_conversion.h"

namespace lumira::templating {
namespace {

// Parses a literal known to be valid JSON and unwraps the result, so each test can write its
// caller fields as plain text.
json::Value json_of(std::string_view text) { return json::parse(text).value(); }

ConvertedLists empty_lists() { return {json::Value::array(), json::Value::array(), json::Value::array()}; }

json::Value vsp3_jinja(const RenderVsp3Options& options) {
  json::Value vars = vsp3_variables(options, empty_lists());
  add_jinja_substitutions_common(vars, options.json_mode, options.json_schema, options.reasoning_type);
  add_jinja_substitutions_vsp3(vars, options);
  return vars;
}

json::Value vsp4_jinja(const RenderVsp4Options& options) {
  json::Value vars = vsp4_variables(options, empty_lists());
  add_jinja_substitutions_common(vars, options.json_mode, options.json_schema, options.reasoning_type);
  add_jinja_substitutions_vsp4(vars, options);
  return vars;
}

// Compact JSON keeps the object's order, so comparing texts checks keys, values and order at once.
TEST(Variables, DefaultsInOrder) {
  // With no options set, no reasoning keys appear at all. "enable_citations" is true because
  // citation_mode defaults to "ON".
  EXPECT_EQ(json::write_compact(vsp3_jinja({})),
            R"({"preamble":null,"messages":[],"documents":[],"available_tools":[],"citation_mode":"ON",)"
            R"("safety_mode":null,"skip_preamble":false,"skip_thinking":false,"response_prefix":"",)"
            R"("json_schema":null,"json_mode":false,"add_generation_prompt":true,"bos_token":"<BOS_TOKEN>",)"
            R"("regen_tool_call_ids":false,"convert_first_system_msg":false,"tools":[],"developer_preamble":null,)"
            R"("enable_citations":true})");
  // The second generation has no preamble, citation_mode, safety_mode or skip flags. It uses
  // developer_instruction and grounding instead, with grounding defaulting to "ENABLED" and
  // enable_citations again true.
  EXPECT_EQ(json::write_compact(vsp4_jinja({})),
            R"({"developer_instruction":null,"platform_instruction_override":null,"messages":[],"documents":[],)"
            R"("available_tools":[],"grounding":"ENABLED","response_prefix":"","json_schema":null,"json_mode":false,)"
            R"("add_generation_prompt":true,"bos_token":"<BOS_TOKEN>","regen_tool_call_ids":false,)"
            R"("convert_first_system_msg":false,"tools":[],"developer_preamble":null,"enable_citations":true})");
  // The Liquid path stops before the substitutions.
  EXPECT_EQ(json::write_compact(vsp4_variables({}, empty_lists())),
            R"({"developer_instruction":null,"platform_instruction_override":null,"messages":[],"documents":[],)"
            R"("available_tools":[],"grounding":"ENABLED","response_prefix":"","json_schema":null,"json_mode":false})");
}

TEST(Variables, OptionsGiven) {
  RenderVsp3Options v3;
  v3.dev_instruction = "be brief";
  v3.safety_mode = SafetyMode::Contextual;
  v3.citation_quality = CitationQuality::Off;
  v3.reasoning_type = ReasoningType::Enabled;
  v3.skip_preamble = true;
  v3.response_prefix = "Sure";
  v3.json_schema = R"({"type":"object"})";
  v3.json_mode = true;
  // Enabled reasoning adds reasoning_options right after safety_mode and sets "reasoning":true.
  // json_mode plus a schema yields a response_format that carries the schema. With citations Off
  // there is no enable_citations key, and developer_preamble copies the dev instruction.
  EXPECT_EQ(json::write_compact(vsp3_jinja(v3)),
            R"({"preamble":"be brief","messages":[],"documents":[],"available_tools":[],"citation_mode":"OFF",)"
            R"("safety_mode":"CONTEXTUAL","reasoning_options":{"enabled":true},"skip_preamble":true,)"
            R"("skip_thinking":false,"response_prefix":"Sure","json_schema":"{\"type\":\"object\"}","json_mode":true,)"
            R"("add_generation_prompt":true,"bos_token":"<BOS_TOKEN>","regen_tool_call_ids":false,)"
            R"("convert_first_system_msg":false,"tools":[],"reasoning":true,)"
            R"("response_format":{"type":"json_object","schema":"{\"type\":\"object\"}"},"developer_preamble":"be brief"})");

  RenderVsp4Options v4;
  v4.dev_instruction = "dev";
  v4.platform_instruction = "platform";
  v4.grounding = std::nullopt;
  v4.reasoning_type = ReasoningType::Disabled;
  v4.json_mode = true;
  // A null grounding gives enable_citations false, and Disabled reasoning gives "reasoning":false.
  // This generation never emits reasoning_options. Without a schema, response_format is only
  // {"type":"json_object"}.
  EXPECT_EQ(json::write_compact(vsp4_jinja(v4)),
            R"({"developer_instruction":"dev","platform_instruction_override":"platform","messages":[],"documents":[],)"
            R"("available_tools":[],"grounding":null,"response_prefix":"","json_schema":null,"json_mode":true,)"
            R"("add_generation_prompt":true,"bos_token":"<BOS_TOKEN>","regen_tool_call_ids":false,)"
            R"("convert_first_system_msg":false,"tools":[],"reasoning":false,"response_format":{"type":"json_object"},)"
            R"("developer_preamble":"dev","enable_citations":false})");
}

TEST(Variables, EnumerationValues) {
  struct Case {
    std::optional<ReasoningType> reasoning;
    const char* reasoning_options;  // nullptr: no key
    bool skip_thinking;
    const char* reasoning_var;
  };
  // Each row lists the reasoning setting, the expected reasoning_options text (or no key),
  // skip_thinking, and the expected "reasoning" text. Only Disabled sets skip_thinking; Unknown
  // reports enabled false yet still keeps thinking.
  const Case cases[] = {
      {std::nullopt, nullptr, false, nullptr},
      {ReasoningType::Enabled, R"({"enabled":true})", false, "true"},
      {ReasoningType::Disabled, R"({"enabled":false})", true, "false"},
      {ReasoningType::Unknown, R"({"enabled":false})", false, "false"},
  };
  for (const auto& c : cases) {
    RenderVsp3Options options;
    options.reasoning_type = c.reasoning;
    json::Value vars = vsp3_jinja(options);
    SCOPED_TRACE(json::write_compact(vars));
    if (c.reasoning_options) {
      EXPECT_EQ(json::write_compact(vars["reasoning_options"]), c.reasoning_options);
      EXPECT_EQ(json::write_compact(vars["reasoning"]), c.reasoning_var);
    } else {
      EXPECT_FALSE(vars.contains("reasoning_options"));
      EXPECT_FALSE(vars.contains("reasoning"));
    }
    // Checked in every row, since skip_thinking is present even when reasoning is unset.
    EXPECT_EQ(vars["skip_thinking"], c.skip_thinking);
  }
  // Enumerators not covered by the option tests above still map to their upper-case template
  // strings.
  EXPECT_EQ(template_value(SafetyMode::Unknown), "UNKNOWN");
  EXPECT_EQ(template_value(SafetyMode::None), "NONE");
  EXPECT_EQ(template_value(SafetyMode::Strict), "STRICT");
  EXPECT_EQ(template_value(CitationQuality::Unknown), "UNKNOWN");
  EXPECT_EQ(template_value(Grounding::Disabled), "DISABLED");
  EXPECT_EQ(template_value(Grounding::Unknown), "UNKNOWN");

  RenderVsp4Options unknown_grounding;
  unknown_grounding.grounding = Grounding::Unknown;
  // Unknown grounding disables citations just as a null grounding does.
  EXPECT_EQ(vsp4_jinja(unknown_grounding)["enable_citations"], false);
}

// A schema alone is enough to produce a response_format, even though json_mode stays false.
TEST(Variables, SchemaWithoutJsonMode) {
  RenderVsp4Options options;
  options.json_schema = "{}";
  json::Value vars = vsp4_jinja(options);
  EXPECT_EQ(vars["json_mode"], false);
  EXPECT_EQ(vars["json_schema"], "{}");
  EXPECT_EQ(json::write_compact(vars["response_format"]), R"({"type":"json_object","schema":"{}"})");
}

TEST(Variables, CallerFieldsComeFirstAndLoseToTheRenderer) {
  RenderVsp3Options options;
  options.json_mode = false;
  options.additional_template_fields = json_of(R"({"json_mode": true, "x": 1, "reasoning_effort": "high"})");
  json::Value vars = vsp3_jinja(options);
  // Caller fields are inserted first, and the renderer then overwrites matching keys in place. So
  // json_mode keeps the first position but takes the renderer's false, "x" and "reasoning_effort"
  // keep their caller values, and the renderer's own keys start at preamble.
  auto it = vars.begin();
  EXPECT_EQ(it.key(), "json_mode");
  EXPECT_EQ(*it, false);
  ++it;
  EXPECT_EQ(it.key(), "x");
  ++it;
  EXPECT_EQ(it.key(), "reasoning_effort");
  EXPECT_EQ(*it, "high");
  ++it;
  EXPECT_EQ(it.key(), "preamble");

  // Keys inserted only conditionally keep a caller's value when the renderer leaves them out.
  RenderVsp3Options off;
  // With citations Off, no reasoning type, json_mode false and no schema, the renderer inserts
  // none of these three keys, so each caller value stays as given.
  off.citation_quality = CitationQuality::Off;
  off.additional_template_fields =
      json_of(R"({"enable_citations": "caller", "reasoning": "caller", "response_format": "caller"})");
  json::Value kept = vsp3_jinja(off);
  EXPECT_EQ(kept["enable_citations"], "caller");
  EXPECT_EQ(kept["reasoning"], "caller");
  EXPECT_EQ(kept["response_format"], "caller");
  // A caller's "tools" or "developer_preamble" never survives.
  RenderVsp4Options v4;
  // tools and developer_preamble are always written by the substitutions, so the caller's text is
  // replaced by an empty array and by the null dev instruction.
  v4.additional_template_fields = json_of(R"({"tools": "caller", "developer_preamble": "caller"})");
  json::Value replaced = vsp4_jinja(v4);
  EXPECT_EQ(replaced["tools"], json::Value::array());
  EXPECT_EQ(replaced["developer_preamble"], nullptr);
}

// The Jinja variables as engine values, in the object a plan makes of them, equal the JSON-level
// variables and substitutions built from the same lists, keys in the same order, for every mix of
// options and caller fields.
template <class Options>
void expect_engine_form_matches(const Options& options, json::Value (*variables)(const Options&, ConvertedLists),
                                void (*add_substitutions)(json::Value&, const Options&)) {
  // The arena is passed to both engine conversions. It is declared first, so it is destroyed after
  // lists and named.
  memory::Arena arena;
  // Converts the options' lists once into engine values. Both sides of the comparison then start
  // from the same converted lists.
  auto lists = jinja_values_of(options.messages, options.available_tools, options.documents, EscapesMap{}, false, arena);
  ASSERT_TRUE(lists.ok());
  // Turns the engine lists back into JSON, in messages, documents, tools order, so that the
  // JSON-level builder receives the same data as the engine path.
  json::Value expected = variables(options, {json_of_values(lists.value().messages),
                                             json_of_values(lists.value().documents),
                                             json_of_values(lists.value().tools)});
  add_jinja_substitutions_common(expected, options.json_mode, options.json_schema, options.reasoning_type);
  add_substitutions(expected, options);
  // jinja_variables_object merges the caller fields with the named engine variables. Comparing
  // compact text checks key order as well as values.
  const auto named = jinja_variables(options, lists.value(), arena);
  EXPECT_EQ(json::write_compact(jinja_variables_object(options.additional_template_fields, named)),
            json::write_compact(expected));
}

TEST(Variables, EngineFormMatchesTheObject) {
  // Covers no caller fields, caller fields that collide with both always-written and conditional
  // renderer keys, and an array rather than an object. Each form only has to agree between the two
  // paths.
  const char* fields[] = {R"({})",
                          R"({"x": 1, "json_mode": true, "tools": "caller", "reasoning": "caller",
                              "enable_citations": "caller", "response_format": [1], "messages": null})",
                          R"([1, 2])"};
  // Every reasoning state is tried, including unset, since each adds or omits different keys.
  const std::optional<ReasoningType> reasonings[] = {std::nullopt, ReasoningType::Enabled, ReasoningType::Disabled,
                                                     ReasoningType::Unknown};
  Tool tool;
  tool.name = "search";
  tool.description = "Looks things up.";
  tool.parameters = json_of(R"({"type": "object", "properties": {"q": {"type": "string"}}})");
  Message user{Role::User, {}, {}, {}, {}};
  user.content.push_back(Content{ContentType::Text, "hello", {}, {}, {}, {}});
  // 3 field sets × 4 reasoning states × 2 option sets gives 24 combinations, each checked for both
  // generations.
  for (const char* extra : fields) {
    for (const auto& reasoning : reasonings) {
      for (const bool json_output : {false, true}) {
        SCOPED_TRACE(std::string(extra) + (json_output ? " with json output" : ""));
        RenderVsp3Options v3;
        v3.additional_template_fields = json_of(extra);
        v3.reasoning_type = reasoning;
        v3.messages = {user};
        v3.available_tools = {tool};
        v3.documents = {json_of(R"({"title": "a", "text": "b"})")};
        // Turns on every option that adds a conditional key or changes a value: instruction,
        // safety, citations off, prefix, schema and json_mode.
        if (json_output) {
          v3.dev_instruction = "be brief";
          v3.safety_mode = SafetyMode::Strict;
          v3.citation_quality = CitationQuality::Off;
          v3.response_prefix = "Sure";
          v3.json_schema = "{}";
          v3.json_mode = true;
        }
        expect_engine_form_matches(v3, vsp3_variables, add_jinja_substitutions_vsp3);

        RenderVsp4Options v4;
        v4.additional_template_fields = json_of(extra);
        v4.reasoning_type = reasoning;
        v4.messages = {user};
        v4.available_tools = {tool};
        // Only the schema is set here, not json_mode. As SchemaWithoutJsonMode shows, the schema
        // alone still produces response_format, and the null grounding turns off enable_citations.
        if (json_output) {
          v4.dev_instruction = "dev";
          v4.platform_instruction = "platform";
          v4.grounding = std::nullopt;
          v4.json_schema = "{}";
        }
        expect_engine_form_matches(v4, vsp4_variables, add_jinja_substitutions_vsp4);
      }
    }
  }
}

}  // namespace
}  // namespace lumira::templating
