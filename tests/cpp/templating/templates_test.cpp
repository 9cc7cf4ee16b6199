// The built-in templates through the render entry points: the worked examples of every layout,
// exact to the byte, and a table of the layout facts that each template must keep (section order,
// line breaks, where the document turn goes, thinking blocks, JSON mode, ruvo mark-up).
//
// Requests are written as the JSON form of the options and read with the options' own readers,
// so each case reads like a caller's request. The worked examples are requests of the golden
// corpus; what is checked here is how each template's prompt relates to the others'.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.h"
#include "templating/lib.h"
#include "tests/golden/corpus.h"

namespace lumira::templating {
namespace {

// Renders requests through the built-in templates of three generations and checks the prompts,
// with every request given as JSON text. `render` parses the text, reads it with the generation's
// options reader and turns any failure into a prefixed string, so a broken case shows up as an
// ordinary mismatch rather than a crash. Requests are built by merging JSON objects with `with`
// and `all`, and `replaced` derives one template's expected prompt from another template's stored
// prompt through a single checked edit. Layout facts are `Fact` records passed to `check`, which
// finds the `present` texts from left to right and asserts that no `absent` text appears anywhere.
enum class Gen { V3, V4, V5 };

// The prompt, or "error: " and the error's display text.
std::string render(Gen gen, std::string_view config) {
  // Each failure stage has its own prefix ("bad test config", "bad options", "error: "), so the
  // value an EXPECT_EQ prints shows which stage failed. Nothing aborts the test.
  auto value = json::parse(config);
  if (!value.ok()) return "bad test config: " + std::string(config);
  if (gen == Gen::V3) {
    auto options = RenderVsp3Options::deserialize(value.value());
    if (!options.ok()) return "bad options: " + options.error().to_string();
    auto prompt = render_vsp3(options.value());
    // A render error is returned as text, not as a test failure, so a case could expect an error
    // string if it needed to.
    return prompt.ok() ? prompt.value() : "error: " + prompt.error().fmt();
  }
  auto options = RenderVsp4Options::deserialize(value.value());
  if (!options.ok()) return "bad options: " + options.error().to_string();
  auto prompt = gen == Gen::V4 ? render_vsp4(options.value()) : render_vsp5(options.value());
  return prompt.ok() ? prompt.value() : "error: " + prompt.error().fmt();
}

// `config` (a JSON object text) with the members of `extra` (another one) set on it.
std::string with(std::string_view config, std::string_view extra) {
  // If either text fails to parse, the marker string returned here is not JSON, so the later
  // `render` call fails at its parse step too and prints both inputs.
  auto base = json::parse(config);
  auto more = json::parse(extra);
  if (!base.ok() || !more.ok()) return "bad test config: " + std::string(config) + " + " + std::string(extra);
  json::Value merged = base.value();
  // Only top-level members are merged, and a member of `extra` replaces the whole member of the
  // same name. For example, merging `{"b": 3}` into `{"a": 1, "b": 2}` gives a:1, b:3, and an
  // `additional_template_fields` object in `extra` replaces any earlier one instead of being
  // merged with it.
  for (const auto& [key, value] : more.value().items()) merged[key] = value;
  return merged.dump();
}

// `text` with its single occurrence of `from` replaced by `to`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  // `from` must occur exactly once. The second search starts one past the first hit, so an
  // overlapping second occurrence is caught too.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string_view::npos) << from;
  // When `from` is absent, `at + 1` wraps to 0 and that search also returns npos. In that case
  // only the expectation above fails.
  EXPECT_EQ(text.find(from, at + 1), std::string_view::npos) << from;
  // Both expectations are non-fatal, so a missing `from` leaves the text unchanged and the
  // comparison that follows reports the difference.
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, at)) + std::string(to) + std::string(text.substr(at + from.size()));
}

// Template selectors are merged into a request with `with`. The Jinja selectors set use_jinja
// together with a template_id.
constexpr std::string_view kV1 = R"({"use_jinja": true, "template_id": "vsp3-v1"})";
constexpr std::string_view kV2 = R"({"use_jinja": true, "template_id": "vsp3-v2"})";
constexpr std::string_view kV3 = R"({"use_jinja": true, "template_id": "vsp3-v3"})";
constexpr std::string_view k4V1 = R"({"use_jinja": true, "template_id": "vsp4-v1"})";
constexpr std::string_view k4V2 = R"({"use_jinja": true, "template_id": "vsp4-v2"})";
constexpr std::string_view k4Hf = R"({"use_jinja": true, "template_id": "vsp4_hf"})";
// The empty object keeps the default template, which these tests compare against as the Liquid
// template for generations 3 and 4.
constexpr std::string_view kLiquid = R"({})";
// Generation-5 selectors carry only a template_id. The Vesper5 test shows that leaving it out
// renders the same prompt as "vsp5".
constexpr std::string_view k5 = R"({"template_id": "vsp5"})";
constexpr std::string_view k5Strict = R"({"template_id": "vsp5-strict"})";
constexpr std::string_view k5NoEscape = R"({"template_id": "vsp5-no-escape"})";

