// The Jinja conversion (the reference form, get_jinja_vars): each message object is changed in place (the list is owned by value); when
// messages carry tool results, the list is rebuilt in the same pass with the "tool" messages made
// from them.
//
// Tool-call texts and result documents are parsed again here. They were written from values that
// the JSON reader accepted, and the written tool call wraps its parameters in one more object, so
// the reparse allows one level more than the reader's limit: whatever the message conversion
// accepted converts here too.
#include "templating/jinja_conversion.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "json/parse.h"
#include "json/reader.h"
#include "json/tree.h"
#include "json/writer.h"
#include "templating/flat_index.h"
#include "templating/json_text.h"
#include "templating/messages.h"

namespace lumira::templating {
namespace {

using json::Value;

constexpr json::ParseOptions kReparse{json::kMaxParseDepth + 1};

Value object_of_size(std::size_t members) {
  Value object = Value::object();
  object.get_ref<Value::object_t&>().reserve(members);
  return object;
}

Err<LumiraError> validation(const char* message) { return Err{LumiraError::template_validation(message)}; }

// The name a Jinja tool call shows: JSON-escaped unless `vsp5_mode`.
std::string jinja_tool_name(std::string name, bool vsp5_mode) {
  if (vsp5_mode || !json::needs_escape(name)) return name;
  return json_escape_string(name);
}

// Makes `call` the Jinja tool call {"id": id, "type": "function", "function": {"name": name,
// "arguments": arguments}}; an object's earlier members are dropped and its room kept.
void make_jinja_tool_call(Value& call, Value id, Value name, Value arguments) {
  Value function = object_of_size(2);
  auto& members = function.get_ref<Value::object_t&>();
  members.emplace_back("name", std::move(name));
  members.emplace_back("arguments", std::move(arguments));
  if (!call.is_object()) call = Value::object();
  auto& fields = call.get_ref<Value::object_t&>();
  fields.clear();
  fields.reserve(3);
  fields.emplace_back("id", std::move(id));
  fields.emplace_back("type", "function");
  fields.emplace_back("function", std::move(function));
}

// A "tool" message with its content to come: {"role": "tool", "tool_call_id": id, "content": []}.
Value jinja_tool_message(std::int64_t tool_call_id) {
  Value message = object_of_size(3);
  auto& members = message.get_ref<Value::object_t&>();
  members.emplace_back("role", "tool");
  members.emplace_back("tool_call_id", tool_call_id);
  members.emplace_back("content", Value::array());
  return message;
}

// A tool-result document of a "tool" message: {"type": "document", "document": {"data": data}}.
Value jinja_document_item(Value data) {
  Value document = object_of_size(1);
  document.get_ref<Value::object_t&>().emplace_back("data", std::move(data));
  Value item = object_of_size(2);
  auto& members = item.get_ref<Value::object_t&>();
  members.emplace_back("type", "document");
  members.emplace_back("document", std::move(document));
  return item;
}

// The Jinja tool call of a written tool call. REQUIRES: text is not empty. The parsed object is
// reused as the call: its members are taken out, then it is refilled in the Jinja order.
Result<Value, LumiraError> convert_tool_call(const std::string& text, bool vsp5_mode) {
  auto parsed = parse_written_json(text);
  if (!parsed.ok()) return parsed;
  Value& written = parsed.value();
  if (!written.is_object()) return Err{LumiraError::json("invalid type: " + json::describe(written) + ", expected a map")};

  const auto name = written.find("tool_name");
  std::string shown;
  if (name != written.end() && name->is_string()) {
    shown = jinja_tool_name(std::move(name->get_ref<std::string&>()), vsp5_mode);
  }
  const auto parameters = written.find("parameters");
  Value arguments = parameters != written.end() ? std::move(*parameters) : Value();
  const auto id = written.find("tool_call_id");
  Value id_value = id != written.end() ? std::move(*id) : Value();
  make_jinja_tool_call(written, std::move(id_value), std::move(shown), std::move(arguments));
  return parsed;
}

bool is_tool_role(const Value& message) {
  const auto role = message.find("role");
  if (role == message.end() || !role->is_string()) return false;
  const auto& text = role->get_ref<const std::string&>();
  if (text.size() != 4) return false;
  // Only ASCII letters can lower-case to the letters of "tool".
  static constexpr char kTool[] = "tool";
  for (std::size_t k = 0; k < 4; ++k) {
    char c = text[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTool[k]) return false;
  }
  return true;
}

// Adds the entry named after each item's type; with tool calls, a text item at position 0 becomes
// a thinking item.
void convert_content(Value& content, bool has_tool_calls) {
  auto& items = content.get_ref<Value::array_t&>();
  for (std::size_t k = 0; k < items.size(); ++k) {
    Value& item = items[k];
    if (!item.is_object()) continue;
    const auto type = item.find("type");
    if (type == item.end()) continue;
    std::string key;
    if (type->is_string()) key = type->get_ref<const std::string&>();
    if (key == "text" && k == 0 && has_tool_calls) {
      *type = "thinking";
      key = "thinking";
    }
    const auto data = item.find("data");
    Value copy = data != item.end() ? *data : Value();
    item[key] = std::move(copy);
  }
}

// A result's tool-call id: a JSON integer that fits a signed 64-bit integer.
bool result_id(const Value& result, std::int64_t& id) {
  if (!result.is_object()) return false;
  const auto found = result.find("tool_call_id");
  if (found == result.end()) return false;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    id = static_cast<std::int64_t>(value);
    return true;
  }
  if (!found->is_number_integer()) return false;
  id = found->get<std::int64_t>();
  return true;
}

// Appends to `out` one "tool" message per distinct id of `results`, in the order the ids first
// occur. `message_of` is scratch space, kept between calls for its room.
Result<bool, LumiraError> collect_results(const Value& results, Value::array_t& out,
                                          FlatIndex<std::int64_t, std::size_t, IntegerKeyHash>& message_of) {
  message_of.clear();
  for (const Value& result : results.get_ref<const Value::array_t&>()) {
    std::int64_t id = 0;
    if (!result_id(result, id)) return validation("Invalid tool call id in results during jinja conversion");
    const auto documents = result.find("documents");
    if (documents == result.end() || !documents->is_array()) {
      return validation("Invalid tool result documents during jinja conversion");
    }
    const auto [slot, is_new] = message_of.try_emplace(id, out.size());
    if (is_new) out.push_back(jinja_tool_message(id));
    auto& content = out[*slot]["content"].get_ref<Value::array_t&>();
    for (const Value& document : documents->get_ref<const Value::array_t&>()) {
      if (!document.is_string()) return validation("Invalid tool document format during jinja conversion");
      auto parsed = parse_written_json(document.get_ref<const std::string&>());
      if (!parsed.ok()) return Err{std::move(parsed).error()};
      content.push_back(jinja_document_item(std::move(parsed).value()));
    }
  }
  return true;
}

// The tool_results of `message` when it is a non-empty array, else null.
const Value* tool_results(const Value& message) {
  const auto results = message.find("tool_results");
  if (results == message.end() || !results->is_array() || results->empty()) return nullptr;
  return &*results;
}

// Converts the message's tool calls and content in place.
Result<bool, LumiraError> convert_message(Value& message, bool vsp5_mode) {
  bool has_tool_calls = false;
  if (const auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array() && !calls->empty()) {
    has_tool_calls = true;
    for (Value& call : calls->get_ref<Value::array_t&>()) {
      if (!call.is_string() || call.get_ref<const std::string&>().empty()) continue;
      auto converted = convert_tool_call(call.get_ref<const std::string&>(), vsp5_mode);
      if (!converted.ok()) return Err{std::move(converted).error()};
      call = std::move(converted).value();
    }
  }
  if (const auto content = message.find("content"); content != message.end() && content->is_array() &&
                                                    !content->empty() && !is_tool_role(message)) {
    convert_content(*content, has_tool_calls);
  }
  return true;
}

}  // namespace

