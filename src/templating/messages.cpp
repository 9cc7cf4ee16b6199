// Message conversion: one pass over the messages, building the output objects directly (the same
// objects message_to_map makes of TemplateMessage records, without the records in between).
//
// Tool-call numbers come from the walk that numbers PromptRenderIds (visit_tool_call_ids), kept
// in one hash table that also marks the ids of assistant calls met so far; a "TOOL" message stays
// open while tool messages follow one another, with a table from tool-call id to its result,
// emptied whenever a new "TOOL" message starts. JSON texts are written straight into their
// strings: the spaced form of a whole object equals its keys and separators written spaced around
// the spaced text of each value, so no text is written twice. Objects are reserved to their size
// up front.
//
// The Jinja form of the list is made by one pass of its own, as engine values (the last section):
// tool calls and the "tool" messages of each run of results are built as the values that the Jinja
// conversion would parse from their texts, so that nothing is written only to be parsed again, and
// the request's texts are borrowed, not copied. A render reads those values; a plan takes their
// JSON form (json_of_values), so both go through the same path.
#include "templating/messages.h"

#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "chat/render_ids.h"
#include "json/parse.h"
#include "json/tree.h"
#include "json/writer.h"
#include "memory/arena.h"
#include "templating/citation_text.h"
#include "templating/flat_index.h"
#include "templating/jinja_conversion.h"
#include "text/utf8.h"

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

// The tool calls of the conversation: the number of each id (PromptRenderIds' numbering, from
// the same walk), and whether an assistant message met so far called it. With documents, number
// 0 is theirs, so that a tool message whose id is "" gets a number of its own.
class ToolCalls {
 public:
  ToolCalls(const std::vector<Message>& messages, const std::vector<json::Value>& documents)
      : first_(documents.empty() ? 0 : 1) {
    std::size_t visits = 0;
    visit_tool_call_ids(messages, [&](std::string_view, const Message*) { ++visits; });
    calls_.reserve(visits);
    visit_tool_call_ids(messages, [&](std::string_view id, const Message*) {
      calls_.try_emplace(id, Call{first_ + calls_.size()});
    });
  }

  // The number of `id`. REQUIRES: `id` occurs in the messages the numbering was built from (as a
  // tool message's tool_call_id or an assistant's tool-call id), which every caller guarantees.
  std::uint64_t number(std::string_view id) const {
    const Call* found = calls_.find(id);
    return found != nullptr ? found->number : first_ + calls_.size();
  }

  // Marks `id` as called by an assistant; returns false when it already was. Same REQUIRES.
  bool mark_called(std::string_view id) {
    Call* found = calls_.find(id);
    if (found == nullptr) return true;
    return !std::exchange(found->called, true);
  }

 private:
  struct Call {
    std::uint64_t number = 0;
    bool called = false;
  };
  std::size_t first_;
  FlatIndex<std::string_view, Call> calls_;  // views into the messages
};

// The tool calls of message `i` (not a tool message): only an assistant's, each with an id of
// its own, marked as called.
Result<bool, LumiraError> check_tool_calls(const Message& message, std::size_t i, ToolCalls& calls) {
  if (message.role != Role::Chatbot) {
    if (!message.tool_calls.empty()) return validation("tool calls are only supported for chatbot/assistant messages");
    return true;
  }
  for (const auto& call : message.tool_calls) {
    if (call.id.empty()) return validation("message[" + std::to_string(i) + "] has tool call with empty id");
    if (!calls.mark_called(call.id)) {
      return validation("message[" + std::to_string(i) + "] has duplicate tool call id: " + call.id);
    }
  }
  return true;
}

Value object_of_size(std::size_t members) {
  Value object = Value::object();
  object.get_ref<Value::object_t&>().reserve(members);
  return object;
}

Value array_of_size(std::size_t elements) {
  Value array = Value::array();
  array.get_ref<Value::array_t&>().reserve(elements);
  return array;
}

// Objects below are made with their members appended in order: their keys are distinct, so no
// member needs looking up first.
Value content_object(std::string type, std::string data) {
  // Room for the third member that the Jinja conversion adds.
  Value map = object_of_size(3);
  auto& members = map.get_ref<Value::object_t&>();
  members.emplace_back("type", std::move(type));
  members.emplace_back("data", std::move(data));
  return map;
}