// The worked examples are requests of the golden corpus: their options (without the keys that
// choose a template) and their stored prompts are read from there.
const std::filesystem::path kGolden = std::filesystem::path(LUMIRA_SOURCE_DIR) / "tests" / "golden";
// Only the request's "options" member is kept, written back to JSON text. A parse failure yields a
// non-JSON marker, so `render` reports it as a bad test config. These requests are read during
// static initialisation, and that works only because kGolden is defined earlier in this
// translation unit.
std::string example_request(std::string_view name) {
  const auto request = json::parse(golden::read_file(kGolden / "requests" / (std::string(name) + ".json")));
  return request.ok() ? request.value()["options"].dump() : "bad corpus request " + std::string(name);
}
// The path is expected/<name>/<template>.txt. An empty stored prompt is reported with both names.
// This runs inside test bodies, so the expectation is charged to the calling test.
std::string example_prompt(std::string_view name, std::string_view template_name) {
  const std::string prompt =
      golden::read_file(kGolden / "expected" / std::string(name) / (std::string(template_name) + ".txt"));
  EXPECT_FALSE(prompt.empty()) << name << " through " << template_name;
  return prompt;
}

// Generation 3: a short chat without a preamble.
const std::string kChat = example_request("brief_greeting");
// Generation 3: two tool calls, one document, results with two items and none.
const std::string kToolsAndDocument = example_request("two_calls_and_a_document");
// Generations 4 and 5: one tool, one call and its result.
const std::string kCalc = example_request("calculator_call");

// The generation-4 prompt for a request with no messages and no tools: a system turn listing an
// empty tool array, then an open chatbot turn. Generation 5 appends an opening thinking token to
// it.
constexpr std::string_view kEmptyPrompt =
    "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|># Available Tools\n"
    "```json\n"
    "[\n"
    "\n"
    "]\n"
    "```<|END_TEXT|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";


// The extra result entry that the Jinja templates write for the merged tool message.
constexpr std::string_view kEmptyIdEntry =
    ",\n    {\n        \"tool_call_id\": \"\",\n        \"results\": {\n        },\n        \"is_error\": null\n    }";

// Brief greeting: v1, v2 and Liquid must match the stored v1 prompt byte for byte. v3 must differ
// only by its fixed thinking block.
TEST(BuiltinTemplates, Vesper3WorkedExamples) {
  const std::string chat_prompt = example_prompt("brief_greeting", "vsp3-v1");
  const std::string research_prompt = example_prompt("two_calls_and_a_document", "vsp3-v1");
  EXPECT_EQ(render(Gen::V3, with(kChat, kV1)), chat_prompt);
  EXPECT_EQ(render(Gen::V3, with(kChat, kV2)), chat_prompt);
  // `replaced` also asserts that the chatbot token is followed by the response start exactly once
  // in the stored prompt, so v3 adds its thinking text to a single turn.
  EXPECT_EQ(render(Gen::V3, with(kChat, kV3)),
            replaced(chat_prompt, "<|CHATBOT_TOKEN|><|START_RESPONSE|>",
                     "<|CHATBOT_TOKEN|><|START_THINKING|>I will assist the user with their request.<|END_THINKING|>"
                     "<|START_RESPONSE|>"));
  EXPECT_EQ(render(Gen::V3, with(kChat, kLiquid)), chat_prompt);

  // Only v1 and Liquid are compared on the research example; the Liquid expectation below is
  // derived from v1's stored prompt.
  EXPECT_EQ(render(Gen::V3, with(kToolsAndDocument, kV1)), research_prompt);
  // Liquid: no entry for the merged tool message, and an empty result keeps a blank line.
  EXPECT_EQ(render(Gen::V3, with(kToolsAndDocument, kLiquid)),
            replaced(replaced(research_prompt, kEmptyIdEntry, ""),
                     "\"tool_call_id\": \"2\",\n        \"results\": {\n        }",
                     "\"tool_call_id\": \"2\",\n        \"results\": {\n\n        }"));
}

// Calculator call: v2 equals v1 followed by an opening thinking token, and Liquid equals v1
// without the merged tool message's empty-id result entry.
TEST(BuiltinTemplates, Vesper4WorkedExamples) {
  const std::string calc_prompt = example_prompt("calculator_call", "vsp4-v1");
  EXPECT_EQ(render(Gen::V4, with(kCalc, k4V1)), calc_prompt);
  EXPECT_EQ(render(Gen::V4, with(kCalc, k4V2)), calc_prompt + "<|START_THINKING|>");
  EXPECT_EQ(render(Gen::V4, with(kCalc, kLiquid)), replaced(calc_prompt, kEmptyIdEntry, ""));

  // With no options besides the selector, both generation-4 defaults give the bare empty prompt.
  EXPECT_EQ(render(Gen::V4, k4V1), kEmptyPrompt);
  EXPECT_EQ(render(Gen::V4, "{}"), kEmptyPrompt);  // the Liquid default
  EXPECT_EQ(render(Gen::V5, "{}"), std::string(kEmptyPrompt) + "<|START_THINKING|>");
}

// Generation 5 on the calculator call: the default and "vsp5" agree. "vsp5-strict" swaps the
// nested raw value element for a flat tool_param string element.
TEST(BuiltinTemplates, Vesper5WorkedExamples) {
  const std::string calc_ruvo_prompt = example_prompt("calculator_call", "vsp5");
  EXPECT_EQ(render(Gen::V5, kCalc), calc_ruvo_prompt);
  EXPECT_EQ(render(Gen::V5, with(kCalc, k5)), calc_ruvo_prompt);
  EXPECT_EQ(render(Gen::V5, with(kCalc, k5Strict)),
            replaced(calc_ruvo_prompt, "<ruvo:value name=\"expr\" type=\"raw\">2+2</ruvo:value>",
                     "<ruvo:tool_param name=\"expr\" string=\"true\">2+2</ruvo:tool_param>"));
}

