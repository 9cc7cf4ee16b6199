// The render options records: their defaults and their JSON readers, with the exact messages and
// paths of bad option values.
#include "templating/options.h"

#include <gtest/gtest.h>

#include "json/flat_oracle.h"
#include "json/parse.h"
#include "json/writer.h"

namespace lumira::templating {
namespace {

// Parses and unwraps; every text given here is valid JSON, so value() is expected to hold.
json::Value json_of(std::string_view text) { return json::parse(text).value(); }

// The reading error of `text`, which every reader (copying from a kept value, moving out of a
// given one, reading its flat form with objects as such or as mappings) must report alike.
template <class Options>
std::string read_error(std::string_view text) {
  // kept stays whole for the copying reader and for flattening, while a second parse gives the
  // moving reader a value of its own to consume.
  const json::Value kept = json_of(text);
  auto copied = Options::deserialize(kept);
  auto moved = Options::deserialize(json_of(text));
  // "(read)" marks success, so one string compares both outcomes: a reader that accepts while
  // another rejects shows up as a mismatch of texts.
  const std::string error = copied.ok() ? "(read)" : copied.error().to_string();
  EXPECT_EQ(moved.ok() ? "(read)" : moved.error().to_string(), error) << text;
  // The same document is flattened twice, once with objects as objects and once as mappings, and
  // each token stream must give the copying reader's result.
  for (bool mappings : {false, true}) {
    json::testing::Flattened flat;
    json::testing::flatten(kept, flat, mappings);
    // Reading from tokens rather than from a json::Value exercises the third reader, which has its
    // own paths for skipping, nesting and error positions.
    auto read = Options::deserialize(flat.tokens);
    EXPECT_EQ(read.ok() ? "(read)" : read.error().to_string(), error) << text << (mappings ? " (mappings)" : "");
  }
  // Only the copying reader's text is returned; the moving and flat readers have already been
  // checked against it by EXPECT_EQ.
  return error;
}

// Shorthands for the two records; each call runs all four readers and returns the shared error
// text.
std::string vsp3_error(std::string_view text) { return read_error<RenderVsp3Options>(text); }
std::string vsp4_error(std::string_view text) { return read_error<RenderVsp4Options>(text); }

// The tail of every unknown-key error for the generation-3 record: its 17 keys in declaration
// order, which is also the positional order tested below (18 elements is one too many).
constexpr std::string_view kVsp3Keys =
    "expected one of `messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, `dev_instruction`, "
    "`documents`, `available_tools`, `safety_mode`, `citation_quality`, `reasoning_type`, `skip_preamble`, "
    "`response_prefix`, `json_schema`, `json_mode`, `additional_template_fields`, `escaped_special_tokens`";
// The generation-4 list has 16 keys: it adds platform_instruction and grounding, drops
// safety_mode, citation_quality and skip_preamble, and has no key for vsp5_mode.
constexpr std::string_view kVsp4Keys =
    "expected one of `messages`, `template_id`, `template`, `template_jinja`, `use_jinja`, `dev_instruction`, "
    "`platform_instruction`, `documents`, `available_tools`, `grounding`, `reasoning_type`, `response_prefix`, "
    "`json_schema`, `json_mode`, `additional_template_fields`, `escaped_special_tokens`";

// Missing keys take defaults. template_ takes the built-in Liquid text, citation_quality and
// grounding default to On and Enabled rather than to absent, and the other optionals stay absent.
TEST(RenderOptions, EmptyObjectReadsAsDefaults) {
  auto v3 = RenderVsp3Options::deserialize(json_of("{}")).value();
  EXPECT_TRUE(v3.messages.empty());
  EXPECT_EQ(v3.template_, DEFAULT_VSP3_LIQUID_TEMPLATE);
  EXPECT_EQ(v3.template_jinja, "");
  EXPECT_FALSE(v3.use_jinja);
  EXPECT_EQ(v3.citation_quality, CitationQuality::On);
  EXPECT_FALSE(v3.safety_mode.has_value());
  EXPECT_FALSE(v3.reasoning_type.has_value());
  // An absent additional_template_fields is an empty object, not null, so templates can always
  // read members of it.
  EXPECT_EQ(v3.additional_template_fields, json::Value::object());
  EXPECT_TRUE(v3.escaped_special_tokens.empty());

  auto v4 = RenderVsp4Options::deserialize(json_of("{}")).value();
  EXPECT_EQ(v4.template_, DEFAULT_VSP4_LIQUID_TEMPLATE);
  EXPECT_EQ(v4.grounding, Grounding::Enabled);
  EXPECT_FALSE(v4.vsp5_mode);
  // defaults() agrees with reading "{}" on these fields, so code that builds a record directly
  // starts from the same values.
  EXPECT_FALSE(RenderVsp4Options::defaults().vsp5_mode);
  EXPECT_EQ(RenderVsp3Options::defaults().citation_quality, CitationQuality::On);
}

TEST(RenderOptions, KeyedValues) {
  // Enum values are given as "User", "OFF" and "disabled" here and as "Disabled" and "ENABLED"
  // below; all read, so case does not matter when enum names are matched.
  auto v3 = RenderVsp3Options::deserialize(json_of(R"({
      "messages": [{"role": "User", "content": [{"type": "text", "text": "hi"}]}],
      "template_id": "vsp3-v2", "template": "T", "template_jinja": "J", "use_jinja": true,
      "dev_instruction": "be brief", "documents": [{"b": 1, "a": 2}],
      "available_tools": [{"name": "f", "description": "d", "parameters": {"type": "object"}}],
      "safety_mode": "Contextual", "citation_quality": "OFF", "reasoning_type": "disabled",
      "skip_preamble": true, "response_prefix": "P", "json_schema": "{\"type\":\"object\"}", "json_mode": true,
      "additional_template_fields": {"z": 1, "a": [true]}, "escaped_special_tokens": {"b": "B", "a": "A"}})"))
                .value();
  ASSERT_EQ(v3.messages.size(), 1u);
  EXPECT_EQ(v3.messages[0].role, Role::User);
  EXPECT_EQ(v3.template_id, "vsp3-v2");
  EXPECT_EQ(v3.template_, "T");
  EXPECT_EQ(v3.template_jinja, "J");
  EXPECT_TRUE(v3.use_jinja);
  EXPECT_EQ(v3.dev_instruction, "be brief");
  ASSERT_EQ(v3.documents.size(), 1u);
  // Documents keep their input key order (b before a) rather than being sorted.
  EXPECT_EQ(json::write_compact(v3.documents[0]), R"({"b":1,"a":2})");
  ASSERT_EQ(v3.available_tools.size(), 1u);
  EXPECT_EQ(v3.safety_mode, SafetyMode::Contextual);
  EXPECT_EQ(v3.citation_quality, CitationQuality::Off);
  EXPECT_EQ(v3.reasoning_type, ReasoningType::Disabled);
  EXPECT_TRUE(v3.skip_preamble);
  EXPECT_EQ(v3.response_prefix, "P");
  // json_schema stays the string it was given; it is not parsed into an object.
  EXPECT_EQ(v3.json_schema, R"({"type":"object"})");
  EXPECT_TRUE(v3.json_mode);
  EXPECT_EQ(json::write_compact(v3.additional_template_fields), R"({"z":1,"a":[true]})");
  // Compared as a whole map against the same pairs written in the other order.
  EXPECT_EQ(v3.escaped_special_tokens, (EscapesMap{{"a", "A"}, {"b", "B"}}));

  auto v4 = RenderVsp4Options::deserialize(
                json_of(R"({"platform_instruction": "x", "grounding": "Disabled", "reasoning_type": "ENABLED"})"))
                .value();
  EXPECT_EQ(v4.platform_instruction, "x");
  EXPECT_EQ(v4.grounding, Grounding::Disabled);
  EXPECT_EQ(v4.reasoning_type, ReasoningType::Enabled);
}

// Moving out of a given value reads the same record as copying from a kept one, and leaves the
// kept value as it was.
TEST(RenderOptions, ReadingAGivenValueMovesWhatTheCopyWouldCopy) {
  // The strings are long enough that moving them hands over their storage instead of copying a
  // short inline buffer, which lets the checks below tell a move from a copy.
  const std::string_view text = R"({
      "messages": [{"role": "chatbot", "content": [{"type": "text", "text": "a text longer than sixteen bytes"},
                                                   {"type": "document", "document": {"id": "d", "n": [1, {"x": null}]}}],
                    "tool_calls": [{"id": "call_1", "name": "search", "parameters": "{\"q\": 1}"}],
                    "citations": [{"start_index": 0, "end_index": 1, "text": "a", "sources": [], "is_thinking": false}]},
                   {"role": "tool", "tool_call_id": "call_1", "content": [{"type": "text", "text": "result"}]}],
      "template_id": "vsp4-v2", "use_jinja": true, "dev_instruction": "an instruction of some length",
      "platform_instruction": "p", "documents": [{"b": 1, "a": "a document text of some length"}],
      "available_tools": [{"name": "search", "description": "Searches things.", "parameters": {"type": "object"}}],
      "grounding": "disabled", "reasoning_type": "enabled", "response_prefix": "P", "json_schema": "{}",
      "json_mode": true, "additional_template_fields": {"z": 1, "a": [true]},
      "escaped_special_tokens": {"<|b|>": "B", "<|a|>": "A"}})";
  const json::Value kept = json_of(text);
  const auto copied = RenderVsp4Options::deserialize(kept).value();
  json::Value given = json_of(text);
  // given is handed to the moving reader and is inspected afterwards to see what was taken from
  // it.
  const auto moved = RenderVsp4Options::deserialize(std::move(given)).value();
  // Reading from a const value must not change it.
  EXPECT_EQ(kept, json_of(text));
  // Taken, not copied: the given value's long texts and objects are moved out.
  EXPECT_EQ(given["messages"][0]["content"][0]["text"], "");  // NOLINT: read after the move on purpose
  EXPECT_TRUE(given["documents"][0].is_null());
  EXPECT_TRUE(given["additional_template_fields"].is_null());
  // The moved record must equal the copied one field by field; only the source value differs.
  EXPECT_EQ(moved.messages, copied.messages);
  EXPECT_EQ(moved.available_tools, copied.available_tools);
  EXPECT_EQ(moved.documents, copied.documents);
  EXPECT_EQ(moved.additional_template_fields, copied.additional_template_fields);
  EXPECT_EQ(moved.escaped_special_tokens, copied.escaped_special_tokens);
  EXPECT_EQ(moved.dev_instruction, copied.dev_instruction);
  // Checks directly that the long texts arrived whole in the moved record.
  EXPECT_EQ(moved.messages[0].content[0].text, "a text longer than sixteen bytes");
  EXPECT_EQ(moved.documents[0]["a"], "a document text of some length");
}

