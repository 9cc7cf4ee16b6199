// The variables a template gets: an insertion-ordered JSON object built from the options and the
// converted messages, tools and documents, plus the variables that only the Jinja templates read.
// A Liquid render and every plan hand over that object; a Jinja render binds the same variables,
// as engine values, over the caller's fields (jinja_variables).
//
// Building starts from a copy of the caller's `additional_template_fields`; the renderer's keys
// are inserted after them, so a caller's field of the same name is overwritten in place (it keeps
// its position) and other names pass through unchanged. None of these functions fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chat/enums.h"
#include "jinja/environment.h"
#include "json/writer.h"
#include "templating/jinja_conversion.h"
#include "templating/options.h"

namespace lumira::templating {

// The converted lists of one render: Liquid template records or the Jinja conversion's output.
struct ConvertedLists {
  json::Value messages;
  json::Value documents;
  json::Value tools;
};

// The template value of an option enumeration: "UNKNOWN", "NONE", "STRICT", "CONTEXTUAL" and so on
// (the upper-case text).
std::string_view template_value(SafetyMode mode);
std::string_view template_value(CitationQuality quality);
std::string_view template_value(Grounding grounding);

// The variables of a Jinja render or plan besides the caller's `additional_template_fields`: the
// generation's keys, then the substitutions, in the order in which the variables object takes them,
// as engine values that borrow the options' texts and share `lists` ("tools" is "available_tools"
// itself). A render binds them over the caller's fields; a plan inserts their JSON form after those
// fields (jinja_variables_object). They equal what vsp*_variables and add_jinja_substitutions_*
// insert. The values they make are made in `arena`. REQUIRES: `options`, `lists` and `arena`
// outlive the values.
using JinjaVariables = std::vector<jinja::NamedValue, memory::ArenaAllocator<jinja::NamedValue>>;
JinjaVariables jinja_variables(const RenderVsp3Options& options, const JinjaValues& lists, memory::Arena& arena);
JinjaVariables jinja_variables(const RenderVsp4Options& options, const JinjaValues& lists, memory::Arena& arena);

// The variables object of a Jinja plan: a copy of the caller's fields, then `named` inserted in
// order (a caller's field of the same name keeps its place and takes the value).
json::Value jinja_variables_object(const json::Value& additional_fields, std::span<const jinja::NamedValue> named);

// The generation-3 variables shared by both engines, in their order. Takes the lists over.
json::Value vsp3_variables(const RenderVsp3Options& options, ConvertedLists lists);
// The generation-4 variables (also generation 5), in their order. Takes the lists over.
json::Value vsp4_variables(const RenderVsp4Options& options, ConvertedLists lists);

// Adds "add_generation_prompt", "bos_token", "regen_tool_call_ids", "convert_first_system_msg",
// "tools" (a copy of "available_tools"), then "reasoning" when a reasoning type is given and
// "response_format" when JSON output is asked for. REQUIRES: vars.is_object().
void add_jinja_substitutions_common(json::Value& vars, bool json_mode, const std::optional<std::string>& json_schema,
                                    std::optional<ReasoningType> reasoning_type);
// Adds "developer_preamble" (dev_instruction, as "preamble" holds it) and, unless citations are off,
// "enable_citations" = true. REQUIRES: vars.is_object().
void add_jinja_substitutions_vsp3(json::Value& vars, const RenderVsp3Options& options);
// Adds "developer_preamble" (dev_instruction, as "developer_instruction" holds it) and
// "enable_citations" (grounding enabled). REQUIRES: vars.is_object().
void add_jinja_substitutions_vsp4(json::Value& vars, const RenderVsp4Options& options);

}  // namespace lumira::templating