// One layout fact: the prompt holds the `present` texts in this order and none of `absent`.
struct Fact {
  // Printed in failure messages only.
  const char* name;
  Gen gen;
  std::string config;
  std::vector<std::string> present;
  // Defaults to empty, so most facts list only the texts they expect.
  std::vector<std::string> absent = {};
};

// The search position moves past each text found, so `present` texts must appear in list order and
// must not overlap. With present {"A", "B"} against the prompt "BA", "A" is found at index 1, the
// search for "B" starts at 2, and the check fails.
void check(const Fact& fact) {
  const std::string prompt = render(fact.gen, fact.config);
  std::size_t from = 0;
  for (const auto& text : fact.present) {
    const auto at = prompt.find(text, from);
    EXPECT_NE(at, std::string::npos) << fact.name << ": missing or out of order:\n" << text << "\nin:\n" << prompt;
    // A missing text does not move the position, so the texts after it are still searched from the
    // end of the last one found.
    if (at != std::string::npos) from = at + text.size();
  }
  // `absent` texts are searched across the whole prompt, regardless of order or position.
  for (const auto& text : fact.absent) {
    EXPECT_EQ(prompt.find(text), std::string::npos) << fact.name << ": unexpected:\n" << text << "\nin:\n" << prompt;
  }
}

// One tool whose JSON the generation-3 template writes back with an added `"responses": null`
// member.
constexpr std::string_view kCalcTool =
    R"({"available_tools": [{"name": "calc", "description": "Calculator", "parameters": {"type": "object"}}]})";
constexpr std::string_view kHi = R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]})";
// Ends with a finished chatbot turn, so the generation prompt that follows it can be checked
// alone.
constexpr std::string_view kReplied = R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "Hello"}]}]})";

// Folds the parts onto an empty object from left to right, so a later part overrides an earlier
// part's member of the same name. For example, all({kHi, kReplied}) keeps kReplied's messages.
std::string all(std::initializer_list<std::string_view> parts) {
  std::string out = "{}";
  for (auto part : parts) out = with(out, part);
  return out;
}

// Generation-3 system preamble: every optional section, then how individual options switch
// sections and wording.
TEST(BuiltinTemplates, Vesper3SystemTurn) {
  const std::string full = all({kHi, kCalcTool,
                                R"({"reasoning_type": "enabled", "safety_mode": "STRICT", "dev_instruction": "Dev.",
                                    "json_mode": true, "json_schema": "{\"a\": 1}"})"});
  // Each fragment is only an anchor. The text between fragments is not checked, and fragments
  // starting with ".\n" rely on the previous sentence ending in a period.
  const std::vector<std::string> sections = {
      "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|># System Preamble\nSafety mode is strict",
      ".\n\nYour information cutoff date is June 2024.\n\n",
      "Hebrew, ",
      ".\n\n## Reasoning\n",
      ".\n\nYou can reason and use tools",
      ".\n\n## Tool Use\n",
      "\n\n0. Start with <|START_THINKING|>",
      "\n1. Action: ",
      "\n2. Observation: ",
      "\n3. Reflection: ",
      "\n\n4. Response: ",
      ".\n\n## Grounding\nImportantly, note that \"Reflection\" and \"Response\" above can be grounded.\n",
      "<qv>span</qv: 0:[1,2],1:[0]>",
      ".\n\n## Available Tools\n",
      ".\n\n```json\n[\n    {\"name\": \"calc\", \"description\": \"Calculator\", \"parameters\": {\"type\": \"object\"}, "
      "\"responses\": null}\n]\n```\n\n# Default Preamble\n",
      ".\n- Your name is Vesper.\n- You are a large language model built by Tavrin.\n- ",
      ".\n\n# Developer Preamble\n",
      ".\nDev.\n",
      ".\nYour output should adhere to the following json schema:\n{\"a\": 1}<|END_OF_TURN_TOKEN|>"
      "<|START_OF_TURN_TOKEN|><|USER_TOKEN|>Hi<|END_OF_TURN_TOKEN|>"};
  // Expected to be missing in the all-sections cases and in the v2 case. The default-reasoning v1
  // case below instead expects both the "may" and "must" skip notes twice.
  const std::vector<std::string> optional_skips = {"\n    You may skip this step"};
  // A missing safety_mode and an unrecognised one both give the contextual wording, while "none"
  // drops the safety sentence. With no preamble, an empty developer instruction still writes an
  // empty system turn, but v2 with no developer instruction writes none at all.
  const Fact facts[] = {
      {"all sections, v1", Gen::V3, with(full, kV1), sections, optional_skips},
      {"all sections, Liquid", Gen::V3, with(full, kLiquid), sections, optional_skips},
      {"optional skips without reasoning", Gen::V3, all({kHi, kCalcTool, kV1}),
       {".\n    You may skip this step", ".\n    You must skip this step", ":\n1. Action: ", "\n3. Reflection: ",
        ".\n    You may skip this step", ".\n    You must skip this step", "\n\nRepeat Action"},
       {"## Reasoning"}},
      {"skip thinking: three steps", Gen::V3, all({kHi, kCalcTool, kV1, R"({"reasoning_type": "disabled"})"}),
       {"## Tool Use\n", "\n1. Action: ", "\n2. Observation: ", "\n\nRepeat Action and Observation",
        ".\n\n3. Response: ", "\n\n## Grounding\nImportantly, note that \"Response\" above can be grounded.\n"},
       {"Reflection", "0. Start"}},
      {"v1 without tools or documents", Gen::V3, all({kHi, kV1}),
       {"languages.\n\n# Default Preamble\n"}, {"## Tool Use", "## Available Tools", "## Reasoning"}},
      {"v2 always lists tools", Gen::V3, all({kHi, kV2}),
       {"\n\n## Reasoning\n", "## Tool Use\n", "```json\n[\n\n]\n```\n\n# Default Preamble"}, optional_skips},
      {"v3 always lists tools", Gen::V3, all({kHi, kV3}), {"## Reasoning\n", "```json\n[\n\n]\n```"}},
      {"citations off", Gen::V3, all({kHi, kCalcTool, kV1, R"({"citation_quality": "off"})"}), {"## Available Tools"},
       {"## Grounding"}},
      {"safety null is contextual", Gen::V3, all({kHi, kV1}), {"# System Preamble\nSafety mode is contextual"}},
      {"safety unknown is contextual", Gen::V3, all({kHi, kV1, R"({"safety_mode": "unknown"})"}),
       {"# System Preamble\nSafety mode is contextual"}},
      {"safety none", Gen::V3, all({kHi, kV1, R"({"safety_mode": "none"})"}),
       {"# System Preamble\n\nYour information cutoff date"}},
      {"safety none, Liquid", Gen::V3, all({kHi, kLiquid, R"({"safety_mode": "none"})"}),
       {"# System Preamble\n\nYour information cutoff date"}},
      {"empty developer instruction, no preamble", Gen::V3,
       all({kHi, kV1, R"({"skip_preamble": true, "dev_instruction": ""})"}),
       {"<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|>"}},
      {"empty developer instruction, no preamble, Liquid", Gen::V3,
       all({kHi, kLiquid, R"({"skip_preamble": true, "dev_instruction": ""})"}),
       {"<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|>"}},
      {"no developer instruction, no preamble", Gen::V3, all({kHi, kV2, R"({"skip_preamble": true})"}),
       {"<BOS_TOKEN><|START_OF_TURN_TOKEN|><|USER_TOKEN|>Hi"}},
  };
  // Each fact is checked on its own, and failure messages carry its name.
  for (const auto& fact : facts) check(fact);
}

