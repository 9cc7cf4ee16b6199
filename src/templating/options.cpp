// The JSON readers of the render options: one field table per record, read by the generic record
// layer (json/record_reader.h) like the request records of chat/types.cpp.
//
// Every field is Defaulted: an absent key or a short positional array keeps the value of the
// defaults record, which read_as starts from. The Liquid and Jinja template texts take strings
// only, and say so with the message of a borrowed string; `vsp5_mode` has no key and no position,
// so a read record always has it false.
#include "templating/options.h"

#include "json/record_reader.h"
#include "json/tree.h"

namespace lumira::json {
namespace {

using templating::RenderVsp3Options;
using templating::RenderVsp4Options;
using enum Presence;

// A template text: a string and nothing else (null included).
template <auto Member>
ReadStatus read_template_text(const Value& value, typename detail::MemberPointer<decltype(Member)>::Record& record) {
  // Reading through the string_view reader means that any value other than a string, null
  // included, fails with that reader's message. The member is assigned only after a successful
  // read, so on failure it keeps the value that the defaults record gave it.
  std::string_view text;
  if (auto status = FieldReader<std::string_view>::read(value, text); !status.ok()) return status;
  record.*Member = text;
  return {};
}

// This is the token-stream counterpart of read_template_text, with the same string-only rule,
// reading through read_flat_field instead of the tree reader.
template <auto Member>
ReadStatus read_template_text_flat(FlatReader& reader,
                                   typename detail::MemberPointer<decltype(Member)>::Record& record) {
  std::string_view text;
  if (auto status = read_flat_field(reader, text); !status.ok()) return status;
  record.*Member = text;
  return {};
}

// This builds a Defaulted field spec whose tree-read, take and flat-read entries all use the
// string-only readers above. The take entry receives a mutable Value, but it only forwards it to
// the const reader, so nothing is moved out of the input document.
template <auto Member>
constexpr FieldSpec<typename detail::MemberPointer<decltype(Member)>::Record> text_field(std::string_view key) {
  // Taken as read: the text is copied either way.
  return {key, Defaulted, &read_template_text<Member>,
          [](Value& value, typename detail::MemberPointer<decltype(Member)>::Record& record) {
            return read_template_text<Member>(value, record);
          },
          &read_template_text_flat<Member>};
}

// The order of these entries is the order of a positional array's elements, so inserting or
// reordering an entry changes which option each position sets. Keys missing from this table are
// rejected by the record spec below.
constexpr FieldSpec<RenderVsp3Options> kVsp3Fields[] = {
    field<&RenderVsp3Options::messages>("messages", Defaulted),
    field<&RenderVsp3Options::template_id>("template_id", Defaulted),
    text_field<&RenderVsp3Options::template_>("template"),
    text_field<&RenderVsp3Options::template_jinja>("template_jinja"),
    field<&RenderVsp3Options::use_jinja>("use_jinja", Defaulted),
    field<&RenderVsp3Options::dev_instruction>("dev_instruction", Defaulted),
    field<&RenderVsp3Options::documents>("documents", Defaulted),
    field<&RenderVsp3Options::available_tools>("available_tools", Defaulted),
    field<&RenderVsp3Options::safety_mode>("safety_mode", Defaulted),
    field<&RenderVsp3Options::citation_quality>("citation_quality", Defaulted),
    field<&RenderVsp3Options::reasoning_type>("reasoning_type", Defaulted),
    field<&RenderVsp3Options::skip_preamble>("skip_preamble", Defaulted),
    field<&RenderVsp3Options::response_prefix>("response_prefix", Defaulted),
    field<&RenderVsp3Options::json_schema>("json_schema", Defaulted),
    field<&RenderVsp3Options::json_mode>("json_mode", Defaulted),
    field<&RenderVsp3Options::additional_template_fields>("additional_template_fields", Defaulted),
    field<&RenderVsp3Options::escaped_special_tokens>("escaped_special_tokens", Defaulted),
};

// This table differs from the vsp3 table. It adds platform_instruction and grounding, and it has
// no safety_mode, citation_quality or skip_preamble. Because later entries shift, the same array
// position can mean a different option in the two records.
constexpr FieldSpec<RenderVsp4Options> kVsp4Fields[] = {
    field<&RenderVsp4Options::messages>("messages", Defaulted),
    field<&RenderVsp4Options::template_id>("template_id", Defaulted),
    text_field<&RenderVsp4Options::template_>("template"),
    text_field<&RenderVsp4Options::template_jinja>("template_jinja"),
    field<&RenderVsp4Options::use_jinja>("use_jinja", Defaulted),
    field<&RenderVsp4Options::dev_instruction>("dev_instruction", Defaulted),
    field<&RenderVsp4Options::platform_instruction>("platform_instruction", Defaulted),
    field<&RenderVsp4Options::documents>("documents", Defaulted),
    field<&RenderVsp4Options::available_tools>("available_tools", Defaulted),
    field<&RenderVsp4Options::grounding>("grounding", Defaulted),
    field<&RenderVsp4Options::reasoning_type>("reasoning_type", Defaulted),
    field<&RenderVsp4Options::response_prefix>("response_prefix", Defaulted),
    field<&RenderVsp4Options::json_schema>("json_schema", Defaulted),
    field<&RenderVsp4Options::json_mode>("json_mode", Defaulted),
    field<&RenderVsp4Options::additional_template_fields>("additional_template_fields", Defaulted),
    field<&RenderVsp4Options::escaped_special_tokens>("escaped_special_tokens", Defaulted),
};

}  // namespace

// The tree read, take and flat read all go through the same field table and spec.
// UnknownKeys::Fail makes a key that is not in kVsp3Fields an error rather than something silently
// ignored.
template <>
struct FieldReader<RenderVsp3Options> {
  static constexpr RecordSpec<RenderVsp3Options> kSpec{"RenderVsp3Options", kVsp3Fields, UnknownKeys::Fail};
  static ReadStatus read(const Value& value, RenderVsp3Options& out) { return read_record(value, out, kSpec); }
  static ReadStatus take(Value& value, RenderVsp3Options& out) { return read_record(value, out, kSpec); }
  static ReadStatus read_flat(FlatReader& reader, RenderVsp3Options& out) { return read_record_flat(reader, out, kSpec); }
};

// This is the vsp4 counterpart, with the same unknown-key rule applied over kVsp4Fields.
template <>
struct FieldReader<RenderVsp4Options> {
  static constexpr RecordSpec<RenderVsp4Options> kSpec{"RenderVsp4Options", kVsp4Fields, UnknownKeys::Fail};
  static ReadStatus read(const Value& value, RenderVsp4Options& out) { return read_record(value, out, kSpec); }
  static ReadStatus take(Value& value, RenderVsp4Options& out) { return read_record(value, out, kSpec); }
  static ReadStatus read_flat(FlatReader& reader, RenderVsp4Options& out) { return read_record_flat(reader, out, kSpec); }
};

}  // namespace lumira::json