Value tool_result_object(std::uint64_t tool_call_id, Value documents) {
  Value map = object_of_size(2);
  auto& members = map.get_ref<Value::object_t&>();
  members.emplace_back("tool_call_id", tool_call_id);
  members.emplace_back("documents", std::move(documents));
  return map;
}

Value message_object(std::string role, Value tool_calls, Value content, Value tool_results) {
  Value map = object_of_size(4);
  auto& members = map.get_ref<Value::object_t&>();
  members.emplace_back("role", std::move(role));
  members.emplace_back("tool_calls", std::move(tool_calls));
  members.emplace_back("content", std::move(content));
  members.emplace_back("tool_results", std::move(tool_results));
  return map;
}

// The citation inserts of item `l` of a message with `item_count` items: all citations for a
// single item; else the reasoning citations for item 0, the answer citations for item 1.
std::vector<CitationInsertInfo> inserts_for_item(const std::vector<FilterCitation>& citations,
                                                 std::size_t l, std::size_t item_count) {
  std::vector<CitationInsertInfo> inserts;
  if (item_count != 1 && l > 1) return inserts;
  if (citations.empty()) return inserts;
  inserts.reserve(2 * citations.size());
  for (const auto& citation : citations) {
    if (item_count != 1 && citation.is_thinking != (l == 0)) continue;
    inserts.push_back({std::string(), citation.start_index, false});
    inserts.push_back({citation_source_groups(citation.sources), citation.end_index, true});
  }
  return inserts;
}

// The (escaped) text of item `l` with its citation tags written in.
std::string tagged_text(std::string text, const Message& message, std::size_t l) {
  std::vector<CitationInsertInfo> inserts = inserts_for_item(message.citations, l, message.content.size());
  if (inserts.empty()) return text;
  return build_text_with_citation(text, std::move(inserts));
}

// Calls visit(l, type, text, cited) for each content item l of a non-tool message that shows:
// `text` as the request holds it (a missing text is empty), to be special-token escaped and given
// its citation tags when `cited` (all but system texts and images). Fails on an item that only
// tool messages may hold.
template <class Visit>
Result<bool, LumiraError> visit_content(const Message& message, Visit&& visit) {
  const auto view = [](const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
  };
  const std::size_t count = message.content.size();
  for (std::size_t l = 0; l < count; ++l) {
    const Content& item = message.content[l];
    switch (item.type) {
      case ContentType::Unknown:
        break;
      case ContentType::Text:
        // System texts are the caller's own instructions: neither escaped nor tagged.
        visit(l, "text", view(item.text), message.role != Role::System);
        break;
      case ContentType::Thinking:
        visit(l, "thinking", view(item.thinking), true);
        break;
      case ContentType::Image:
        visit(l, "image", item.image ? std::string_view(item.image->template_placeholder) : std::string_view(), false);
        break;
      case ContentType::Document:
        return validation("content type object is not supported for non-tool messages");
      case ContentType::Multipart:
        return validation("content type multipart is not supported for non-tool messages");
    }
  }
  return true;
}

// The escaped texts of a non-tool message's items, by item (empty for the items that are not
// escaped), or an empty list when there are no escapes. A template writes a message's items one
// after another, so the escaped texts are escaped as runs in which no key may form across two
// texts either; an item that shows a text of its own (an image's placeholder) ends a run.
Result<std::vector<std::string>, LumiraError> escaped_content(const Message& message, Escaper& escaper) {
  std::vector<std::string> escaped;
  if (escaper.empty()) return escaped;
  escaped.resize(message.content.size());
  std::vector<std::string> run;
  std::vector<std::size_t> items;  // the item of each text of the run
  const auto end_run = [&]() -> Result<bool, LumiraError> {
    if (auto status = escaper.adjacent_texts(run); !status.ok()) return status;
    for (std::size_t r = 0; r < run.size(); ++r) escaped[items[r]] = std::move(run[r]);
    run.clear();
    items.clear();
    return true;
  };
  std::optional<LumiraError> failure;
  auto status = visit_content(message, [&](std::size_t l, std::string_view, std::string_view text, bool cited) {
    if (failure) return;
    if (cited) {
      run.emplace_back(text);
      items.push_back(l);
    } else if (!text.empty()) {
      if (auto ended = end_run(); !ended.ok()) failure = std::move(ended).error();
    }
  });
  if (!status.ok()) return Err{std::move(status).error()};
  if (failure) return Err{std::move(*failure)};
  if (auto ended = end_run(); !ended.ok()) return Err{std::move(ended).error()};
  return escaped;
}