// Generation-4 system turn. The platform instruction opens the first system turn, the developer
// instruction gets a second system turn, and message text is wrapped in text tokens.
TEST(BuiltinTemplates, Vesper4SystemTurn) {
  const std::string full = all({kHi, kCalcTool, R"({"platform_instruction": "Platform.", "dev_instruction": "Dev.",
                                                   "json_mode": true, "json_schema": "{\"a\": 1}"})"});
  // The same chunks must hold for v1, v2, Liquid and the generation-5 default, so these templates
  // agree on this layout.
  const std::vector<std::string> chunks = {
      "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>Platform.\n\nBoth your responses",
      "<qv>span</qv: 0:[1,2],1:[0]>",
      ".\n\n# Available Tools\n```json\n[\n    {\"name\": \"calc\"",
      "}\n]\n```\n\nWrite your output as JSON",
      ".\nYour output should adhere to the following json schema:\n{\"a\": 1}<|END_TEXT|><|END_OF_TURN_TOKEN|>"
      "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>Dev.<|END_TEXT|><|END_OF_TURN_TOKEN|>"
      "<|START_OF_TURN_TOKEN|><|USER_TOKEN|><|START_TEXT|>Hi<|END_TEXT|><|END_OF_TURN_TOKEN|>"};
  // A document given only by its id. It is listed among the tools under the name
  // "direct-injected-document", before any caller tools.
  const std::string documents = R"({"documents": [{"id": "d"}]})";
  // The hf template's default platform instruction ends with these lines. An empty platform
  // instruction gives the same text as a missing one, while a caller's text replaces the whole
  // default.
  const std::string hf_default_end = "- Your name is Vesper.\n- You are a large language model built by Tavrin.\n\n# Available Tools";
  // The grounding text appears only when there are tools or documents, and a null or unknown
  // grounding value leaves it out.
  const Fact facts[] = {
      {"chunks, v1", Gen::V4, with(full, k4V1), chunks},
      {"chunks, v2", Gen::V4, with(full, k4V2), chunks},
      {"chunks, Liquid", Gen::V4, with(full, kLiquid), chunks},
      {"chunks, vsp5", Gen::V5, full, chunks},
      {"grounding needs tools or documents", Gen::V4, all({kHi, k4V1}), {"<|START_TEXT|># Available Tools"},
       {"grounded"}},
      {"grounding from documents", Gen::V4, all({kHi, documents, k4V1}),
       {"<|START_TEXT|>Both your responses", "\n\n# Available Tools\n```json\n[\n    {\"name\": \"direct-injected-document\"",
        "}}}}}}}}}\n]\n```"}},
      {"documents and tools", Gen::V4, all({kHi, documents, kCalcTool, kLiquid}),
       {"{\"name\": \"direct-injected-document\"", "}}}}}}}}},\n    {\"name\": \"calc\""}},
      {"grounding null", Gen::V4, all({kHi, kCalcTool, k4V1, R"({"grounding": null})"}), {"# Available Tools"},
       {"grounded"}},
      {"grounding unknown", Gen::V4, all({kHi, kCalcTool, kLiquid, R"({"grounding": "unknown"})"}),
       {"# Available Tools"}, {"grounded"}},
      {"hf default platform instruction", Gen::V4, all({kHi, k4Hf}),
       {"<|START_TEXT|>The following instructions always apply", hf_default_end}},
      {"hf empty platform instruction", Gen::V4, all({kHi, k4Hf, R"({"platform_instruction": ""})"}),
       {"<|START_TEXT|>The following instructions always apply", hf_default_end}},
      {"hf caller's platform instruction", Gen::V4, all({kHi, k4Hf, R"({"platform_instruction": "Mine."})"}),
       {"<|START_TEXT|>Mine.\n\n# Available Tools"}, {"Vesper"}},
      {"v2 ignores hf default", Gen::V4, all({kHi, k4V2}), {"<|START_TEXT|># Available Tools"}, {"Vesper"}},
  };
  for (const auto& fact : facts) check(fact);
}