Result<json::Value, LumiraError> parse_written_json(const std::string& text) {
  auto parsed = json::parse(text, kReparse);
  if (!parsed.ok()) return Err{LumiraError::json(parsed.error().to_string())};
  return std::move(parsed).value();
}

jinja::Value jinja_escaped_value(std::string_view text, memory::Arena& arena) {
  if (!json::needs_escape(text)) return jinja::Value::borrowed_string(text);
  return jinja::Value::string(json_escape_string(text), arena);
}

Result<json::Value, LumiraError> convert_messages_for_jinja(json::Value messages, bool vsp5_mode) {
  if (!messages.is_array()) return messages;
  auto& list = messages.get_ref<Value::array_t&>();
  // The merged list, started at the first message with results: the "tool" messages made from a
  // message's results go just before it. Until then the list is converted in place.
  Value merged;
  Value::array_t* out = nullptr;  // merged's items once started
  FlatIndex<std::int64_t, std::size_t, IntegerKeyHash> message_of;
  for (std::size_t j = 0; j < list.size(); ++j) {
    Value& message = list[j];
    if (message.is_object()) {
      auto status = convert_message(message, vsp5_mode);
      if (!status.ok()) return Err{std::move(status).error()};
      if (const Value* results = tool_results(message)) {
        if (out == nullptr) {
          merged = Value::array();
          out = &merged.get_ref<Value::array_t&>();
          // Results usually come one or two per message that carries them: room for one per
          // message left, beyond which the list grows as usual.
          out->reserve(list.size() + (list.size() - j) + results->size());
          for (std::size_t k = 0; k < j; ++k) out->push_back(std::move(list[k]));
        }
        status = collect_results(*results, *out, message_of);
        if (!status.ok()) return Err{std::move(status).error()};
      }
    }
    if (out != nullptr) out->push_back(std::move(message));
  }
  if (out == nullptr) return messages;
  // Only moved-from nulls remain: cleared, the list frees without staging them again.
  list.clear();
  return merged;
}