TEST(RenderOptions, NullOptionalsAreAbsentNotDefault) {
  // An explicit null sets an optional to absent, even for citation_quality and grounding, whose
  // missing keys give On and Enabled.
  auto v3 = RenderVsp3Options::deserialize(json_of(R"({"citation_quality": null, "template_id": null})")).value();
  EXPECT_FALSE(v3.citation_quality.has_value());
  EXPECT_FALSE(v3.template_id.has_value());
  auto v4 = RenderVsp4Options::deserialize(json_of(R"({"grounding": null})")).value();
  EXPECT_FALSE(v4.grounding.has_value());
}

TEST(RenderOptions, PositionalForm) {
  // In the array form, elements bind to fields by position. [[]] gives only messages, and every
  // other field keeps its default.
  auto v3 = RenderVsp3Options::deserialize(json_of("[[]]")).value();
  EXPECT_TRUE(v3.messages.empty());
  EXPECT_EQ(v3.template_, DEFAULT_VSP3_LIQUID_TEMPLATE);
  EXPECT_EQ(v3.citation_quality, CitationQuality::On);

  // Positions here: messages, template_id, template, template_jinja, use_jinja, dev_instruction
  // (null, so absent), platform_instruction. grounding lies past the end, so it keeps its default.
  auto v4 = RenderVsp4Options::deserialize(json_of(R"([[], "vsp4-v2", "L", "J", true, null, "pi"])")).value();
  EXPECT_EQ(v4.template_id, "vsp4-v2");
  EXPECT_EQ(v4.template_, "L");
  EXPECT_EQ(v4.template_jinja, "J");
  EXPECT_TRUE(v4.use_jinja);
  EXPECT_EQ(v4.platform_instruction, "pi");
  EXPECT_EQ(v4.grounding, Grounding::Enabled);

  // Every field given, then one more.
  const std::string v3_full =
      R"([[], null, "L", "", false, null, [], [], null, "on", null, false, null, null, false, {}, {})";
  const std::string v4_full = R"([[], null, "L", "", false, null, null, [], [], "enabled", null, null, null, false, {}, {})";
  EXPECT_EQ(vsp3_error(v3_full + "]"), "(read)");
  EXPECT_EQ(vsp4_error(v4_full + "]"), "(read)");
  // The error reports the length that was found, one past the field count: 18 and 17.
  EXPECT_EQ(vsp3_error(v3_full + ", 0]"), "invalid length 18, expected fewer elements in array");
  EXPECT_EQ(vsp4_error(v4_full + ", false]"), "invalid length 17, expected fewer elements in array");
  // A positional record cannot set the mode of generation 5: it has no position.
  EXPECT_FALSE(RenderVsp4Options::deserialize(json_of(v4_full + "]")).value().vsp5_mode);
}