// A schema without json_mode. The generation-3 and generation-4 Jinja templates and generation 5
// still write both the JSON instruction and the schema, while both Liquid defaults leave the
// schema out.
TEST(BuiltinTemplates, JsonModeAndSchema) {
  // Merged with kHi first, so each case has a user turn to anchor on.
  const std::string schema_only = all({kHi, R"({"json_schema": "{\"s\": 1}"})"});
  // The exact schema sentence. Cases that expect it do so after ".\n" to pin it to the end of the
  // previous sentence.
  const std::string schema_line = "Your output should adhere to the following json schema:\n{\"s\": 1}";
  const Fact facts[] = {
      {"schema alone, vsp3 Jinja", Gen::V3, with(schema_only, kV1),
       {"\n\n# Developer Preamble\n", ".\nWrite your output as JSON", ".\n" + schema_line + "<|END_OF_TURN_TOKEN|>"}},
      {"schema alone, vsp3 Liquid", Gen::V3, with(schema_only, kLiquid), {"<|USER_TOKEN|>Hi"},
       {"Developer Preamble", "json schema"}},
      {"schema alone, vsp4 Jinja", Gen::V4, with(schema_only, k4V1),
       {"```\n\nWrite your output as JSON", ".\n" + schema_line + "<|END_TEXT|>"}},
      {"schema alone, vsp4 Liquid", Gen::V4, with(schema_only, kLiquid), {"<|USER_TOKEN|>"}, {"json schema"}},
      {"schema alone, vsp5", Gen::V5, schema_only, {"```\n\nWrite your output as JSON", schema_line}},
      {"JSON mode alone, vsp4 Liquid", Gen::V4, all({kHi, kLiquid, R"({"json_mode": true})"}),
       {"```\n\nWrite your output as JSON", "JSON.<|END_TEXT|>"}, {"json schema"}},
  };
  for (const auto& fact : facts) check(fact);
}

// Documents after a chatbot turn that comes before the first user turn.
constexpr std::string_view kGreetingFirst = R"({"documents": [{"id": "d", "text": "x"}], "messages": [
  {"role": "chatbot", "content": [{"type": "text", "text": "Hi!"}]},
  {"role": "user", "content": [{"type": "text", "text": "Q"}]},
  {"role": "user", "content": [{"type": "text", "text": "Q2"}]}]})";

// A chatbot turn with two text items, a message of role unknown, a chatbot turn with a thinking item.
constexpr std::string_view kMixedTurns = R"({"messages": [
  {"role": "user", "content": [{"type": "text", "text": "Hi"}]},
  {"role": "unknown", "content": [{"type": "text", "text": "who"}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "A"}, {"type": "text", "text": "B"}]},
  {"role": "chatbot", "content": [{"type": "thinking", "thinking": "T"}, {"type": "text", "text": "C"}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "plan"}], "tool_calls": [{"id": "k", "name": "f", "parameters": "{}"}]}]})";

