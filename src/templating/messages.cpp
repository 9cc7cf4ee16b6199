// Message conversion: one pass over the messages, building TemplateMessage records, then one pass
// turning them into JSON objects (moving their strings).
//
// Tool-call numbers come from PromptRenderIds through a hash lookup from id to number; a "TOOL"
// message stays open while tool messages follow one another, with a table from tool-call id to
// its result, emptied whenever a new "TOOL" message starts. JSON texts are written straight into
// their strings: the spaced form of a whole object equals its keys and separators written spaced
// around the spaced text of each value, so no text is written twice.
#include "templating/messages.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "json/parse.h"
#include "templating/citation_text.h"
#include "templating/render_ids.h"

namespace lumira::templating {
namespace {

using json::Value;

Err<LumiraError> validation(std::string message) { return Err{LumiraError::template_validation(std::move(message))}; }

std::string_view role_text(Role role) {
  switch (role) {
    case Role::System:
      return "SYSTEM";
    case Role::User:
      return "USER";
    case Role::Chatbot:
      return "CHATBOT";
    case Role::Tool:
      return "TOOL";
    case Role::Unknown:
      break;
  }
  return "UNKNOWN";
}

// The number of each tool-call id. With documents, entry 0 of the numbering is theirs and is
// skipped, so that a tool message whose id is "" finds its own entry.
class CallNumbers {
 public:
  CallNumbers(const std::vector<Message>& messages, const std::vector<json::Value>& documents)
      : ids_(PromptRenderIds::from_messages(messages, documents)) {
    const std::size_t first = documents.empty() ? 0 : 1;
    numbers_.reserve(ids_.tool_call_ids.size());
    for (std::size_t n = first; n < ids_.tool_call_ids.size(); ++n) numbers_.try_emplace(ids_.tool_call_ids[n], n);
  }

  // REQUIRES: `id` occurs in the messages the numbering was built from (as a tool message's
  // tool_call_id or an assistant's tool-call id), which every caller below guarantees.
  std::uint64_t of(std::string_view id) const {
    const auto found = numbers_.find(id);
    return found != numbers_.end() ? found->second : ids_.tool_call_ids.size();
  }