// Appends the content objects {"type": type, "data": data} of a non-tool message to the array
// `out`.
Result<bool, LumiraError> convert_content(const Message& message, Escaper& escaper, Value& out) {
  auto escaped = escaped_content(message, escaper);
  if (!escaped.ok()) return Err{std::move(escaped).error()};
  auto& texts = escaped.value();
  return visit_content(message, [&](std::size_t l, const char* type, std::string_view text, bool cited) {
    if (!cited) {
      out.push_back(content_object(type, std::string(text)));
      return;
    }
    out.push_back(content_object(type, tagged_text(texts.empty() ? std::string(text) : std::move(texts[l]), message, l)));
    // Traced, so that a key the text forms with what a template writes around it is escaped in
    // the prompt (Escaper::prompt). The string keeps its place as the list moves.
    if (!escaper.empty()) escaper.trace(out.back().back().get_ref<const std::string&>());
  });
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

// A value the Jinja conversion reads back from a text, built without the text; discarded when
// only the text can tell (see json::read_back_copy).
Value read_back(const Value& value) {
  std::optional<Value> copied = json::read_back_copy(value);
  return copied ? std::move(*copied) : Value(Value::value_t::discarded);
}

// {"<key>": text}, read back.
Value read_back_text(const char* key, std::string text) {
  if (text::utf8::valid_prefix(text) != text.size()) return Value(Value::value_t::discarded);
  Value map = object_of_size(1);
  map.get_ref<Value::object_t&>().emplace_back(key, std::move(text));
  return map;
}

// The spaced JSON text of a tool-message item; with `value`, also the value its parse gives (built
// directly, or discarded when only the text can tell).
Result<std::string, LumiraError> tool_item_text(const Content& item, Escaper& escaper, bool nested,
                                                Value* value = nullptr) {
  std::string text;
  switch (item.type) {
    case ContentType::Text: {
      if (!item.text) return validation("text content type must have text field");
      auto escaped_text = escaper.text(*item.text);
      if (!escaped_text.ok()) return escaped_text;
      std::string escaped = std::move(escaped_text).value();
      text = R"({"content": )";
      json::write_string(escaped, text);
      text += '}';
      if (value) *value = read_back_text("content", std::move(escaped));
      return text;
    }
    case ContentType::Thinking:
      return validation("thinking content type cannot be used in tool messages");
    case ContentType::Image:
      if (!item.image) return validation("image content type must have image field");
      text = R"({"image_content": )";
      json::write_string(item.image->template_placeholder, text);
      text += '}';
      if (value) *value = read_back_text("image_content", item.image->template_placeholder);
      return text;
    case ContentType::Document: {
      if (nested) return validation("document content cannot be nested in multipart content");
      if (!item.document) return validation("document content type must have document field");
      // Without escapes the document is written as it is, sparing a copy of a large value.
      if (escaper.empty()) {
        if (value) *value = read_back(*item.document);
        return json::write_spaced(*item.document);
      }
      auto escaped = escaper.value(*item.document);
      if (!escaped.ok()) return Err{std::move(escaped).error()};
      if (value) *value = read_back(escaped.value());
      return json::write_spaced(escaped.value());
    }
    case ContentType::Multipart: {
      if (nested) return validation("multipart content cannot be nested in other multipart content");
      if (!item.multipart) return validation("multipart content type must have multipart field");
      text = "[";
      Value items = array_of_size(value ? item.multipart->size() : 0);
      bool exact = true;
      for (std::size_t k = 0; k < item.multipart->size(); ++k) {
        // Nested multipart items fail before their own items are looked at, so this recursion is
        // one level deep at most.
        Value nested_value;
        auto nested_text =
            tool_item_text((*item.multipart)[k], escaper, /*nested=*/true, value ? &nested_value : nullptr);
        if (!nested_text.ok()) return nested_text;
        if (k > 0) text += ", ";
        text += nested_text.value();
        if (value) {
          exact = exact && !nested_value.is_discarded();
          items.push_back(std::move(nested_value));
        }
      }
      text += ']';
      if (value) *value = exact ? std::move(items) : Value(Value::value_t::discarded);
      return text;
    }
    case ContentType::Unknown:
      break;
  }
  return validation("invalid content type");
}

}  // namespace

