// Reading a C render request into RenderVsp3Options or RenderVsp4Options.
//
// One RequestReader walks the caller's records in declaration order and keeps the first failure.
// A field's path is a chain of Path nodes on the native stack (one per record and array element
// being read), turned into text only when a failure is reported, so a valid request pays nothing
// for it. JSON texts are read leniently, then parsed; anything that is not the expected object is
// the empty object or an absent document, never a failure.
#include "ffi/render_request.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/filter_result.h"
#include "ffi/strings.h"
#include "json/parse.h"

namespace lumira::ffi {
namespace {

using templating::Content;
using templating::Message;
using templating::RenderVsp3Options;
using templating::RenderVsp4Options;
using templating::Tool;
using templating::ToolCall;

constexpr std::string_view kNullString = "null pointer for a required string";

// One step of a field's path: a key (".key") or, when key is empty, an array element ("[index]").
struct Path {
  const Path* parent;
  std::string_view key;
  std::size_t index;

  Path field(std::string_view name) const { return {this, name, 0}; }
  Path element(std::size_t i) const { return {this, {}, i}; }
};

Path top_field(std::string_view name) { return {nullptr, name, 0}; }

void append_path(const Path* path, std::string& out) {
  if (path == nullptr) return;
  append_path(path->parent, out);
  if (path->key.empty()) {
    out += '[';
    out += std::to_string(path->index);
    out += ']';
  } else {
    if (path->parent != nullptr) out += '.';
    out += path->key;
  }
}

// The object that `text` holds, or none when it is NULL, not exactly one JSON value, or not an
// object.
std::optional<json::Value> parse_object(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string repaired;
  auto parsed = json::parse(read_lenient(text, repaired));
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  return std::move(parsed).value();
}

json::Value object_or_empty(const char* text) {
  std::optional<json::Value> object = parse_object(text);
  return object ? std::move(*object) : json::Value::object();
}

std::optional<std::string> optional_string(const char* text) {
  if (text == nullptr) return std::nullopt;
  return lenient_string(text);
}

// The members of the object text whose value is a string; every other member is dropped.
templating::EscapesMap read_escapes(const char* text) {
  templating::EscapesMap out;
  std::optional<json::Value> object = parse_object(text);
  if (!object) return out;
  for (auto& [key, value] : object->items()) {
    if (value.is_string()) out.emplace(key, value.template get<std::string>());
  }
  return out;
}

std::vector<json::Value> read_documents(const char* const* documents, std::size_t count) {
  std::vector<json::Value> out;
  if (documents == nullptr) return out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(object_or_empty(documents[i]));
  return out;
}

class RequestReader {
 public:
  // The text of the first failure; empty while there is none.
  std::string& error() { return error_; }

  template <class E>
  bool enumeration(int number, const Path& at, E& out) {
    if (number < 0 || number > E::kMaxNumber) {
      return fail(at, "invalid " + std::string(E::kName) + " value " + std::to_string(number) +
                          ", expected 0 to " + std::to_string(E::kMaxNumber));
    }
    out = *E::from_number(static_cast<std::uint32_t>(number));
    return true;
  }

  // An optional enumeration: read only when `given`; otherwise `out` keeps its default.
  template <class E>
  bool optional_enumeration(bool given, int number, const Path& at, std::optional<E>& out) {
    if (!given) return true;
    E value;
    if (!enumeration(number, at, value)) return false;
    out = value;
    return true;
  }

  bool required_string(const char* text, const Path& at, std::string& out) {
    if (text == nullptr) return fail(at, kNullString);
    out = lenient_string(text);
    return true;
  }

  // A template text, read strictly. `out` views the caller's bytes.
  bool template_text(const char* text, const Path& at, std::string_view& out) {
    if (text == nullptr) return fail(at, kNullString);
    const std::string_view bytes(text);
    if (valid_utf8_prefix(bytes) != bytes.size()) return fail(at, "text is not valid UTF-8");
    out = bytes;
    return true;
  }

  bool messages(const CMessage* messages, std::size_t count, std::vector<Message>& out) {
    if (messages == nullptr) return true;
    const Path at = top_field("messages");
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (!message(messages[i], at.element(i), out[i])) return false;
    }
    return true;
  }

  bool tools(const CTool* tools, std::size_t count, std::vector<Tool>& out) {
    if (tools == nullptr) return true;
    const Path at = top_field("available_tools");
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Path item = at.element(i);
      if (!required_string(tools[i].name, item.field("name"), out[i].name) ||
          !required_string(tools[i].description, item.field("description"), out[i].description)) {
        return false;
      }
      out[i].parameters = object_or_empty(tools[i].parameters);
    }
    return true;
  }

 private:
  bool fail(const Path& at, std::string_view message) {
    append_path(&at, error_);
    error_ += ": ";
    error_ += message;
    return false;
  }

  bool message(const CMessage& in, const Path& at, Message& out) {
    if (!enumeration(in.role, at.field("role"), out.role)) return false;
    if (in.content != nullptr) {
      const Path items = at.field("content");
      out.content.resize(in.content_len);
      for (std::size_t i = 0; i < in.content_len; ++i) {
        if (!content(in.content[i], items.element(i), 0, out.content[i])) return false;
      }
    }
    if (in.tool_calls != nullptr) {
      const Path calls = at.field("tool_calls");
      out.tool_calls.resize(in.tool_calls_len);
      for (std::size_t i = 0; i < in.tool_calls_len; ++i) {
        if (!tool_call(in.tool_calls[i], calls.element(i), out.tool_calls[i])) return false;
      }
    }
    out.tool_call_id = optional_string(in.tool_call_id);
    if (in.citations != nullptr) {
      out.citations.reserve(in.citations_len);
      for (std::size_t i = 0; i < in.citations_len; ++i) out.citations.push_back(read_citation(in.citations[i]));
    }
    return true;
  }

