// The variables: the generation's keys inserted in their fixed order after the caller's extra
// fields, then the Jinja-only substitutions, as a JSON object or, for Jinja, as named engine values
// listed in that same order. json::Value objects keep insertion order and replace an existing key's
// value in place, which is exactly the overwrite rule callers rely on.
#include "templating/variables.h"

#include <cstddef>
#include <utility>

#include "json/tree.h"

namespace lumira::templating {
namespace {

// An absent text becomes JSON null and not a missing key, so assigning it still inserts the key at
// its fixed place in the order.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

template <class E>
json::Value optional_template_value(const std::optional<E>& value) {
  // The view returned by template_value is copied into an owned string. For example,
  // SafetyMode::Strict gives "STRICT" and an absent option gives null.
  return value ? json::Value(std::string(template_value(*value))) : json::Value(nullptr);
}

// Keys the renderer may insert: the generation's own, the Jinja substitutions, and a margin.
constexpr std::size_t kRendererKeys = 24;

// A copy of the caller's extra fields; anything but an object (a hand-built record) starts empty.
// Room for the renderer's keys is reserved up front: the members of an object sit in a vector
// whose elements (a const key with its value) are copied, not moved, when it grows, which would
// copy the whole converted message list once per growth.
json::Value start_from(const json::Value& additional_fields) {
  json::Value vars = json::Value::object();
  auto& members = vars.get_ref<json::Value::object_t&>();
  if (additional_fields.is_object()) {
    const auto& extra = additional_fields.get_ref<const json::Value::object_t&>();
    members.reserve(extra.size() + kRendererKeys);
    // Members are appended in the caller's order, so the renderer's later keys either follow them
    // or overwrite one in place.
    for (const auto& [key, value] : extra) members.emplace_back(key, json::copy(value));
  } else {
    members.reserve(kRendererKeys);
  }
  return vars;
}

using jinja::NamedValue;
using Item = jinja::Value;

Item optional_text_item(const std::optional<std::string>& text) {
  // The engine value borrows the option's own text rather than copying it. None stands for
  // absence, mirroring the null that optional_text gives.
  return text ? Item::borrowed_string(*text) : Item::none();
}

template <class E>
Item optional_template_item(const std::optional<E>& value) {
  // template_value returns views of string literals, so these borrowed strings stay valid for the
  // whole program.
  return value ? Item::borrowed_string(template_value(*value)) : Item::none();
}

// The prefix, or an empty text.
Item response_prefix_item(const std::optional<std::string>& prefix) {
  // An absent prefix is an empty text and not none, matching value_or("") in the vsp*_variables
  // functions.
  return Item::borrowed_string(prefix ? std::string_view(*prefix) : std::string_view());
}

// The three lists, in the place the generations give them.
void add_lists(JinjaVariables& named, const JinjaValues& lists) {
  // The lists are added in the same order that vsp3_variables and vsp4_variables insert them:
  // messages, documents, available_tools.
  named.emplace_back("messages", lists.messages);
  named.emplace_back("documents", lists.documents);
  named.emplace_back("available_tools", lists.tools);
}

// add_jinja_substitutions_common's keys.
void add_common_items(JinjaVariables& named, const JinjaValues& lists, bool json_mode,
                      const std::optional<std::string>& json_schema, std::optional<ReasoningType> reasoning_type,
                      memory::Arena& arena) {
  // The keys match add_jinja_substitutions_common one for one and in the same order. The
  // difference is that "tools" shares lists.tools instead of copying "available_tools".
  named.emplace_back("add_generation_prompt", Item::boolean(true));
  named.emplace_back("bos_token", Item::borrowed_string("<BOS_TOKEN>"));
  named.emplace_back("regen_tool_call_ids", Item::boolean(false));
  named.emplace_back("convert_first_system_msg", Item::boolean(false));
  named.emplace_back("tools", lists.tools);
  if (reasoning_type) named.emplace_back("reasoning", Item::boolean(*reasoning_type == ReasoningType::Enabled));
  if (json_mode || json_schema) {
    // The map lives in the arena and holds at most two entries. For example, json_mode with no
    // schema gives {type: "json_object"}, and a schema adds a "schema" entry after "type".
    jinja::ValueEntries format{memory::ArenaAllocator<std::pair<Item, Item>>(arena)};
    format.reserve(2);
    format.emplace_back(Item::borrowed_string("type"), Item::borrowed_string("json_object"));
    if (json_schema) format.emplace_back(Item::borrowed_string("schema"), Item::borrowed_string(*json_schema));
    named.emplace_back("response_format", Item::map_of(std::move(format)));
  }
}

// A copy of `key`'s current value, null when missing.
json::Value copy_of(const json::Value& vars, const char* key) {
  auto found = vars.find(key);
  // When the key is missing the result is null, so "tools" is still inserted.
  return found == vars.end() ? json::Value(nullptr) : json::copy(*found);
}

}  // namespace

std::string_view template_value(SafetyMode mode) {
  // None of these switches has a default. Unknown, and any value outside the listed enumerators,
  // falls through to "UNKNOWN".
  switch (mode) {
    case SafetyMode::None: return "NONE";
    case SafetyMode::Strict: return "STRICT";
    case SafetyMode::Contextual: return "CONTEXTUAL";
    case SafetyMode::Unknown: break;
  }
  return "UNKNOWN";
}

std::string_view template_value(CitationQuality quality) {
  switch (quality) {
    case CitationQuality::Off: return "OFF";
    case CitationQuality::On: return "ON";
    case CitationQuality::Unknown: break;
  }
  return "UNKNOWN";
}

std::string_view template_value(Grounding grounding) {
  switch (grounding) {
    case Grounding::Enabled: return "ENABLED";
    case Grounding::Disabled: return "DISABLED";
    case Grounding::Unknown: break;
  }
  return "UNKNOWN";
}

json::Value vsp3_variables(const RenderVsp3Options& options, ConvertedLists lists) {
  // The keys go in right after the caller's fields, in the order written here. A caller's field
  // with the same name keeps its position and takes the new value.
  json::Value vars = start_from(options.additional_template_fields);
  vars["preamble"] = optional_text(options.dev_instruction);
  vars["messages"] = std::move(lists.messages);
  vars["documents"] = std::move(lists.documents);
  vars["available_tools"] = std::move(lists.tools);
  vars["citation_mode"] = optional_template_value(options.citation_quality);
  vars["safety_mode"] = optional_template_value(options.safety_mode);
  // "reasoning_options" is present only when a reasoning type is given, and "enabled" is true only
  // for Enabled.
  if (options.reasoning_type) {
    vars["reasoning_options"] = json::Value{{"enabled", *options.reasoning_type == ReasoningType::Enabled}};
  }
  vars["skip_preamble"] = options.skip_preamble;
  // This is true only for an explicit Disabled. An absent reasoning type compares unequal, so it
  // gives false.
  vars["skip_thinking"] = options.reasoning_type == ReasoningType::Disabled;
  vars["response_prefix"] = options.response_prefix.value_or("");
  vars["json_schema"] = optional_text(options.json_schema);
  vars["json_mode"] = options.json_mode;
  return vars;
}

json::Value vsp4_variables(const RenderVsp4Options& options, ConvertedLists lists) {
  // Generation 4 has no citation_mode, safety_mode, reasoning_options, skip_preamble or
  // skip_thinking keys. Grounding takes their place.
  json::Value vars = start_from(options.additional_template_fields);
  vars["developer_instruction"] = optional_text(options.dev_instruction);
  vars["platform_instruction_override"] = optional_text(options.platform_instruction);
  vars["messages"] = std::move(lists.messages);
  vars["documents"] = std::move(lists.documents);
  vars["available_tools"] = std::move(lists.tools);
  vars["grounding"] = optional_template_value(options.grounding);
  vars["response_prefix"] = options.response_prefix.value_or("");
  vars["json_schema"] = optional_text(options.json_schema);
  vars["json_mode"] = options.json_mode;
  return vars;
}

JinjaVariables jinja_variables(const RenderVsp3Options& options, const JinjaValues& lists, memory::Arena& arena) {
  // The sequence is the vsp3_variables keys, then the common substitutions, then the generation-3
  // ones. At most 21 names are added (12 + 7 + 2), which stays within the 24 reserved, so the
  // vector is not meant to grow.
  JinjaVariables named{memory::ArenaAllocator<jinja::NamedValue>(arena)};
  named.reserve(kRendererKeys);
  named.emplace_back("preamble", optional_text_item(options.dev_instruction));
  add_lists(named, lists);
  named.emplace_back("citation_mode", optional_template_item(options.citation_quality));
  named.emplace_back("safety_mode", optional_template_item(options.safety_mode));
  if (options.reasoning_type) {
    jinja::ValueEntries reasoning{memory::ArenaAllocator<std::pair<Item, Item>>(arena)};
    reasoning.emplace_back(Item::borrowed_string("enabled"),
                           Item::boolean(*options.reasoning_type == ReasoningType::Enabled));
    named.emplace_back("reasoning_options", Item::map_of(std::move(reasoning)));
  }
  named.emplace_back("skip_preamble", Item::boolean(options.skip_preamble));
  named.emplace_back("skip_thinking", Item::boolean(options.reasoning_type == ReasoningType::Disabled));
  named.emplace_back("response_prefix", response_prefix_item(options.response_prefix));
  named.emplace_back("json_schema", optional_text_item(options.json_schema));
  named.emplace_back("json_mode", Item::boolean(options.json_mode));
  add_common_items(named, lists, options.json_mode, options.json_schema, options.reasoning_type, arena);
  named.emplace_back("developer_preamble", optional_text_item(options.dev_instruction));
  // An absent citation_quality also compares unequal to Off, so "enable_citations" is added unless
  // citations are explicitly off.
  if (options.citation_quality != CitationQuality::Off) named.emplace_back("enable_citations", Item::boolean(true));
  return named;
}

JinjaVariables jinja_variables(const RenderVsp4Options& options, const JinjaValues& lists, memory::Arena& arena) {
  // At most 18 names are added here: 9 generation keys, up to 7 common ones and 2 substitutions.
  JinjaVariables named{memory::ArenaAllocator<jinja::NamedValue>(arena)};
  named.reserve(kRendererKeys);
  named.emplace_back("developer_instruction", optional_text_item(options.dev_instruction));
  named.emplace_back("platform_instruction_override", optional_text_item(options.platform_instruction));
  add_lists(named, lists);
  named.emplace_back("grounding", optional_template_item(options.grounding));
  named.emplace_back("response_prefix", response_prefix_item(options.response_prefix));
  named.emplace_back("json_schema", optional_text_item(options.json_schema));
  named.emplace_back("json_mode", Item::boolean(options.json_mode));
  add_common_items(named, lists, options.json_mode, options.json_schema, options.reasoning_type, arena);
  named.emplace_back("developer_preamble", optional_text_item(options.dev_instruction));
  // This key is always added. It is false when grounding is absent, Disabled or Unknown.
  named.emplace_back("enable_citations", Item::boolean(options.grounding == Grounding::Enabled));
  return named;
}

json::Value jinja_variables_object(const json::Value& additional_fields, std::span<const NamedValue> named) {
  json::Value vars = start_from(additional_fields);
  // Each engine value is turned into JSON with json_of_values. Assigning by name overwrites an
  // existing key in place, whether it is a caller's field or an earlier entry of `named`.
  for (const NamedValue& entry : named) vars[std::string(entry.name)] = json_of_values(entry.value);
  return vars;
}

void add_jinja_substitutions_common(json::Value& vars, bool json_mode, const std::optional<std::string>& json_schema,
                                    std::optional<ReasoningType> reasoning_type) {
  // Each key is inserted after whatever `vars` already holds, or replaced in place if it is
  // present.
  vars["add_generation_prompt"] = true;
  vars["bos_token"] = "<BOS_TOKEN>";
  vars["regen_tool_call_ids"] = false;
  vars["convert_first_system_msg"] = false;
  // This is a copy, not a move, so "available_tools" stays in place for the templates that read
  // it.
  vars["tools"] = copy_of(vars, "available_tools");
  if (reasoning_type) vars["reasoning"] = *reasoning_type == ReasoningType::Enabled;
  if (json_mode || json_schema) {
    json::Value format = json::Value::object();
    format["type"] = "json_object";
    if (json_schema) format["schema"] = *json_schema;
    vars["response_format"] = std::move(format);
  }
}

void add_jinja_substitutions_vsp3(json::Value& vars, const RenderVsp3Options& options) {
  vars["developer_preamble"] = optional_text(options.dev_instruction);
  // As in jinja_variables, an absent citation_quality counts as not Off and turns citations on.
  if (options.citation_quality != CitationQuality::Off) vars["enable_citations"] = true;
}

void add_jinja_substitutions_vsp4(json::Value& vars, const RenderVsp4Options& options) {
  vars["developer_preamble"] = optional_text(options.dev_instruction);
  vars["enable_citations"] = options.grounding == Grounding::Enabled;
}

}  // namespace lumira::templating