json::Value content_to_map(const TemplateContent& content) { return content_object(content.type, content.data); }

json::Value tool_result_to_map(const TemplateToolResult& result) {
  Value documents = array_of_size(result.documents.size());
  for (const auto& text : result.documents) documents.push_back(text);
  return tool_result_object(result.tool_call_id, std::move(documents));
}

json::Value message_to_map(const TemplateMessage& message) { return message_to_map(TemplateMessage(message)); }

json::Value message_to_map(TemplateMessage&& message) {
  Value tool_calls = array_of_size(message.tool_calls.size());
  for (auto& text : message.tool_calls) tool_calls.push_back(std::move(text));
  Value content = array_of_size(message.content.size());
  for (auto& item : message.content) content.push_back(content_object(std::move(item.type), std::move(item.data)));
  Value results = array_of_size(message.tool_results.size());
  for (auto& result : message.tool_results) {
    Value documents = array_of_size(result.documents.size());
    for (auto& text : result.documents) documents.push_back(std::move(text));
    results.push_back(tool_result_object(result.tool_call_id, std::move(documents)));
  }
  return message_object(std::move(message.role), std::move(tool_calls), std::move(content), std::move(results));
}

Result<std::string, LumiraError> tool_content_item_to_template(const Content& item, const EscapesMap& escapes) {
  Escaper escaper(escapes);
  return tool_item_text(item, escaper, /*nested=*/false);
}

namespace {

// What the Jinja conversion gives a list for its parse of a text: the first failure is kept and
// reported once the list is done, since every error of the list itself comes first.
struct ReadBack {
  std::optional<LumiraError> failure;

  Value parse(const std::string& text) {
    auto parsed = parse_written_json(text);
    if (parsed.ok()) return std::move(parsed).value();
    if (!failure) failure = std::move(parsed).error();
    return Value();
  }
};

Result<Value, LumiraError> convert_messages(const std::vector<Message>& messages, const std::vector<Value>& documents,
                                            Escaper& escaper) {
  ToolCalls calls(messages, documents);
  Value list = array_of_size(messages.size());
  auto& out = list.get_ref<Value::array_t&>();
  // The tool_results array of the open "TOOL" message (out.back()), or null when none is open.
  Value* open_results = nullptr;
  // Tool-call id -> index into *open_results.
  FlatIndex<std::string_view, std::size_t> result_of;  // views into `messages`

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    if (message.role == Role::Tool) {
      if (!message.tool_call_id) return validation("tool message[" + std::to_string(i) + "] missing tool_call_id");
      const std::string_view id = *message.tool_call_id;
      if (open_results == nullptr) {
        out.push_back(message_object("TOOL", Value::array(), Value::array(), Value::array()));
        open_results = &out.back()["tool_results"];
        result_of.clear();
      }
      const auto [slot, inserted] = result_of.try_emplace(id, open_results->size());
      if (inserted) {
        open_results->push_back(tool_result_object(calls.number(id), array_of_size(message.content.size())));
      }
      Value& result_documents = (*open_results)[*slot]["documents"];
      for (const auto& item : message.content) {
        auto text = tool_item_text(item, escaper, /*nested=*/false);
        if (!text.ok()) return Err{std::move(text).error()};
        result_documents.push_back(std::move(text).value());
      }
      continue;
    }

    open_results = nullptr;
    if (auto checked = check_tool_calls(message, i, calls); !checked.ok()) return Err{std::move(checked).error()};
    Value content = array_of_size(message.content.size());
    if (auto status = convert_content(message, escaper, content); !status.ok()) {
      return Err{std::move(status).error()};
    }
    Value tool_calls = array_of_size(message.tool_calls.size());
    for (const auto& call : message.tool_calls) {
      auto text = write_tool_call(call, calls.number(call.id));
      if (!text.ok()) return Err{std::move(text).error()};
      tool_calls.push_back(std::move(text).value());
    }
    out.push_back(message_object(std::string(role_text(message.role)), std::move(tool_calls), std::move(content),
                                 Value::array()));
  }
  return list;
}

// ---- the Jinja form as engine values ---------------------------------------------------------

using Item = jinja::Value;
using Items = jinja::ValueItems;

// Keys and fixed texts: static strings, borrowed.
Item literal(std::string_view text) { return Item::borrowed_string(text); }