TEST(RenderOptions, ReadingErrors) {
  struct Case {
    std::string_view json;
    std::string vsp3;  // the text of the generation-3 reader's error, "(read)" when accepted
    std::string vsp4;
  };
  // Each message starts with the path to the bad value: member names joined by dots, array indices
  // in brackets ([0] for a positional element), no path for a top-level type error. "(n/a)" marks
  // a generation that lacks the field. Enum names are reported lowercased ('high', 'on'). template
  // may not be null even though template_id may be. A negative index is an invalid value, 2.0 an
  // invalid type, and 18446744073709551616 (one past the 64-bit maximum) is read as floating point
  // and reported as such.
  const Case cases[] = {
      {R"({"skip_preamble": true})", "(read)", "skip_preamble: unknown field `skip_preamble`, " + std::string(kVsp4Keys)},
      {R"({"platform_instruction": "x"})", "platform_instruction: unknown field `platform_instruction`, " +
                                               std::string(kVsp3Keys),
       "(read)"},
      {R"({"Messages": []})", "Messages: unknown field `Messages`, " + std::string(kVsp3Keys),
       "Messages: unknown field `Messages`, " + std::string(kVsp4Keys)},
      {R"({"vsp5_mode": true})", "vsp5_mode: unknown field `vsp5_mode`, " + std::string(kVsp3Keys),
       "vsp5_mode: unknown field `vsp5_mode`, " + std::string(kVsp4Keys)},
      {R"({"template": null})", "template: invalid type: null, expected a borrowed string",
       "template: invalid type: null, expected a borrowed string"},
      {R"({"template_jinja": 3})", "template_jinja: invalid type: integer `3`, expected a borrowed string",
       "template_jinja: invalid type: integer `3`, expected a borrowed string"},
      {R"({"use_jinja": "true"})", R"(use_jinja: invalid type: string "true", expected a boolean)",
       R"(use_jinja: invalid type: string "true", expected a boolean)"},
      {R"({"json_mode": null})", "json_mode: invalid type: null, expected a boolean",
       "json_mode: invalid type: null, expected a boolean"},
      {R"({"safety_mode": "medium"})",
       "safety_mode: invalid SafetyMode 'medium', expected one of: unknown, none, strict, contextual", "(n/a)"},
      {R"({"citation_quality": "High"})",
       "citation_quality: invalid CitationQuality 'high', expected one of: unknown, off, on", "(n/a)"},
      {R"({"grounding": "ON"})", "(n/a)", "grounding: invalid Grounding 'on', expected one of: unknown, enabled, disabled"},
      {R"({"reasoning_type": 1})", "reasoning_type: invalid type: integer `1`, expected a string",
       "reasoning_type: invalid type: integer `1`, expected a string"},
      {R"({"template_id": ["vsp4-v1"]})", "template_id: invalid type: sequence, expected a string",
       "template_id: invalid type: sequence, expected a string"},
      {R"({"json_schema": {"type": "object"}})", "json_schema: invalid type: map, expected a string",
       "json_schema: invalid type: map, expected a string"},
      {R"({"escaped_special_tokens": {"[X]": 1}})", "escaped_special_tokens.[X]: invalid type: integer `1`, expected a string",
       "escaped_special_tokens.[X]: invalid type: integer `1`, expected a string"},
      {R"({"escaped_special_tokens": []})", "escaped_special_tokens: invalid type: sequence, expected a map",
       "escaped_special_tokens: invalid type: sequence, expected a map"},
      {R"({"documents": ["doc"]})", R"(documents[0]: invalid type: string "doc", expected a map)",
       R"(documents[0]: invalid type: string "doc", expected a map)"},
      {R"({"documents": {}})", "documents: invalid type: map, expected a sequence",
       "documents: invalid type: map, expected a sequence"},
      {R"({"additional_template_fields": null})", "additional_template_fields: invalid type: null, expected a map",
       "additional_template_fields: invalid type: null, expected a map"},
      {R"({"messages": [{"role": "user"}, {"role": "admin"}]})",
       "messages[1].role: invalid Role 'admin', expected one of: unknown, system, user, chatbot, tool",
       "messages[1].role: invalid Role 'admin', expected one of: unknown, system, user, chatbot, tool"},
      {R"({"messages": [{"role": "chatbot", "citations": [{"start_index": -1}]}]})",
       "messages[0].citations[0].start_index: invalid value: integer `-1`, expected usize",
       "messages[0].citations[0].start_index: invalid value: integer `-1`, expected usize"},
      {R"({"messages": [{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 2.0}]}]})",
       "messages[0].citations[0].end_index: invalid type: floating point `2.0`, expected usize",
       "messages[0].citations[0].end_index: invalid type: floating point `2.0`, expected usize"},
      {R"({"messages": [{"role": "chatbot", "citations": [{"start_index": 18446744073709551616}]}]})",
       "messages[0].citations[0].start_index: invalid type: floating point `1.8446744073709552e19`, expected usize",
       "messages[0].citations[0].start_index: invalid type: floating point `1.8446744073709552e19`, expected usize"},
      {R"({"available_tools": [{"name": "f", "description": "d"}]})", "available_tools[0]: missing field `parameters`",
       "available_tools[0]: missing field `parameters`"},
      {R"(["x"])", R"([0]: invalid type: string "x", expected a sequence)",
       R"([0]: invalid type: string "x", expected a sequence)"},
      {"true", "invalid type: boolean `true`, expected struct RenderVsp3Options",
       "invalid type: boolean `true`, expected struct RenderVsp4Options"},
      {"null", "invalid type: null, expected struct RenderVsp3Options",
       "invalid type: null, expected struct RenderVsp4Options"},
      // Members are read in order: the first bad one is reported.
      {R"({"json_mode": 1, "template": null})", "json_mode: invalid type: integer `1`, expected a boolean",
       "json_mode: invalid type: integer `1`, expected a boolean"},
  };
  // Each generation is checked only where its text is given; every check runs all four readers
  // through read_error.
  for (const auto& c : cases) {
    if (c.vsp3 != "(n/a)") {
      EXPECT_EQ(vsp3_error(c.json), c.vsp3) << c.json;
    }
    if (c.vsp4 != "(n/a)") {
      EXPECT_EQ(vsp4_error(c.json), c.vsp4) << c.json;
    }
  }
}

