// Reading a C render request into RenderVsp3Options or RenderVsp4Options.
//
// The readers walk the caller's records in declaration order and stop at the first failure, a
// json::ReadStatus that collects the field's path on its way out (as the JSON readers do), so a
// valid request pays nothing for paths. JSON texts are read leniently, then parsed; anything that
// is not the expected object is the empty object or an absent document, never a failure, except
// for the escapes map, which is read as strictly as the JSON readers read it.
#include "ffi/render_request.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/filter_result.h"
#include "ffi/strings.h"
#include "json/parse.h"
#include "json/reader.h"

namespace lumira::ffi {
namespace {

using templating::RenderVsp3Options;
using templating::RenderVsp4Options;

constexpr std::string_view kNullString = "null pointer for a required string";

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

// The escapes map of `text`, read as the JSON readers read it: the one option that protects the
// prompt is refused, naming the option and the entry, rather than dropped (a prompt rendered
// without the escaping its caller asked for would be a failure reported as success). NULL is none.
json::ReadStatus read_escapes(const char* text, templating::EscapesMap& out) {
  constexpr std::string_view kKey = "escaped_special_tokens";
  if (text == nullptr) return {};
  std::string repaired;
  auto parsed = json::parse(read_lenient(text, repaired));
  if (!parsed.ok()) return json::ReadStatus::fail(parsed.error().to_string()).at_key(kKey);
  if (auto status = json::read_field(parsed.value(), out); !status.ok()) return std::move(status).at_key(kKey);
  return {};
}

std::vector<json::Value> read_documents(const char* const* documents, std::size_t count) {
  std::vector<json::Value> out;
  if (documents == nullptr) return out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(object_or_empty(documents[i]));
  return out;
}

using json::ReadStatus;

template <class E>
ReadStatus enumeration(int number, E& out) {
  if (number < 0 || number > E::kMaxNumber) {
    return ReadStatus::fail("invalid " + std::string(E::kName) + " value " + std::to_string(number) +
                            ", expected 0 to " + std::to_string(E::kMaxNumber));
  }
  out = *E::from_number(static_cast<std::uint32_t>(number));
  return {};
}

// An optional enumeration: read only when `given`; otherwise `out` keeps its default.
template <class E>
ReadStatus optional_enumeration(bool given, int number, std::string_view key, std::optional<E>& out) {
  if (!given) return {};
  E value;
  if (auto status = enumeration(number, value); !status.ok()) return std::move(status).at_key(key);
  out = value;
  return {};
}

ReadStatus required_string(const char* text, std::string_view key, std::string& out) {
  if (text == nullptr) return ReadStatus::fail(std::string(kNullString)).at_key(key);
  out = lenient_string(text);
  return {};
}

// A template text, read strictly. `out` views the caller's bytes.
ReadStatus template_text(const char* text, std::string_view key, std::string_view& out) {
  if (text == nullptr) return ReadStatus::fail(std::string(kNullString)).at_key(key);
  const std::string_view bytes(text);
  if (valid_utf8_prefix(bytes) != bytes.size()) return ReadStatus::fail("text is not valid UTF-8").at_key(key);
  out = bytes;
  return {};
}

// The array `key` of `count` records (none when `items` is NULL), each read by `read_one`.
template <class C, class T, class ReadOne>
ReadStatus read_list(const C* items, std::size_t count, std::string_view key, std::vector<T>& out, ReadOne read_one) {
  if (items == nullptr) return {};
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto status = read_one(items[i], out[i]); !status.ok()) return std::move(status).at_index(i).at_key(key);
  }
  return {};
}

ReadStatus tool_call(const CToolCall& in, ToolCall& out) {
  if (auto status = required_string(in.id, "id", out.id); !status.ok()) return status;
  if (auto status = required_string(in.name, "name", out.name); !status.ok()) return status;
  return required_string(in.parameters, "parameters", out.parameters);
}

// `depth` counts the multipart lists above this item.
ReadStatus content(const CContent& in, std::size_t depth, Content& out) {
  if (auto status = enumeration(in.type, out.type); !status.ok()) return std::move(status).at_key("type");
  out.text = optional_string(in.text);
  out.thinking = optional_string(in.thinking);
  if (in.image != nullptr) {
    out.image.emplace();
    if (auto status = required_string(in.image->template_placeholder, "template_placeholder",
                                      out.image->template_placeholder);
        !status.ok()) {
      return std::move(status).at_key("image");
    }
  }
  out.document = parse_object(in.document);
  if (in.multipart != nullptr) {
    if (depth == kMaxMultipartDepth) {
      return ReadStatus::fail("multipart items nested deeper than " + std::to_string(kMaxMultipartDepth) + " levels")
          .at_key("multipart");
    }
    // A non-NULL list with no items is a present, empty list.
    out.multipart.emplace();
    return read_list(in.multipart, in.multipart_len, "multipart", *out.multipart,
                     [&](const CContent& item, Content& read) { return content(item, depth + 1, read); });
  }
  return {};
}