// The maps below are records: their keys are named once here, not stored in each of them (with
// the 32-byte values of the time, the small blocks a render builds for a 10,001-message
// conversation took 8.6 MiB with maps of entries, 5.9 MiB with records, and building them got
// 17-24% faster).
constexpr std::string_view kMessageNames[] = {"role", "tool_calls", "content", "tool_results"};
constexpr std::string_view kTextItemNames[] = {"type", "data", "text"};
constexpr std::string_view kThinkingItemNames[] = {"type", "data", "thinking"};
constexpr std::string_view kImageItemNames[] = {"type", "data", "image"};
constexpr std::string_view kToolCallNames[] = {"id", "type", "function"};
constexpr std::string_view kFunctionNames[] = {"name", "arguments"};
constexpr std::string_view kToolMessageNames[] = {"role", "tool_call_id", "content"};
constexpr std::string_view kToolResultNames[] = {"tool_call_id", "documents"};
constexpr std::string_view kDocumentItemNames[] = {"type", "document"};
constexpr std::string_view kDocumentNames[] = {"data"};
constexpr jinja::RecordKeys kMessageKeys(kMessageNames);
constexpr jinja::RecordKeys kTextItemKeys(kTextItemNames);
constexpr jinja::RecordKeys kThinkingItemKeys(kThinkingItemNames);
constexpr jinja::RecordKeys kImageItemKeys(kImageItemNames);
constexpr jinja::RecordKeys kToolCallKeys(kToolCallNames);
constexpr jinja::RecordKeys kFunctionKeys(kFunctionNames);
constexpr jinja::RecordKeys kToolMessageKeys(kToolMessageNames);
constexpr jinja::RecordKeys kToolResultKeys(kToolResultNames);
constexpr jinja::RecordKeys kDocumentItemKeys(kDocumentItemNames);
constexpr jinja::RecordKeys kDocumentKeys(kDocumentNames);

template <const jinja::RecordKeys& keys, std::size_t N>
Item record(memory::Arena& arena, Item (&&values)[N]) {
  static_assert(keys.size == N, "one value per key");
  return Item::record_of(keys, values, arena);
}

Items items_in(memory::Arena& arena) { return Items(memory::ArenaAllocator<Item>(arena)); }

// A content item {"type": type, "data": data, type: data}; `type` is one that visit_content shows.
Item content_item(memory::Arena& arena, std::string_view type, Item data) {
  if (type == "text") return record<kTextItemKeys>(arena, {literal("text"), data, std::move(data)});
  if (type == "thinking") return record<kThinkingItemKeys>(arena, {literal("thinking"), data, std::move(data)});
  return record<kImageItemKeys>(arena, {literal("image"), data, std::move(data)});
}

// The empty list that messages without tool calls, content or results show, read in place.
Item empty_list() {
  static const Value& empty = *new Value(Value::array());  // never destroyed: renders may run while exiting
  return Item::from_json(empty);
}

Item list_or_empty(Items items) { return items.empty() ? empty_list() : Item::list_of(std::move(items)); }

// A text of the request as it shows (`escaped` is its escaped form, or null without escapes):
// borrowed when neither escapes nor citation tags change it.
Item shown_text(memory::Arena& arena, std::string_view text, std::string* escaped, bool cited, const Message& message,
                std::size_t l) {
  if (!cited || (escaped == nullptr && message.citations.empty())) return Item::borrowed_string(text);
  std::string built = tagged_text(escaped != nullptr ? std::move(*escaped) : std::string(text), message, l);
  if (built == text) return Item::borrowed_string(text);
  return Item::string(built, arena);
}

// A JSON value the lists refer to, kept alive with them.
Item keep(KeptValues& kept, Value value) { return Item::from_json(kept.emplace_back(std::move(value))); }

// One tool call in the Jinja form; null (with the failure noted) for a name that is not UTF-8,
// which the Jinja conversion's parse of the written call refuses.
Result<Item, LumiraError> tool_call_value(memory::Arena& arena, const ToolCall& call, std::uint64_t number,
                                          bool vsp5_mode, KeptValues& kept, ReadBack& read_back) {
  if (text::utf8::valid_prefix(call.name) != call.name.size()) {
    auto text = write_tool_call(call, number);
    if (!text.ok()) return Err{std::move(text).error()};
    read_back.parse(text.value());
    return Item::none();
  }
  auto parameters = json::parse(call.parameters);
  if (!parameters.ok()) return Err{LumiraError::json(parameters.error().to_string())};
  Item function = record<kFunctionKeys>(
      arena, {vsp5_mode ? Item::borrowed_string(call.name) : jinja_escaped_value(call.name, arena),
              keep(kept, std::move(parameters).value())});
  return record<kToolCallKeys>(arena,
                               {Item::string(std::to_string(number), arena), literal("function"), std::move(function)});
}

