// The render options of the three generations: RenderVsp3Options (generation 3) and
// RenderVsp4Options (generations 4 and 5), their defaults and their path-reporting JSON readers.
//
// A value-initialized record is the defaults record: no messages, the generation's built-in Liquid
// template, citation quality on (generation 3) or grounding enabled (generation 4). Reading takes
// the keyed form (an object; no key is required, an unknown key fails with the record's key list)
// or the positional form (an array of at most 17 or 16 elements; missing ones keep their
// defaults). Every field owns its data, so a record may outlive the JSON value it was read from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chat/enums.h"
#include "chat/types.h"
#include "errors/result.h"
#include "json/reader.h"
#include "templating/escape.h"
#include "templating/templates.h"

namespace lumira::templating {

struct RenderVsp3Options {
  std::vector<Message> messages;
  std::optional<std::string> template_id;  // a built-in Jinja template ("vsp3-v2")
  // The Liquid template text (the key "template"; a C++ keyword, hence the underscore).
  std::string template_ = std::string(DEFAULT_VSP3_LIQUID_TEMPLATE);
  std::string template_jinja;  // the caller's Jinja text; empty: none given
  bool use_jinja = false;
  std::optional<std::string> dev_instruction;
  std::vector<json::Value> documents;  // JSON objects
  std::vector<Tool> available_tools;
  std::optional<SafetyMode> safety_mode;
  std::optional<CitationQuality> citation_quality = CitationQuality::On;
  std::optional<ReasoningType> reasoning_type;
  bool skip_preamble = false;
  std::optional<std::string> response_prefix;
  std::optional<std::string> json_schema;  // JSON text, not parsed
  bool json_mode = false;
  json::Value additional_template_fields = json::Value::object();
  EscapesMap escaped_special_tokens;

  // The defaults record (the same as a value-initialized one).
  static RenderVsp3Options defaults() { return {}; }
  // Reads the keyed or positional form; errors carry the path ("messages[0].role: ...").
  static Result<RenderVsp3Options, json::ReadError> deserialize(const json::Value& value);
  // The same from a value the caller gives up: its texts and objects are moved, not copied.
  static Result<RenderVsp3Options, json::ReadError> deserialize(json::Value&& value);
  // The same from a flat value (json/flat.h), with the same outcomes.
  static Result<RenderVsp3Options, json::ReadError> deserialize(const json::FlatTokens& value);
};

struct RenderVsp4Options {
  std::vector<Message> messages;
  std::optional<std::string> template_id;
  std::string template_ = std::string(DEFAULT_VSP4_LIQUID_TEMPLATE);
  std::string template_jinja;
  bool use_jinja = false;
  std::optional<std::string> dev_instruction;
  std::optional<std::string> platform_instruction;
  std::vector<json::Value> documents;
  std::vector<Tool> available_tools;
  std::optional<Grounding> grounding = Grounding::Enabled;
  std::optional<ReasoningType> reasoning_type;
  std::optional<std::string> response_prefix;
  std::optional<std::string> json_schema;
  bool json_mode = false;
  json::Value additional_template_fields = json::Value::object();
  EscapesMap escaped_special_tokens;
  // Set only by render_vsp5 on its own copy: tool names in Jinja tool calls stay raw. No key.
  bool vsp5_mode = false;

  static RenderVsp4Options defaults() { return {}; }
  static Result<RenderVsp4Options, json::ReadError> deserialize(const json::Value& value);
  static Result<RenderVsp4Options, json::ReadError> deserialize(json::Value&& value);
  // The same from a flat value (json/flat.h), with the same outcomes.
  static Result<RenderVsp4Options, json::ReadError> deserialize(const json::FlatTokens& value);
};

// Frees the free-form JSON that `options` holds (documents, tool parameters, extra fields, the
// documents of content items) with json::clear, leaving it null: for a record read for one render,
// given back after it. From Python, a render with a caller's template, three tool schemas and two
// documents took 132 k instructions with the record freed by the document model's own teardown,
// 125 k with this (callgrind, 1,000 renders).
void clear_free_form(RenderVsp3Options& options);
void clear_free_form(RenderVsp4Options& options);

}  // namespace lumira::templating