 private:
  PromptRenderIds ids_;
  std::unordered_map<std::string_view, std::uint64_t> numbers_;  // views into ids_
};

// The citation inserts of item `l` of a message with `item_count` items: all citations for a
// single item; else the reasoning citations for item 0, the answer citations for item 1.
std::vector<CitationInsertInfo> inserts_for_item(const std::vector<parsing::FilterCitation>& citations,
                                                 std::size_t l, std::size_t item_count) {
  std::vector<CitationInsertInfo> inserts;
  if (item_count != 1 && l > 1) return inserts;
  for (const auto& citation : citations) {
    if (item_count != 1 && citation.is_thinking != (l == 0)) continue;
    inserts.push_back({std::string(), citation.start_index, false});
    inserts.push_back({citation_source_groups(citation.sources), citation.end_index, true});
  }
  return inserts;
}

// Appends the converted content items of a non-tool message to `out`.
Result<bool, LumiraError> convert_content(const Message& message, const EscapesMap& escapes,
                                          std::vector<TemplateContent>& out) {
  const std::size_t count = message.content.size();
  out.reserve(count);
  for (std::size_t l = 0; l < count; ++l) {
    const Content& item = message.content[l];
    switch (item.type) {
      case ContentType::Unknown:
        break;
      case ContentType::Text:
        if (message.role == Role::System) {
          // System texts are the caller's own instructions: neither escaped nor tagged.
          out.push_back({"text", item.text.value_or(std::string())});
        } else {
          out.push_back({"text", build_text_with_citation(escape_special_tokens(item.text.value_or(""), escapes),
                                                          inserts_for_item(message.citations, l, count))});
        }
        break;
      case ContentType::Thinking:
        out.push_back({"thinking", build_text_with_citation(escape_special_tokens(item.thinking.value_or(""), escapes),
                                                            inserts_for_item(message.citations, l, count))});
        break;
      case ContentType::Image:
        out.push_back({"image", item.image ? item.image->template_placeholder : std::string()});
        break;
      case ContentType::Document:
        return validation("content type object is not supported for non-tool messages");
      case ContentType::Multipart:
        return validation("content type multipart is not supported for non-tool messages");
    }
  }
  return true;
}

// The spaced JSON text of an assistant tool call: {"tool_call_id": "<n>", "tool_name": ...,
// "parameters": <the parameters' value>}.
Result<std::string, LumiraError> write_tool_call(const ToolCall& call, std::uint64_t number) {
  auto parameters = json::parse(call.parameters);
  if (!parameters.ok()) return Err{LumiraError::json(parameters.error().to_string())};
  std::string text;
  text.reserve(call.name.size() + call.parameters.size() + 64);
  text += R"({"tool_call_id": )";
  json::write_string(std::to_string(number), text);
  text += R"(, "tool_name": )";
  json::write_string(call.name, text);
  text += R"(, "parameters": )";
  json::write(parameters.value(), text, /*spaced=*/true);
  text += '}';
  return text;
}

Result<std::string, LumiraError> tool_item_text(const Content& item, const EscapesMap& escapes, bool nested) {
  std::string text;
  switch (item.type) {
    case ContentType::Text:
      if (!item.text) return validation("text content type must have text field");
      text = R"({"content": )";
      json::write_string(escape_special_tokens(*item.text, escapes), text);
      text += '}';
      return text;
    case ContentType::Thinking:
      return validation("thinking content type cannot be used in tool messages");
    case ContentType::Image:
      if (!item.image) return validation("image content type must have image field");
      text = R"({"image_content": )";
      json::write_string(item.image->template_placeholder, text);
      text += '}';
      return text;
    case ContentType::Document:
      if (nested) return validation("document content cannot be nested in multipart content");
      if (!item.document) return validation("document content type must have document field");
      // Without escapes the document is written as it is, sparing a copy of a large value.
      if (escapes.empty()) return json::write_spaced(*item.document);
      return json::write_spaced(escape_value_special_tokens(*item.document, escapes));
    case ContentType::Multipart:
      if (nested) return validation("multipart content cannot be nested in other multipart content");
      if (!item.multipart) return validation("multipart content type must have multipart field");
      text = "[";
      for (std::size_t k = 0; k < item.multipart->size(); ++k) {
        // Nested multipart items fail before their own items are looked at, so this recursion is
        // one level deep at most.
        auto nested_text = tool_item_text((*item.multipart)[k], escapes, /*nested=*/true);
        if (!nested_text.ok()) return nested_text;
        if (k > 0) text += ", ";
        text += nested_text.value();
      }
      text += ']';
      return text;
    case ContentType::Unknown:
      break;
  }
  return validation("invalid content type");
}

Value string_array(std::vector<std::string>&& texts) {
  Value array = Value::array();
  auto& elements = array.get_ref<Value::array_t&>();
  elements.reserve(texts.size());
  for (auto& text : texts) elements.emplace_back(std::move(text));
  return array;
}

}  // namespace

json::Value content_to_map(const TemplateContent& content) {
  Value map = Value::object();
  map["type"] = content.type;
  map["data"] = content.data;
  return map;
}

json::Value tool_result_to_map(const TemplateToolResult& result) {
  Value map = Value::object();
  map["tool_call_id"] = result.tool_call_id;
  map["documents"] = result.documents;
  return map;
}

json::Value message_to_map(const TemplateMessage& message) { return message_to_map(TemplateMessage(message)); }

json::Value message_to_map(TemplateMessage&& message) {
  Value content = Value::array();
  content.get_ref<Value::array_t&>().reserve(message.content.size());
  for (auto& item : message.content) {
    Value map = Value::object();
    map["type"] = std::move(item.type);
    map["data"] = std::move(item.data);
    content.push_back(std::move(map));
  }
  Value results = Value::array();
  results.get_ref<Value::array_t&>().reserve(message.tool_results.size());
  for (auto& result : message.tool_results) {
    Value map = Value::object();
    map["tool_call_id"] = result.tool_call_id;
    map["documents"] = string_array(std::move(result.documents));
    results.push_back(std::move(map));
  }
  Value map = Value::object();
  map["role"] = std::move(message.role);
  map["tool_calls"] = string_array(std::move(message.tool_calls));
  map["content"] = std::move(content);
  map["tool_results"] = std::move(results);
  return map;
}

Result<std::string, LumiraError> tool_content_item_to_template(const Content& item, const EscapesMap& escapes) {
  return tool_item_text(item, escapes, /*nested=*/false);
}

Result<json::Value, LumiraError> messages_to_template(const std::vector<Message>& messages,
                                                      const std::vector<json::Value>& documents,
                                                      const EscapesMap& escapes) {
  const CallNumbers numbers(messages, documents);
  std::vector<TemplateMessage> out;
  out.reserve(messages.size());
  std::unordered_set<std::string_view> assistant_call_ids;  // views into `messages`
  // Tool-call id -> index into the tool_results of the open "TOOL" message (out.back()).
  std::unordered_map<std::string_view, std::size_t> result_of;

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    if (message.role == Role::Tool) {
      if (!message.tool_call_id) return validation("tool message[" + std::to_string(i) + "] missing tool_call_id");
      const std::string_view id = *message.tool_call_id;
      const std::uint64_t number = numbers.of(id);
      if (out.empty() || out.back().role != "TOOL") {
        out.push_back({"TOOL", {}, {}, {}});
        result_of.clear();
      }
      auto& results = out.back().tool_results;
      const auto [slot, inserted] = result_of.try_emplace(id, results.size());
      if (inserted) results.push_back({number, {}});
      auto& result_documents = results[slot->second].documents;
      result_documents.reserve(result_documents.size() + message.content.size());
      for (const auto& item : message.content) {
        auto text = tool_item_text(item, escapes, /*nested=*/false);
        if (!text.ok()) return Err{std::move(text).error()};
        result_documents.push_back(std::move(text).value());
      }
      continue;
    }

    if (message.role == Role::Chatbot) {
      for (const auto& call : message.tool_calls) {
        if (call.id.empty()) return validation("message[" + std::to_string(i) + "] has tool call with empty id");
        if (!assistant_call_ids.insert(call.id).second) {
          return validation("message[" + std::to_string(i) + "] has duplicate tool call id: " + call.id);
        }
      }
    } else if (!message.tool_calls.empty()) {
      return validation("tool calls are only supported for chatbot/assistant messages");
    }
    TemplateMessage converted{std::string(role_text(message.role)), {}, {}, {}};
    if (auto status = convert_content(message, escapes, converted.content); !status.ok()) {
      return Err{std::move(status).error()};
    }
    converted.tool_calls.reserve(message.tool_calls.size());
    for (const auto& call : message.tool_calls) {
      auto text = write_tool_call(call, numbers.of(call.id));
      if (!text.ok()) return Err{std::move(text).error()};
      converted.tool_calls.push_back(std::move(text).value());
    }
    out.push_back(std::move(converted));
  }

  Value list = Value::array();
  list.get_ref<Value::array_t&>().reserve(out.size());
  for (auto& message : out) list.push_back(message_to_map(std::move(message)));
  return list;
}

}  // namespace lumira::templating