// Where the document turn goes and how each template writes chatbot turns with several items,
// unknown roles and tool calls.
TEST(BuiltinTemplates, Turns) {
  // The start of the chatbot turn that introduces the documents as a tool result.
  const std::string doc_turn = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_THINKING|>I will look through the document";
  // The end of the document turn's tool result, just before the next turn starts.
  const std::string end_of_doc_turn = "]<|END_TOOL_RESULT|><|END_OF_TURN_TOKEN|>";
  // Jinja v1 puts the document turn after the first user turn (Q) and never after Q2, while Liquid
  // puts it after the first turn of any role. v1 joins a chatbot turn's text items with a newline
  // and generation-4 v1 joins them with nothing, while both Liquid templates write the unknown
  // role's name directly after the turn token. Tool call ids are renumbered by position, so "k" is
  // written as "0".
  const Fact facts[] = {
      {"document turn after the first user turn, Jinja", Gen::V3, with(kGreetingFirst, kV1),
       {"<|START_RESPONSE|>Hi!<|END_RESPONSE|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|>Q<|END_OF_TURN_TOKEN|>" +
            doc_turn,
        end_of_doc_turn + "<|START_OF_TURN_TOKEN|><|USER_TOKEN|>Q2"},
       {"Q2<|END_OF_TURN_TOKEN|>" + doc_turn}},
      {"document turn after the first turn, Liquid", Gen::V3, with(kGreetingFirst, kLiquid),
       {"<|START_RESPONSE|>Hi!<|END_RESPONSE|><|END_OF_TURN_TOKEN|>" + doc_turn,
        end_of_doc_turn + "<|START_OF_TURN_TOKEN|><|USER_TOKEN|>Q<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|>Q2"}},
      {"document turn, vsp4 Liquid", Gen::V4, with(kGreetingFirst, kLiquid),
       {"<|START_TEXT|>Hi!<|END_TEXT|><|END_OF_TURN_TOKEN|>" + doc_turn}},
      {"document turn, vsp5", Gen::V5, std::string(kGreetingFirst),
       {"<|USER_TOKEN|><|START_TEXT|>Q<|END_TEXT|><|END_OF_TURN_TOKEN|>" + doc_turn,
        "<|END_THINKING|><ruvo:tool_calls><ruvo:tool_call id=\"0\" name=\"direct-injected-document\"></ruvo:tool_call>"
        "</ruvo:tool_calls><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><ruvo:tool_results>"
        "<ruvo:tool_result id=\"0\" is_error=\"false\"><ruvo:tool_result_item index=\"0\">{\"id\": \"d\", \"text\": \"x\"}"
        "</ruvo:tool_result_item></ruvo:tool_result></ruvo:tool_results><|END_OF_TURN_TOKEN|>"
        "<|START_OF_TURN_TOKEN|><|USER_TOKEN|><|START_TEXT|>Q2"}},
      {"document turn when reasoning is off", Gen::V3, all({kGreetingFirst, kV1, R"({"reasoning_type": "disabled"})"}),
       {"<|USER_TOKEN|>Q<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_ACTION|>[\n    {\"tool_call_id\": \"0\""}},
      {"mixed turns, vsp3 v1", Gen::V3, with(kMixedTurns, kV1),
       {"<|USER_TOKEN|>Hi<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_RESPONSE|>A\nB<|END_RESPONSE|>",
        "<|START_THINKING|>T<|END_THINKING|><|START_RESPONSE|>C<|END_RESPONSE|>",
        "<|CHATBOT_TOKEN|><|START_THINKING|>plan<|END_THINKING|><|START_ACTION|>[\n    {\"tool_call_id\": \"0\""},
       {"who<"}},
      {"mixed turns, vsp3 Liquid", Gen::V3, with(kMixedTurns, kLiquid),
       {"<|START_OF_TURN_TOKEN|>unknownwho<|END_OF_TURN_TOKEN|>", "<|START_RESPONSE|>A<|END_RESPONSE|>",
        "<|START_THINKING|>plan<|END_THINKING|><|START_ACTION|>"}},
      {"mixed turns, vsp4 v1", Gen::V4, with(kMixedTurns, k4V1),
       {"<|CHATBOT_TOKEN|><|START_TEXT|>AB<|END_TEXT|><|END_OF_TURN_TOKEN|>",
        "<|CHATBOT_TOKEN|><|START_THINKING|>T<|END_THINKING|><|START_TEXT|>C<|END_TEXT|>",
        "<|CHATBOT_TOKEN|><|START_THINKING|>plan<|END_THINKING|><|START_ACTION|>"},
       {"who<"}},
      {"mixed turns, vsp4 Liquid", Gen::V4, with(kMixedTurns, kLiquid),
       {"<|START_OF_TURN_TOKEN|>unknown<|START_TEXT|>who<|END_TEXT|><|END_OF_TURN_TOKEN|>",
        "<|CHATBOT_TOKEN|><|START_TEXT|>A<|END_TEXT|><|END_OF_TURN_TOKEN|>"}},
      {"mixed turns, vsp5", Gen::V5, std::string(kMixedTurns),
       {"<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|><|START_TEXT|>AB<|END_TEXT|>",
        "<|START_THINKING|>T<|END_THINKING|><|START_TEXT|>C<|END_TEXT|>",
        "<|START_THINKING|>plan<|END_THINKING|><ruvo:tool_calls><ruvo:tool_call id=\"0\" name=\"f\"></ruvo:tool_call>"}},
      {"mixed turns, vsp5 without thinking", Gen::V5, with(kMixedTurns, R"({"reasoning_type": "disabled"})"),
       {"<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|><|START_TEXT|>AB",
        "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|>"}},
  };
  for (const auto& fact : facts) check(fact);
}