Item message_value(memory::Arena& arena, std::string_view role, Item tool_calls, Item content, Item tool_results) {
  return record<kMessageKeys>(arena,
                              {literal(role), std::move(tool_calls), std::move(content), std::move(tool_results)});
}

// A run of tool messages while it is open: per distinct tool-call id, its number, the texts of
// its items and the values they read back to (discarded where only the text can tell), or the
// request's own value where it reads back equal.
struct ToolRun {
  // In the render's arena: a run's lists are made and dropped once per run of tool messages.
  template <class T>
  using Vector = std::vector<T, memory::ArenaAllocator<T>>;
  struct Answer {
    explicit Answer(std::uint64_t n, memory::Arena& arena)
        : number(n),
          texts(memory::ArenaAllocator<std::string>(arena)),
          values(memory::ArenaAllocator<Value>(arena)),
          originals(memory::ArenaAllocator<const Value*>(arena)) {}
    std::uint64_t number;
    Vector<std::string> texts;
    Vector<Value> values;
    Vector<const Value*> originals;
  };

  explicit ToolRun(memory::Arena& in) : arena(in), results(memory::ArenaAllocator<Answer>(in)) {}

  memory::Arena& arena;
  Vector<Answer> results;
  FlatIndex<std::string_view, std::size_t> result_of;  // tool-call id -> index into results

  // Appends the run's "tool" messages (one per number, in the order numbers first occur), then
  // its "TOOL" message, to `out`, and empties the run.
  void close(Items& out, KeptValues& kept, ReadBack& read_back,
             FlatIndex<std::int64_t, std::size_t, IntegerKeyHash>& message_of) {
    message_of.clear();
    Vector<std::pair<std::int64_t, Items>> messages{memory::ArenaAllocator<std::pair<std::int64_t, Items>>(arena)};
    Items tool_results = items_in(arena);
    tool_results.reserve(results.size());
    for (Answer& result : results) {
      const auto number = static_cast<std::int64_t>(result.number);
      const auto [slot, is_new] = message_of.try_emplace(number, messages.size());
      if (is_new) messages.emplace_back(number, items_in(arena));
      auto& content = messages[*slot].second;
      Items documents = items_in(arena);
      documents.reserve(result.texts.size());
      for (std::size_t k = 0; k < result.texts.size(); ++k) {
        Item data;
        if (result.originals[k] != nullptr) {
          data = Item::from_json(*result.originals[k]);
        } else if (result.values[k].is_discarded()) {
          data = keep(kept, read_back.parse(result.texts[k]));
        } else {
          data = keep(kept, std::move(result.values[k]));
        }
        Item document = record<kDocumentKeys>(arena, {std::move(data)});
        content.push_back(record<kDocumentItemKeys>(arena, {literal("document"), std::move(document)}));
        documents.push_back(Item::string(result.texts[k], arena));
      }
      tool_results.push_back(record<kToolResultKeys>(
          arena, {Item::unsigned_integer(result.number), list_or_empty(std::move(documents))}));
    }
    for (auto& [number, content] : messages) {
      out.push_back(record<kToolMessageKeys>(
          arena, {literal("tool"), Item::integer(number), list_or_empty(std::move(content))}));
    }
    out.push_back(message_value(arena, "TOOL", empty_list(), empty_list(), list_or_empty(std::move(tool_results))));
    results.clear();
    result_of.clear();
  }
};

}  // namespace