Result<JinjaVars, LumiraError> get_jinja_vars(json::Value messages, const std::vector<Tool>& tools,
                                              const std::vector<json::Value>& documents, const EscapesMap& escapes,
                                              bool vsp5_mode) {
  auto converted = convert_messages_for_jinja(std::move(messages), vsp5_mode);
  if (!converted.ok()) return Err{std::move(converted).error()};
  return jinja_vars_of(std::move(converted).value(), tools, documents, escapes);
}

Result<JinjaVars, LumiraError> jinja_vars_of(json::Value jinja_messages, const std::vector<Tool>& tools,
                                             const std::vector<json::Value>& documents, const EscapesMap& escapes) {
  Escaper escaper(escapes);
  Value jinja_tools = Value::array();
  jinja_tools.get_ref<Value::array_t&>().reserve(tools.size());
  for (const auto& tool : tools) {
    Value function = object_of_size(3);
    function["name"] = json_escape_string(tool.name);
    function["description"] = json_escape_string(tool.description);
    function["parameters"] = json::copy(tool.parameters);
    Value entry = object_of_size(2);
    entry["type"] = "function";
    entry["function"] = std::move(function);
    jinja_tools.push_back(std::move(entry));
  }

  Value jinja_documents = Value::array();
  jinja_documents.get_ref<Value::array_t&>().reserve(documents.size());
  for (const auto& document : documents) {
    auto escaped = escaper.value(document);
    if (!escaped.ok()) return Err{std::move(escaped).error()};
    jinja_documents.push_back(std::move(escaped).value());
  }
  return JinjaVars{std::move(jinja_messages), std::move(jinja_tools), std::move(jinja_documents)};
}

Result<JinjaValues, LumiraError> jinja_values_of(const std::vector<Message>& messages, const std::vector<Tool>& tools,
                                                 const std::vector<json::Value>& documents, const EscapesMap& escapes,
                                                 bool vsp5_mode, memory::Arena& arena) {
  Escaper escaper(escapes);
  return jinja_values_of(messages, tools, documents, escaper, vsp5_mode, arena);
}

