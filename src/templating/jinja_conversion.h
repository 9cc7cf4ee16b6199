// The Jinja forms of messages, tools and documents: the template message objects (messages.h)
// reshaped once more into what the built-in Jinja templates read.
//
// Assistant tool calls become function-call objects, every content item gains an entry named
// after its type holding its data, the results of a "TOOL" message become separate messages of
// role "tool" (one per tool-call id, placed just before the message that carries them), tools
// become function descriptions and documents escaped objects. Objects keep insertion order; a key
// set again keeps its position.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "chat/types.h"
#include "errors/lumira_error.h"
#include "errors/result.h"
#include "jinja/value.h"
#include "json/writer.h"
#include "templating/escape.h"
#include "templating/messages.h"

namespace lumira::templating {

// The three template variables of the Jinja path, each a JSON array.
struct JinjaVars {
  json::Value messages;
  json::Value tools;
  json::Value documents;
};

// Converts `messages` (the array that messages_to_template returned; taken by value so the caller
// can move it in) with convert_messages_for_jinja, then the tools ({"type": "function",
// "function": {"name", "description" (both JSON-escaped), "parameters"}}) and the documents
// (special tokens escaped in keys and strings). Fails only as the message conversion does, before
// any tool or document is converted.
Result<JinjaVars, LumiraError> get_jinja_vars(json::Value messages, const std::vector<Tool>& tools,
                                              const std::vector<json::Value>& documents, const EscapesMap& escapes,
                                              bool vsp5_mode);

// Pieces of the Jinja form shared by the reference conversion above and the engine values below.
//
// A text that the message conversion wrote, parsed again: one level deeper than the reader's limit
// is allowed, since a written tool call wraps its parameters in one more object. Fails with Json.
Result<json::Value, LumiraError> parse_written_json(const std::string& text);
// `text` JSON-escaped (as the tool names of the Jinja form are), as an engine value that borrows
// `text` when escaping leaves it as it is, else made in `arena`. REQUIRES: `text` outlives the
// value.
jinja::Value jinja_escaped_value(std::string_view text, memory::Arena& arena);

// get_jinja_vars for messages already in their Jinja form: the tools and documents converted, the
// messages taken as they are. Fails only when escaping passes its budget.
Result<JinjaVars, LumiraError> jinja_vars_of(json::Value jinja_messages, const std::vector<Tool>& tools,
                                             const std::vector<json::Value>& documents, const EscapesMap& escapes);

// The three lists of the Jinja path as engine values (messages_to_jinja_values, messages.h), the
// one path by which renders and plans make them: the values of get_jinja_vars, errors included,
// but tool names and descriptions that need no escaping are borrowed, and tool parameter schemas
// and (without escapes) documents read in place. A render reads them; a plan takes their JSON form
// (json_of_values). `kept` holds the JSON values the lists refer to. The lists are made in the
// arena given, and go with it (jinja::Value::let_go). REQUIRES: the request the lists were made
// from and the arena outlive them.
struct JinjaValues {
  explicit JinjaValues(memory::Arena& arena) : kept(memory::ArenaAllocator<json::Value>(arena)) {}
  JinjaValues(JinjaValues&&) noexcept = default;
  JinjaValues& operator=(JinjaValues&&) noexcept = default;
  ~JinjaValues() {
    messages.let_go();
    tools.let_go();
    documents.let_go();
  }

  jinja::Value messages;
  jinja::Value tools;
  jinja::Value documents;
  KeptValues kept;
};
Result<JinjaValues, LumiraError> jinja_values_of(const std::vector<Message>& messages, const std::vector<Tool>& tools,
                                                 const std::vector<json::Value>& documents, const EscapesMap& escapes,
                                                 bool vsp5_mode, memory::Arena& arena);
Result<JinjaValues, LumiraError> jinja_values_of(const std::vector<Message>& messages, const std::vector<Tool>& tools,
                                                 const std::vector<json::Value>& documents, Escaper& escaper,
                                                 bool vsp5_mode, memory::Arena& arena);

// The JSON form of a list jinja_values_of made (or of any part of one): what the values read as,
// with their integers' and strings' values; JSON they refer to is copied whole, at any depth.
json::Value json_of_values(const jinja::Value& value);

// Converts each message object of the array `messages`, values that are not objects passing
// unchanged, and puts the inserted "tool" messages in place. The tool name of a tool call is
// JSON-escaped unless `vsp5_mode` is set. A value that is not an array is returned unchanged.
// Fails with the first error, messages in order and per message tool calls, content, then tool
// results: Json for a tool-call text that is not a JSON object or a result document that is not
// JSON; TemplateValidation for a result whose "tool_call_id" is not a 64-bit signed integer
// ("Invalid tool call id in results during jinja conversion"), whose "documents" is not a list
// ("Invalid tool result documents during jinja conversion") or holds a non-string ("Invalid tool
// document format during jinja conversion").
Result<json::Value, LumiraError> convert_messages_for_jinja(json::Value messages, bool vsp5_mode);

}  // namespace lumira::templating