TEST(BuiltinTemplates, ThinkingAndGenerationPrompt) {
  // The response prefix follows the final chatbot token in v1 and generation-4 v1. Templates that
  // open a thinking block there leave it out.
  const std::string replied = with(kReplied, R"({"response_prefix": "Sure"})");
  // Fills the empty thinking block of past chatbot turns in v1. v3 writes its own fixed text
  // instead, and v3 writes no thinking block when reasoning is disabled.
  const std::string default_thinking = R"({"additional_template_fields": {"thinking_default_val": "Hmm."}})";
  // Reasoning effort is checked as "NONE" for generation-3 v2 and as "none" for generation-4 v2.
  const Fact facts[] = {
      {"v1 without thinking", Gen::V3, with(replied, kV1), {"<|CHATBOT_TOKEN|><|START_RESPONSE|>Hello", "<|CHATBOT_TOKEN|>Sure"}},
      {"v1 default thinking text", Gen::V3, all({replied, kV1, default_thinking}),
       {"<|CHATBOT_TOKEN|><|START_THINKING|>Hmm.<|END_THINKING|><|START_RESPONSE|>Hello"}},
      {"v3 fixed thinking text", Gen::V3, all({replied, kV3, default_thinking}),
       {"<|START_THINKING|>I will assist the user with their request.<|END_THINKING|><|START_RESPONSE|>Hello"}},
      {"v3 without thinking when reasoning is off", Gen::V3, all({replied, kV3, R"({"reasoning_type": "disabled"})"}),
       {"<|CHATBOT_TOKEN|><|START_RESPONSE|>Hello"}, {"<|START_THINKING|>"}},
      {"v2 reasoning effort none", Gen::V3,
       all({replied, kV2, R"({"additional_template_fields": {"reasoning_effort": "NONE"}})"}),
       {"languages.\n\n# Default Preamble"}, {"## Reasoning", "## Tool Use"}},
      {"vsp4 v1 ends with the prefix", Gen::V4, with(replied, k4V1),
       {"<|CHATBOT_TOKEN|><|START_TEXT|>Hello<|END_TEXT|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>Sure"}},
      {"vsp4 v2 opens a thinking block", Gen::V4, with(replied, k4V2),
       {"<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_THINKING|>"}, {"Sure", "<|END_THINKING|>"}},
      {"vsp4 v2 closes it without reasoning", Gen::V4, all({replied, k4V2, R"({"reasoning_type": "unknown"})"}),
       {"<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|>"}, {"Sure"}},
      {"vsp4 hf closes it without reasoning", Gen::V4, all({replied, k4Hf, R"({"reasoning_type": "disabled"})"}),
       {"<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|>"}, {"Sure"}},
      {"vsp4 v2 reasoning effort none", Gen::V4,
       all({replied, k4V2, R"({"additional_template_fields": {"reasoning_effort": "none"}})"}),
       {"<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|>"}},
      {"vsp5 every assistant turn thinks", Gen::V5, replied,
       {"<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|><|START_TEXT|>Hello",
        "<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_THINKING|>"},
       {"Sure"}},
  };
  for (const auto& fact : facts) check(fact);
}

// A tool call whose arguments need escaping and a result holding a special token.
constexpr std::string_view kRuvo = R"({"messages": [
  {"role": "user", "content": [{"type": "text", "text": "Go"}]},
  {"role": "chatbot", "tool_calls": [
    {"id": "a", "name": "f\"<", "parameters": "{\"q\": \"a<b\", \"n\\\"m\": {\"a\": [1, \"x\"]}}"},
    {"id": "b", "name": "f", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "x <|END_TEXT|> y < z & w"}]}]})";

// Generation-5 mark-up escapes `"` and `<` in attribute values, as in name="f&quot;&lt;". Tool
// call ids "a" and "b" become "0" and "1".
TEST(BuiltinTemplates, RuvoMarkup) {
  // The opening of the first call, shared by all three generation-5 variants.
  const std::string call_start = "<ruvo:tool_calls><ruvo:tool_call id=\"0\" name=\"f&quot;&lt;\">";
  const std::string calls_end =
      "</ruvo:tool_call><ruvo:tool_call id=\"1\" name=\"f\"></ruvo:tool_call></ruvo:tool_calls><|END_OF_TURN_TOKEN|>";
  // The result text keeps the special token as written but escapes `<` and `&`. An empty-id result
  // follows the answered call.
  const std::string results =
      "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><ruvo:tool_results><ruvo:tool_result id=\"0\" is_error=\"false\">"
      "<ruvo:tool_result_item index=\"0\">{\"content\": \"x <|END_TEXT|> y &lt; z &amp; w\"}</ruvo:tool_result_item>"
      "</ruvo:tool_result><ruvo:tool_result id=\"\" is_error=\"false\"></ruvo:tool_result></ruvo:tool_results>"
      "<|END_OF_TURN_TOKEN|>";
  // "vsp5" nests values by type: strings are raw and unescaped, numbers are json, objects are dict
  // and arrays are list. "vsp5-strict" flattens the top-level parameters, escapes strings and
  // writes non-strings as JSON marked string="false". "vsp5-no-escape" flattens the same way but
  // leaves strings unescaped.
  const Fact facts[] = {
      {"nested values", Gen::V5, std::string(kRuvo),
       {call_start + "<ruvo:value name=\"q\" type=\"raw\">a<b</ruvo:value><ruvo:value name=\"n&quot;m\" type=\"dict\">"
                     "<ruvo:value name=\"a\" type=\"list\"><ruvo:value type=\"json\">1</ruvo:value>"
                     "<ruvo:value type=\"raw\">x</ruvo:value></ruvo:value></ruvo:value>" +
            calls_end,
        results}},
      {"flat escaped values", Gen::V5, with(kRuvo, k5Strict),
       {call_start + "<ruvo:tool_param name=\"q\" string=\"true\">a&lt;b</ruvo:tool_param>"
                     "<ruvo:tool_param name=\"n&quot;m\" string=\"false\">{\"a\": [1, \"x\"]}</ruvo:tool_param>" +
            calls_end,
        results}},
      {"flat raw values", Gen::V5, with(kRuvo, k5NoEscape),
       {call_start + "<ruvo:tool_param name=\"q\" string=\"true\">a<b</ruvo:tool_param>"
                     "<ruvo:tool_param name=\"n&quot;m\" string=\"false\">{\"a\": [1, \"x\"]}</ruvo:tool_param>" +
            calls_end,
        results}},
      // Generation 4 writes the tool name JSON-escaped and the arguments as JSON.
      {"JSON actions", Gen::V4, with(kRuvo, k4V1),
       {"{\"tool_call_id\": \"0\", \"tool_name\": \"f\\\"<\", \"parameters\": {\"q\": \"a<b\", \"n\\\"m\": {\"a\": [1, \"x\"]}}},"}},
  };
  for (const auto& fact : facts) check(fact);
}

