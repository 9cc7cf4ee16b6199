// Message conversion for templates: the request's messages become the "messages" list that the
// templates read.
//
// Every tool call gets its number (PromptRenderIds), each run of consecutive tool messages becomes
// one message of role "TOOL" carrying one result per tool-call id, assistant tool calls and tool
// results are written as spaced JSON text, the caller's texts are special-token escaped, and the
// citations of earlier answers are written back into their text as citation tags. The
// conversion builds its output objects directly; the records below are the typed form of the same
// objects, which message_to_map turns into them (keys always present, in the order of the
// fields).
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
#include "memory/arena.h"
#include "templating/escape.h"

namespace lumira::templating {

// A converted content item: type "text", "thinking" or "image", and the converted text or the
// image placeholder.
struct TemplateContent {
  std::string type;
  std::string data;

  bool operator==(const TemplateContent&) const = default;
};

// The results of one tool call within a "TOOL" message: the call's number and one spaced JSON
// text per content item of the tool messages that answered it.
struct TemplateToolResult {
  std::uint64_t tool_call_id = 0;
  std::vector<std::string> documents;

  bool operator==(const TemplateToolResult&) const = default;
};

// One output message. role is "UNKNOWN", "SYSTEM", "USER", "CHATBOT" or "TOOL"; tool_calls is set
// only for assistant messages, content only for non-"TOOL" messages, tool_results only for "TOOL".
struct TemplateMessage {
  std::string role;
  std::vector<std::string> tool_calls;
  std::vector<TemplateContent> content;
  std::vector<TemplateToolResult> tool_results;

  bool operator==(const TemplateMessage&) const = default;
};

// {"type": ..., "data": ...}.
json::Value content_to_map(const TemplateContent& content);
// {"tool_call_id": <unsigned integer>, "documents": [texts]}.
json::Value tool_result_to_map(const TemplateToolResult& result);
// {"role": ..., "tool_calls": [texts], "content": [...], "tool_results": [...]}. The rvalue form
// moves the strings instead of copying them.
json::Value message_to_map(const TemplateMessage& message);
json::Value message_to_map(TemplateMessage&& message);

// One content item of a tool message as spaced JSON text: {"content": escaped text},
// {"image_content": placeholder}, the escaped document, or for a multipart item the list of its
// nested items' texts ("[" ... joined by ", " ... "]"). Fails with TemplateValidation for a
// thinking or unknown item, an item without the field of its type, and a document or multipart
// item nested in a multipart item (the first failing nested item decides).
Result<std::string, LumiraError> tool_content_item_to_template(const Content& item, const EscapesMap& escapes);

// The template message objects of `messages`, as one JSON array. `documents` serve only for the
// numbering (with documents, the first tool call is number 1). Fails with the first error met, in
// message order: TemplateValidation for a tool message without tool_call_id, an assistant tool
// call with an empty or repeated id, a tool call on a system, user or unknown message, a document
// or multipart item outside tool messages and a bad tool-message item; Json for tool-call
// parameters that are not one JSON value; TemplateValidation "escaped_special_tokens: ..." when
// escaping passes its budget (escape.h). Within a message: the tool-call checks, then the content
// items in order, then the writing of the tool calls. The escaped texts of one message's items are
// escaped together (Escaper::adjacent_texts), since templates write them one after another.
Result<json::Value, LumiraError> messages_to_template(const std::vector<Message>& messages,
                                                      const std::vector<json::Value>& documents,
                                                      const EscapesMap& escapes);
// The same with the escaper of a render, whose budget the texts share.
Result<json::Value, LumiraError> messages_to_template(const std::vector<Message>& messages,
                                                      const std::vector<json::Value>& documents, Escaper& escaper);

// The list in its Jinja form: what convert_messages_for_jinja(messages_to_template(…), vsp5_mode)
// gives, errors included: the JSON form of messages_to_jinja_values, which makes it in one pass.
// Tool calls and tool results are built as the values that their written texts parse back to,
// instead of being written and parsed again (a text is still parsed where only it can tell, as for
// a string that is not UTF-8); so, unlike the two steps, a tool-result document nested deeper than
// the parse limit converts.
Result<json::Value, LumiraError> messages_to_jinja_template(const std::vector<Message>& messages,
                                                            const std::vector<json::Value>& documents,
                                                            const EscapesMap& escapes, bool vsp5_mode);
Result<json::Value, LumiraError> messages_to_jinja_template(const std::vector<Message>& messages,
                                                            const std::vector<json::Value>& documents,
                                                            Escaper& escaper, bool vsp5_mode);

// JSON values that engine values refer to, kept alive with them; the deque in the render's arena,
// as the values are (a deque's moves allocate afresh).
using KeptValues = std::deque<json::Value, memory::ArenaAllocator<json::Value>>;

// The Jinja-form list as engine values: what a render reads, and what a plan takes the JSON form of
// (json_of_values). The request's texts are borrowed rather than copied wherever escaping and
// citation tags leave them as they are. JSON values made on the way (tool-call
// arguments, tool results read back) are appended to `kept`, which the list refers to; the values
// are made in `arena`. REQUIRES: `messages`, `kept` and `arena` outlive the list.
Result<jinja::Value, LumiraError> messages_to_jinja_values(const std::vector<Message>& messages,
                                                           const std::vector<json::Value>& documents,
                                                           Escaper& escaper, bool vsp5_mode,
                                                           KeptValues& kept, memory::Arena& arena);

}  // namespace lumira::templating