ReadStatus message(const CMessage& in, Message& out) {
  if (auto status = enumeration(in.role, out.role); !status.ok()) return std::move(status).at_key("role");
  if (auto status = read_list(in.content, in.content_len, "content", out.content,
                              [](const CContent& item, Content& read) { return content(item, 0, read); });
      !status.ok()) {
    return status;
  }
  if (auto status = read_list(in.tool_calls, in.tool_calls_len, "tool_calls", out.tool_calls, tool_call);
      !status.ok()) {
    return status;
  }
  out.tool_call_id = optional_string(in.tool_call_id);
  if (in.citations != nullptr) {
    out.citations.reserve(in.citations_len);
    for (std::size_t i = 0; i < in.citations_len; ++i) out.citations.push_back(read_citation(in.citations[i]));
  }
  return {};
}

ReadStatus tool(const CTool& in, Tool& out) {
  if (auto status = required_string(in.name, "name", out.name); !status.ok()) return status;
  if (auto status = required_string(in.description, "description", out.description); !status.ok()) return status;
  out.parameters = object_or_empty(in.parameters);
  return {};
}

// The fields both generations' records open with, in declaration order: the messages, the
// template id and both template texts (checked here, chosen by the caller) and use_jinja.
template <class In, class Out>
ReadStatus read_leading_fields(const In& in, Out& out, std::string_view& liquid, std::string_view& jinja) {
  if (auto status = read_list(in.messages, in.messages_len, "messages", out.messages, message); !status.ok()) {
    return status;
  }
  out.template_id = optional_string(in.template_id);
  if (auto status = template_text(in.template_, "template", liquid); !status.ok()) return status;
  if (auto status = template_text(in.template_jinja, "template_jinja", jinja); !status.ok()) return status;
  out.use_jinja = in.use_jinja;
  return {};
}

// The fields both generations' records close with; only the escapes map can fail.
template <class In, class Out>
ReadStatus read_trailing_fields(const In& in, Out& out) {
  out.response_prefix = optional_string(in.response_prefix);
  out.json_schema = optional_string(in.json_schema);
  out.json_mode = in.json_mode;
  out.additional_template_fields = object_or_empty(in.additional_template_fields);
  return read_escapes(in.escaped_special_tokens, out.escaped_special_tokens);
}

ReadStatus read_vsp3(const CRenderVsp3Options& in, RenderVsp3Options& out) {
  std::string_view liquid;
  std::string_view jinja;
  if (auto status = read_leading_fields(in, out, liquid, jinja); !status.ok()) return status;
  // Only the chosen engine's text is taken; an empty one leaves the default in place.
  if (out.use_jinja) {
    if (!jinja.empty()) out.template_jinja = jinja;
  } else if (!liquid.empty()) {
    out.template_ = liquid;
  }
  out.dev_instruction = optional_string(in.dev_instruction);
  out.documents = read_documents(in.documents, in.documents_len);
  if (auto status = read_list(in.available_tools, in.available_tools_len, "available_tools", out.available_tools, tool);
      !status.ok()) {
    return status;
  }
  if (auto status = optional_enumeration(in.has_safety_mode, in.safety_mode, "safety_mode", out.safety_mode);
      !status.ok()) {
    return status;
  }
  if (auto status = optional_enumeration(in.has_citation_quality, in.citation_quality, "citation_quality",
                                         out.citation_quality);
      !status.ok()) {
    return status;
  }
  if (auto status = optional_enumeration(in.has_reasoning_type, in.reasoning_type, "reasoning_type", out.reasoning_type);
      !status.ok()) {
    return status;
  }
  out.skip_preamble = in.skip_preamble;
  return read_trailing_fields(in, out);
}

ReadStatus read_vsp4(const CRenderVsp4Options& in, RenderVsp4Options& out) {
  std::string_view liquid;
  std::string_view jinja;
  if (auto status = read_leading_fields(in, out, liquid, jinja); !status.ok()) return status;
  // The Jinja text is taken whatever use_jinja says, the Liquid text only for the Liquid engine;
  // an empty one leaves the default in place.
  if (!jinja.empty()) out.template_jinja = jinja;
  if (!out.use_jinja && !liquid.empty()) out.template_ = liquid;
  out.dev_instruction = optional_string(in.dev_instruction);
  out.platform_instruction = optional_string(in.platform_instruction);
  out.documents = read_documents(in.documents, in.documents_len);
  if (auto status = read_list(in.available_tools, in.available_tools_len, "available_tools", out.available_tools, tool);
      !status.ok()) {
    return status;
  }
  if (auto status = optional_enumeration(in.has_grounding, in.grounding, "grounding", out.grounding); !status.ok()) {
    return status;
  }
  if (auto status = optional_enumeration(in.has_reasoning_type, in.reasoning_type, "reasoning_type", out.reasoning_type);
      !status.ok()) {
    return status;
  }
  return read_trailing_fields(in, out);
}

}  // namespace

Result<RenderVsp3Options, std::string> read_render_vsp3_options(const CRenderVsp3Options& in) {
  RenderVsp3Options out;
  if (auto status = read_vsp3(in, out); !status.ok()) return Err{std::move(status).into_error().to_string()};
  return out;
}

Result<RenderVsp4Options, std::string> read_render_vsp4_options(const CRenderVsp4Options& in) {
  RenderVsp4Options out;
  if (auto status = read_vsp4(in, out); !status.ok()) return Err{std::move(status).into_error().to_string()};
  return out;
}

}  // namespace lumira::ffi