Result<JinjaValues, LumiraError> jinja_values_of(const std::vector<Message>& messages, const std::vector<Tool>& tools,
                                                 const std::vector<json::Value>& documents, Escaper& escaper,
                                                 bool vsp5_mode, memory::Arena& arena) {
  using Item = jinja::Value;
  const auto literal = [](std::string_view text) { return Item::borrowed_string(text); };
  const memory::ArenaAllocator<Item> items_alloc(arena);
  const memory::ArenaAllocator<std::pair<Item, Item>> entries_alloc(arena);
  JinjaValues values(arena);
  auto converted = messages_to_jinja_values(messages, documents, escaper, vsp5_mode, values.kept, arena);
  if (!converted.ok()) return Err{std::move(converted).error()};
  values.messages = std::move(converted).value();

  jinja::ValueItems items(items_alloc);
  items.reserve(tools.size());
  for (const auto& tool : tools) {
    jinja::ValueEntries function(entries_alloc);
    function.reserve(3);
    function.emplace_back(literal("name"), jinja_escaped_value(tool.name, arena));
    function.emplace_back(literal("description"), jinja_escaped_value(tool.description, arena));
    function.emplace_back(literal("parameters"), Item::from_json(tool.parameters));
    jinja::ValueEntries entry(entries_alloc);
    entry.reserve(2);
    entry.emplace_back(literal("type"), literal("function"));
    entry.emplace_back(literal("function"), Item::map_of(std::move(function)));
    items.push_back(Item::map_of(std::move(entry)));
  }
  values.tools = Item::list_of(std::move(items));

  // Without escapes a document is read in place: its escaped copy would be an equal value, keys
  // and their order included.
  jinja::ValueItems escaped_documents(items_alloc);
  escaped_documents.reserve(documents.size());
  for (const auto& document : documents) {
    if (escaper.empty()) {
      escaped_documents.push_back(Item::from_json(document));
      continue;
    }
    auto escaped = escaper.value(document);
    if (!escaped.ok()) return Err{std::move(escaped).error()};
    escaped_documents.push_back(Item::from_json(values.kept.emplace_back(std::move(escaped).value())));
  }
  values.documents = Item::list_of(std::move(escaped_documents));
  return values;
}

json::Value json_of_values(const jinja::Value& value) {
  using Type = jinja::Value::Type;
  switch (value.type()) {
    case Type::Bool:
      return value.bool_value();
    case Type::Int:
      return value.int_value();
    case Type::UInt:
      return value.uint_value();
    case Type::Float:
      return value.float_value();
    case Type::String:
      return std::string(value.as_string());
    case Type::JsonMap:
      return json::copy(value.json());
    case Type::JsonList: {
      if (!value.is_json_slice()) return json::copy(value.json());
      Value list = Value::array();
      for (std::size_t i = 0; i < value.json_size(); ++i) list.push_back(json::copy(value.json()[value.json_start() + i]));
      return list;
    }
    case Type::List: {
      // The lists and maps the conversion builds nest a few levels deep; JSON inside them is copied
      // by json::copy, without recursion.
      const std::size_t size = jinja::detail::container_size(value);
      Value list = Value::array();
      list.get_ref<Value::array_t&>().reserve(size);
      for (std::size_t i = 0; i < size; ++i) list.push_back(json_of_values(jinja::detail::list_item(value, i)));
      return list;
    }
    case Type::Map: {
      const std::size_t size = jinja::detail::container_size(value);
      Value map = object_of_size(size);
      auto& members = map.get_ref<Value::object_t&>();
      for (std::size_t i = 0; i < size; ++i) {
        members.emplace_back(jinja::detail::map_key(value, i).as_string(),
                             json_of_values(jinja::detail::map_value(value, i)));
      }
      return map;
    }
    default:
      return nullptr;
  }
}

}  // namespace lumira::templating