  // `depth` counts the multipart lists above this item.
  bool content(const CContent& in, const Path& at, std::size_t depth, Content& out) {
    if (!enumeration(in.type, at.field("type"), out.type)) return false;
    out.text = optional_string(in.text);
    out.thinking = optional_string(in.thinking);
    if (in.image != nullptr) {
      out.image.emplace();
      const Path image = at.field("image");
      if (!required_string(in.image->template_placeholder, image.field("template_placeholder"),
                           out.image->template_placeholder)) {
        return false;
      }
    }
    out.document = parse_object(in.document);
    if (in.multipart != nullptr) {
      const Path items = at.field("multipart");
      if (depth == kMaxMultipartDepth) {
        return fail(items, "multipart items nested deeper than " + std::to_string(kMaxMultipartDepth) + " levels");
      }
      out.multipart.emplace(in.multipart_len);
      for (std::size_t i = 0; i < in.multipart_len; ++i) {
        if (!content(in.multipart[i], items.element(i), depth + 1, (*out.multipart)[i])) return false;
      }
    }
    return true;
  }

  bool tool_call(const CToolCall& in, const Path& at, ToolCall& out) {
    return required_string(in.id, at.field("id"), out.id) && required_string(in.name, at.field("name"), out.name) &&
           required_string(in.parameters, at.field("parameters"), out.parameters);
  }

  std::string error_;
};

// The fields both generations' records open with, in declaration order: the messages, the
// template id and both template texts (checked here, chosen by the caller) and use_jinja.
template <class In, class Out>
bool read_leading_fields(RequestReader& reader, const In& in, Out& out, std::string_view& liquid,
                         std::string_view& jinja) {
  if (!reader.messages(in.messages, in.messages_len, out.messages)) return false;
  out.template_id = optional_string(in.template_id);
  if (!reader.template_text(in.template_, top_field("template"), liquid) ||
      !reader.template_text(in.template_jinja, top_field("template_jinja"), jinja)) {
    return false;
  }
  out.use_jinja = in.use_jinja;
  return true;
}

// The fields both generations' records close with; none can fail.
template <class In, class Out>
void read_trailing_fields(const In& in, Out& out) {
  out.response_prefix = optional_string(in.response_prefix);
  out.json_schema = optional_string(in.json_schema);
  out.json_mode = in.json_mode;
  out.additional_template_fields = object_or_empty(in.additional_template_fields);
  out.escaped_special_tokens = read_escapes(in.escaped_special_tokens);
}

}  // namespace

Result<RenderVsp3Options, std::string> read_render_vsp3_options(const CRenderVsp3Options& in) {
  RequestReader reader;
  RenderVsp3Options out;
  std::string_view liquid;
  std::string_view jinja;
  if (!read_leading_fields(reader, in, out, liquid, jinja)) return Err{std::move(reader.error())};
  // Only the chosen engine's text is taken; an empty one leaves the default in place.
  if (out.use_jinja) {
    if (!jinja.empty()) out.template_jinja = jinja;
  } else if (!liquid.empty()) {
    out.template_ = liquid;
  }
  out.dev_instruction = optional_string(in.dev_instruction);
  out.documents = read_documents(in.documents, in.documents_len);
  if (!reader.tools(in.available_tools, in.available_tools_len, out.available_tools) ||
      !reader.optional_enumeration(in.has_safety_mode, in.safety_mode, top_field("safety_mode"), out.safety_mode) ||
      !reader.optional_enumeration(in.has_citation_quality, in.citation_quality, top_field("citation_quality"),
                                   out.citation_quality) ||
      !reader.optional_enumeration(in.has_reasoning_type, in.reasoning_type, top_field("reasoning_type"),
                                   out.reasoning_type)) {
    return Err{std::move(reader.error())};
  }
  out.skip_preamble = in.skip_preamble;
  read_trailing_fields(in, out);
  return out;
}

Result<RenderVsp4Options, std::string> read_render_vsp4_options(const CRenderVsp4Options& in) {
  RequestReader reader;
  RenderVsp4Options out;
  std::string_view liquid;
  std::string_view jinja;
  if (!read_leading_fields(reader, in, out, liquid, jinja)) return Err{std::move(reader.error())};
  // The Jinja text is taken whatever use_jinja says, the Liquid text only for the Liquid engine;
  // an empty one leaves the default in place.
  if (!jinja.empty()) out.template_jinja = jinja;
  if (!out.use_jinja && !liquid.empty()) out.template_ = liquid;
  out.dev_instruction = optional_string(in.dev_instruction);
  out.platform_instruction = optional_string(in.platform_instruction);
  out.documents = read_documents(in.documents, in.documents_len);
  if (!reader.tools(in.available_tools, in.available_tools_len, out.available_tools) ||
      !reader.optional_enumeration(in.has_grounding, in.grounding, top_field("grounding"), out.grounding) ||
      !reader.optional_enumeration(in.has_reasoning_type, in.reasoning_type, top_field("reasoning_type"),
                                   out.reasoning_type)) {
    return Err{std::move(reader.error())};
  }
  read_trailing_fields(in, out);
  return out;
}

}  // namespace lumira::ffi