namespace lumira::templating {

// The const overload reads without altering `value`. The rvalue overloads use take_as, and the
// FlatTokens overloads read the token form instead.
Result<RenderVsp3Options, json::ReadError> RenderVsp3Options::deserialize(const json::Value& value) {
  return json::read_as<RenderVsp3Options>(value);
}

Result<RenderVsp4Options, json::ReadError> RenderVsp4Options::deserialize(const json::Value& value) {
  return json::read_as<RenderVsp4Options>(value);
}

// take_as receives `value` by move, so callers should not rely on its contents after this call.
Result<RenderVsp3Options, json::ReadError> RenderVsp3Options::deserialize(json::Value&& value) {
  return json::take_as<RenderVsp3Options>(std::move(value));
}

Result<RenderVsp3Options, json::ReadError> RenderVsp3Options::deserialize(const json::FlatTokens& value) {
  return json::read_flat_as<RenderVsp3Options>(value);
}

Result<RenderVsp4Options, json::ReadError> RenderVsp4Options::deserialize(json::Value&& value) {
  return json::take_as<RenderVsp4Options>(std::move(value));
}

Result<RenderVsp4Options, json::ReadError> RenderVsp4Options::deserialize(const json::FlatTokens& value) {
  return json::read_flat_as<RenderVsp4Options>(value);
}

}  // namespace lumira::templating

namespace lumira::templating {
namespace {

// The loop recurses into multipart items so that documents nested inside them are cleared too,
// with a recursion depth equal to the nesting depth. Text, thinking and image fields are left as
// they are.
void clear_content(std::vector<Content>& items) {
  for (Content& item : items) {
    if (item.document) json::clear(*item.document);
    if (item.multipart) clear_content(*item.multipart);
  }
}

// Only the free-form JSON parts are passed to json::clear: the documents, each tool's parameters,
// additional_template_fields and the documents inside message content. Every other field,
// including the template texts and the message texts, is untouched.
template <class Options>
void clear_options(Options& options) {
  for (json::Value& document : options.documents) json::clear(document);
  for (Tool& tool : options.available_tools) json::clear(tool.parameters);
  json::clear(options.additional_template_fields);
  for (Message& message : options.messages) clear_content(message.content);
}

}  // namespace

// Both overloads share clear_options, which relies only on members that the two option records
// have in common.
void clear_free_form(RenderVsp3Options& options) { clear_options(options); }
void clear_free_form(RenderVsp4Options& options) { clear_options(options); }

}  // namespace lumira::templating
