// The JSON readers of the chat request records: one field table per record, read by the generic
// record layer (json/record_reader.h).
#include "chat/types.h"

#include "json/record_reader.h"

namespace lumira::json {
namespace {

using enum Presence;

// Each table binds members to JSON keys with a presence rule. Entries follow the declared field
// order, which is also the positional JSON order and the order of key lists in errors, so
// reordering entries changes both.
constexpr FieldSpec<Image> kImageFields[] = {
    field<&Image::template_placeholder>("template_placeholder", Required),
};
// Only "type" is required. Every payload field is optional, so any mix of text, thinking, image,
// document and multipart is accepted whatever the type. Multipart items are Content records read
// with this same table.
constexpr FieldSpec<Content> kContentFields[] = {
    field<&Content::type>("type", Required),         field<&Content::text>("text", Optional),
    field<&Content::thinking>("thinking", Optional), field<&Content::image>("image", Optional),
    field<&Content::document>("document", Optional), field<&Content::multipart>("multipart", Optional),
};
constexpr FieldSpec<Tool> kToolFields[] = {
    field<&Tool::name>("name", Required),
    field<&Tool::description>("description", Required),
    field<&Tool::parameters>("parameters", Required),
};
// "parameters" is read as a string holding the arguments' JSON text and is not parsed here.
constexpr FieldSpec<ToolCall> kToolCallFields[] = {
    field<&ToolCall::id>("id", Required),
    field<&ToolCall::name>("name", Required),
    field<&ToolCall::parameters>("parameters", Required),
};
// content, tool_calls and citations are Defaulted, so a message given only a role reads with empty
// lists. tool_call_id stays absent when missing, and the tool-call numbering then treats it as the
// empty id.
constexpr FieldSpec<Message> kMessageFields[] = {
    field<&Message::role>("role", Required),
    field<&Message::content>("content", Defaulted),
    field<&Message::tool_calls>("tool_calls", Defaulted),
    field<&Message::tool_call_id>("tool_call_id", Optional),
    field<&Message::citations>("citations", Defaulted),
};
// All five citation fields are required, including is_thinking.
constexpr FieldSpec<FilterCitation> kFilterCitationFields[] = {
    field<&FilterCitation::start_index>("start_index", Required),
    field<&FilterCitation::end_index>("end_index", Required),
    field<&FilterCitation::text>("text", Required),
    field<&FilterCitation::sources>("sources", Required),
    field<&FilterCitation::is_thinking>("is_thinking", Required),
};
// When document_ids is absent it stays an empty list, which means that no document-id table covers
// the call.
constexpr FieldSpec<Source> kSourceFields[] = {
    field<&Source::tool_call_index>("tool_call_index", Required),
    field<&Source::tool_result_indices>("tool_result_indices", Required),
    field<&Source::document_ids>("document_ids", Defaulted),
};

// Each record's table, read by its three readers.
constexpr RecordSpec<Image> kImageSpec{"Image", kImageFields, UnknownKeys::Fail};
// The five request records fail on keys outside their tables, so a misspelled key is reported
// rather than dropped.
constexpr RecordSpec<Content> kContentSpec{"Content", kContentFields, UnknownKeys::Fail};
constexpr RecordSpec<Tool> kToolSpec{"Tool", kToolFields, UnknownKeys::Fail};
constexpr RecordSpec<ToolCall> kToolCallSpec{"ToolCall", kToolCallFields, UnknownKeys::Fail};
constexpr RecordSpec<Message> kMessageSpec{"Message", kMessageFields, UnknownKeys::Fail};
// The two citation records skip unknown keys instead, so extra members in a carried-back citation
// are ignored.
constexpr RecordSpec<FilterCitation> kFilterCitationSpec{"FilterCitation", kFilterCitationFields, UnknownKeys::Skip};
constexpr RecordSpec<Source> kSourceSpec{"Source", kSourceFields, UnknownKeys::Skip};

}  // namespace

// All three readers of a record use the same spec, so they accept the same keys with the same
// presence rules. They differ only in their source: a const value, a mutable value, or a
// FlatReader.
ReadStatus FieldReader<Image>::read(const Value& value, Image& out) { return read_record(value, out, kImageSpec); }
ReadStatus FieldReader<Image>::take(Value& value, Image& out) { return read_record(value, out, kImageSpec); }
ReadStatus FieldReader<Image>::read_flat(FlatReader& reader, Image& out) {
  return read_record_flat(reader, out, kImageSpec);
}

ReadStatus FieldReader<Content>::read(const Value& value, Content& out) {
  return read_record(value, out, kContentSpec);
}
ReadStatus FieldReader<Content>::take(Value& value, Content& out) { return read_record(value, out, kContentSpec); }
ReadStatus FieldReader<Content>::read_flat(FlatReader& reader, Content& out) {
  return read_record_flat(reader, out, kContentSpec);
}

ReadStatus FieldReader<Tool>::read(const Value& value, Tool& out) { return read_record(value, out, kToolSpec); }
ReadStatus FieldReader<Tool>::take(Value& value, Tool& out) { return read_record(value, out, kToolSpec); }
ReadStatus FieldReader<Tool>::read_flat(FlatReader& reader, Tool& out) {
  return read_record_flat(reader, out, kToolSpec);
}

ReadStatus FieldReader<ToolCall>::read(const Value& value, ToolCall& out) {
  return read_record(value, out, kToolCallSpec);
}
ReadStatus FieldReader<ToolCall>::take(Value& value, ToolCall& out) { return read_record(value, out, kToolCallSpec); }
ReadStatus FieldReader<ToolCall>::read_flat(FlatReader& reader, ToolCall& out) {
  return read_record_flat(reader, out, kToolCallSpec);
}

ReadStatus FieldReader<Message>::read(const Value& value, Message& out) {
  return read_record(value, out, kMessageSpec);
}
ReadStatus FieldReader<Message>::take(Value& value, Message& out) { return read_record(value, out, kMessageSpec); }
ReadStatus FieldReader<Message>::read_flat(FlatReader& reader, Message& out) {
  return read_record_flat(reader, out, kMessageSpec);
}

ReadStatus FieldReader<FilterCitation>::read(const Value& value, FilterCitation& out) {
  return read_record(value, out, kFilterCitationSpec);
}
ReadStatus FieldReader<FilterCitation>::take(Value& value, FilterCitation& out) {
  return read_record(value, out, kFilterCitationSpec);
}
ReadStatus FieldReader<FilterCitation>::read_flat(FlatReader& reader, FilterCitation& out) {
  return read_record_flat(reader, out, kFilterCitationSpec);
}

ReadStatus FieldReader<Source>::read(const Value& value, Source& out) { return read_record(value, out, kSourceSpec); }
ReadStatus FieldReader<Source>::take(Value& value, Source& out) { return read_record(value, out, kSourceSpec); }
ReadStatus FieldReader<Source>::read_flat(FlatReader& reader, Source& out) {
  return read_record_flat(reader, out, kSourceSpec);
}

}  // namespace lumira::json

namespace lumira {

// Each public reader is json::read_as on its own type, returning the record or a json::ReadError.
Result<Image, json::ReadError> Image::deserialize(const json::Value& value) { return json::read_as<Image>(value); }
Result<Content, json::ReadError> Content::deserialize(const json::Value& value) {
  return json::read_as<Content>(value);
}
Result<Tool, json::ReadError> Tool::deserialize(const json::Value& value) { return json::read_as<Tool>(value); }
Result<ToolCall, json::ReadError> ToolCall::deserialize(const json::Value& value) {
  return json::read_as<ToolCall>(value);
}
Result<Message, json::ReadError> Message::deserialize(const json::Value& value) {
  return json::read_as<Message>(value);
}
// The whole array is read as one value, so a single bad message makes the entire read fail.
Result<std::vector<Message>, json::ReadError> read_messages(const json::Value& value) {
  return json::read_as<std::vector<Message>>(value);
}
// These two readers use the specs that skip unknown keys.
Result<FilterCitation, json::ReadError> read_filter_citation(const json::Value& value) {
  return json::read_as<FilterCitation>(value);
}
Result<Source, json::ReadError> read_source(const json::Value& value) {
  return json::read_as<Source>(value);
}

}  // namespace lumira