// Two runs of tool messages; the second answers again a call of the first run.
constexpr std::string_view kTwoRuns = R"({"messages": [
  {"role": "user", "content": [{"type": "text", "text": "Go"}]},
  {"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "{}"}, {"id": "b", "name": "f", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "ra"}]},
  {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "rb"}]},
  {"role": "user", "content": [{"type": "text", "text": "Again"}]},
  {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "rb2"}]}]})";

// A result that comes after a later user turn is still written, under the id of the call it
// answers.
TEST(BuiltinTemplates, EveryRunOfToolResultsIsWritten) {
  // The second answer to call "b" appears as tool_call_id "1", the call's position, not as a new
  // id.
  const std::string second_run =
      "<|START_TOOL_RESULT|>[\n    {\n        \"tool_call_id\": \"1\",\n        \"results\": {\n            \"0\": "
      "{\"content\": \"rb2\"}\n        },\n        \"is_error\": null\n    }";
  // The Jinja templates follow the second run with the empty-id entry, while Liquid closes the
  // result list directly.
  const Fact facts[] = {
      {"vsp3 v1", Gen::V3, with(kTwoRuns, kV1), {"\"ra\"", "\"rb\"", "Again", second_run + std::string(kEmptyIdEntry)}},
      {"vsp3 Liquid", Gen::V3, with(kTwoRuns, kLiquid), {"\"ra\"", "\"rb\"", "Again", second_run + "\n]"}},
      {"vsp4 v1", Gen::V4, with(kTwoRuns, k4V1), {"\"ra\"", "\"rb\"", "Again", second_run + std::string(kEmptyIdEntry)}},
      {"vsp5", Gen::V5, std::string(kTwoRuns),
       {"ra", "rb", "Again",
        "<ruvo:tool_results><ruvo:tool_result id=\"1\" is_error=\"false\"><ruvo:tool_result_item index=\"0\">"
        "{\"content\": \"rb2\"}</ruvo:tool_result_item></ruvo:tool_result><ruvo:tool_result id=\"\""}},
  };
  for (const auto& fact : facts) check(fact);
}

// The Liquid defaults write the same system turn as the default Jinja templates.
TEST(BuiltinTemplates, LiquidSystemTurnMatchesJinja) {
  // Generations 3 and 4 take different option names, such as reasoning_type, citation_quality and
  // safety_mode against grounding and platform_instruction, so each case pairs two requests.
  struct Case {
    std::string_view vsp3, vsp4;
  };
  const Case cases[] = {
      {R"({})", R"({})"},
      {R"({"reasoning_type": "enabled", "available_tools": [{"name": "t", "description": "d \"q\"", "parameters": {}}]})",
       R"({"available_tools": [{"name": "t", "description": "d \"q\"", "parameters": {}}]})"},
      {R"({"reasoning_type": "disabled", "documents": [{"id": "x"}], "citation_quality": "off", "safety_mode": "strict"})",
       R"({"documents": [{"id": "x"}], "grounding": "disabled"})"},
      {R"({"dev_instruction": "Dev.", "json_mode": true, "json_schema": "{}", "documents": [{"id": "x"}],
           "available_tools": [{"name": "t", "description": "d", "parameters": {}}]})",
       R"({"dev_instruction": "Dev.", "json_mode": true, "json_schema": "{}", "platform_instruction": "P",
           "documents": [{"id": "x"}], "available_tools": [{"name": "t", "description": "d", "parameters": {}}]})"},
  };
  // Everything before the first end-of-turn token. If that token is missing, find returns npos and
  // the whole prompt is kept.
  auto system_turn = [](const std::string& prompt) { return prompt.substr(0, prompt.find("<|END_OF_TURN_TOKEN|>")); };
  for (const auto& c : cases) {
    const std::string jinja3 = render(Gen::V3, all({kHi, c.vsp3, kV1}));
    // Makes sure the Jinja render produced a preamble and not an error string, so the equality
    // below cannot pass by comparing two identical errors.
    EXPECT_NE(jinja3.find("# Default Preamble"), std::string::npos) << jinja3;
    // The request without a selector renders through the Liquid default.
    EXPECT_EQ(system_turn(render(Gen::V3, all({kHi, c.vsp3}))), system_turn(jinja3)) << c.vsp3;
    const std::string jinja4 = render(Gen::V4, all({kHi, c.vsp4, k4V1}));
    // The same guard for generation 4, using the tool list heading that every generation-4 system
    // turn in these cases has.
    EXPECT_NE(jinja4.find("# Available Tools"), std::string::npos) << jinja4;
    EXPECT_EQ(system_turn(render(Gen::V4, all({kHi, c.vsp4}))), system_turn(jinja4)) << c.vsp4;
  }
}

}  // namespace
}  // namespace lumira::templating