// Every field of two records, for the flat reader against the document's.
void expect_same(const RenderVsp4Options& a, const RenderVsp4Options& b, std::string_view text) {
  EXPECT_EQ(a.messages, b.messages) << text;
  EXPECT_EQ(a.template_id, b.template_id) << text;
  EXPECT_EQ(a.template_, b.template_) << text;
  EXPECT_EQ(a.template_jinja, b.template_jinja) << text;
  EXPECT_EQ(a.use_jinja, b.use_jinja) << text;
  EXPECT_EQ(a.dev_instruction, b.dev_instruction) << text;
  EXPECT_EQ(a.platform_instruction, b.platform_instruction) << text;
  EXPECT_EQ(a.documents, b.documents) << text;
  EXPECT_EQ(a.available_tools, b.available_tools) << text;
  EXPECT_EQ(a.grounding, b.grounding) << text;
  EXPECT_EQ(a.reasoning_type, b.reasoning_type) << text;
  EXPECT_EQ(a.response_prefix, b.response_prefix) << text;
  EXPECT_EQ(a.json_schema, b.json_schema) << text;
  EXPECT_EQ(a.json_mode, b.json_mode) << text;
  EXPECT_EQ(json::write_compact(a.additional_template_fields), json::write_compact(b.additional_template_fields)) << text;
  EXPECT_EQ(a.escaped_special_tokens, b.escaped_special_tokens) << text;
}