Result<jinja::Value, LumiraError> messages_to_jinja_values(const std::vector<Message>& messages,
                                                           const std::vector<json::Value>& documents,
                                                           Escaper& escaper, bool vsp5_mode,
                                                           KeptValues& kept, memory::Arena& arena) {
  ToolCalls calls(messages, documents);
  Items out = items_in(arena);
  out.reserve(messages.size());
  ToolRun run(arena);
  bool run_open = false;
  ReadBack read_back;
  FlatIndex<std::int64_t, std::size_t, IntegerKeyHash> message_of;

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    if (message.role == Role::Tool) {
      if (!message.tool_call_id) return validation("tool message[" + std::to_string(i) + "] missing tool_call_id");
      const std::string_view id = *message.tool_call_id;
      run_open = true;
      const auto [slot, inserted] = run.result_of.try_emplace(id, run.results.size());
      if (inserted) run.results.emplace_back(calls.number(id), arena);
      auto& result = run.results[*slot];
      for (const auto& item : message.content) {
        // A document that reads back equal shows as it is, without a copy.
        const bool as_is = escaper.empty() && item.type == ContentType::Document && item.document &&
                           json::reads_back_equal(*item.document);
        Value value;
        auto text = tool_item_text(item, escaper, /*nested=*/false, as_is ? nullptr : &value);
        if (!text.ok()) return Err{std::move(text).error()};
        result.texts.push_back(std::move(text).value());
        result.values.push_back(std::move(value));
        result.originals.push_back(as_is ? &*item.document : nullptr);
      }
      continue;
    }

    if (run_open) run.close(out, kept, read_back, message_of);
    run_open = false;
    if (auto checked = check_tool_calls(message, i, calls); !checked.ok()) return Err{std::move(checked).error()};
    const bool has_tool_calls = !message.tool_calls.empty();
    auto escaped = escaped_content(message, escaper);
    if (!escaped.ok()) return Err{std::move(escaped).error()};
    auto& texts = escaped.value();
    Items content = items_in(arena);
    content.reserve(message.content.size());
    auto status = visit_content(message, [&](std::size_t l, std::string_view type, std::string_view text, bool cited) {
      // With tool calls, a text item that comes first is a thinking item.
      if (has_tool_calls && content.empty() && type == "text") type = "thinking";
      Item shown = shown_text(arena, text, texts.empty() ? nullptr : &texts[l], cited, message, l);
      // Traced, so that a key the text forms with what a template writes around it is escaped in
      // the prompt (Escaper::prompt).
      if (cited && !escaper.empty()) shown = shown.traced();
      content.push_back(content_item(arena, type, std::move(shown)));
    });
    if (!status.ok()) return Err{std::move(status).error()};
    Items tool_calls = items_in(arena);
    tool_calls.reserve(message.tool_calls.size());
    for (const auto& call : message.tool_calls) {
      auto value = tool_call_value(arena, call, calls.number(call.id), vsp5_mode, kept, read_back);
      if (!value.ok()) return Err{std::move(value).error()};
      tool_calls.push_back(std::move(value).value());
    }
    out.push_back(message_value(arena, role_text(message.role), list_or_empty(std::move(tool_calls)),
                                list_or_empty(std::move(content)), empty_list()));
  }
  if (run_open) run.close(out, kept, read_back, message_of);
  if (read_back.failure) return Err{std::move(*read_back.failure)};
  return Item::list_of(std::move(out));
}

Result<json::Value, LumiraError> messages_to_template(const std::vector<Message>& messages,
                                                      const std::vector<json::Value>& documents, Escaper& escaper) {
  return convert_messages(messages, documents, escaper);
}

Result<json::Value, LumiraError> messages_to_template(const std::vector<Message>& messages,
                                                      const std::vector<json::Value>& documents,
                                                      const EscapesMap& escapes) {
  Escaper escaper(escapes);
  return messages_to_template(messages, documents, escaper);
}

Result<json::Value, LumiraError> messages_to_jinja_template(const std::vector<Message>& messages,
                                                            const std::vector<json::Value>& documents,
                                                            Escaper& escaper, bool vsp5_mode) {
  memory::Arena arena;
  KeptValues kept{memory::ArenaAllocator<Value>(arena)};
  auto values = messages_to_jinja_values(messages, documents, escaper, vsp5_mode, kept, arena);
  if (!values.ok()) return Err{std::move(values).error()};
  return json_of_values(values.value());
}

Result<json::Value, LumiraError> messages_to_jinja_template(const std::vector<Message>& messages,
                                                            const std::vector<json::Value>& documents,
                                                            const EscapesMap& escapes, bool vsp5_mode) {
  Escaper escaper(escapes);
  return messages_to_jinja_template(messages, documents, escaper, vsp5_mode);
}

}  // namespace lumira::templating