// Each text must read through the document reader and both flat forms, and the results must be
// equal.
TEST(RenderOptions, FlatFormReadsAsTheDocument) {
  // Records of every kind, unknown citation keys skipped over containers, null optionals, the
  // positional form; as mappings, objects are built and read as documents (keys order kept).
  const std::string_view texts[] = {
      R"({"messages": [
            {"role": "User", "content": [{"type": "text", "text": "hi"}, {"type": "image",
             "image": {"template_placeholder": "<img>"}}, {"type": "multipart", "multipart": [
             {"type": "document", "document": {"b": [1, {"c": null}], "a": 2.5}}]}]},
            {"role": "chatbot", "content": [{"type": "thinking", "thinking": "t", "text": null}],
             "tool_calls": [{"id": "1", "name": "f", "parameters": "{}"}, ["2", "g", "[]"]],
             "citations": [{"start_index": 0, "end_index": 18446744073709551615, "text": "x", "skip": [[{}], {"a": [1]}],
                            "sources": [{"tool_call_index": 1, "tool_result_indices": [0, 2], "more": {"x": [null]}}],
                            "is_thinking": false}]},
            {"role": "tool", "tool_call_id": "1", "content": []}, {"role": "system", "tool_call_id": null}],
          "template_id": null, "template": "T", "template_jinja": "J", "use_jinja": true, "dev_instruction": "d",
          "platform_instruction": "p", "documents": [{"b": 1, "a": {"z": [true, -3]}}, {}],
          "available_tools": [{"name": "f", "description": "d", "parameters": {"type": "object"}}],
          "grounding": "Disabled", "reasoning_type": null, "response_prefix": "", "json_schema": "{}",
          "json_mode": false, "additional_template_fields": {"z": 1, "a": [true, {"q": "r"}]},
          "escaped_special_tokens": {"b": "B", "a": "A", "": ""}})",
      R"([[{"role": "user"}], "vsp4-v2", "T", "", false, null, "p", [], [["f", "d", {}]], "enabled"])",
      "{}",
  };
  for (const std::string_view text : texts) {
    const json::Value document = json_of(text);
    // The record read from the parsed document is the reference the flat readers must match.
    auto expected = RenderVsp4Options::deserialize(document);
    // Every text here is valid for generation 4; a failure means a reader rejects input it should
    // accept.
    ASSERT_TRUE(expected.ok()) << text << ": " << expected.error().to_string();
    for (bool mappings : {false, true}) {
      json::testing::Flattened flat;
      // Both token forms of the same document, objects as objects and objects as mappings.
      json::testing::flatten(document, flat, mappings);
      auto read = RenderVsp4Options::deserialize(flat.tokens);
      ASSERT_TRUE(read.ok()) << text << ": " << read.error().to_string();
      expect_same(read.value(), expected.value(), text);
    }
  }
}

TEST(RenderOptions, EmptyJinjaTextIsNoText) {
  // An empty template_jinja is kept as an empty string in the record; it is plan_vsp4 that treats
  // it as no text and falls back to the built-in text.
  auto v4 = RenderVsp4Options::deserialize(json_of(R"({"template_jinja": ""})")).value();
  EXPECT_EQ(v4.template_jinja, "");
}

}  // namespace
}  // namespace lumira::templating
