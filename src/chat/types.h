// The chat request model: messages with their typed content items, tool calls and citations, the
// tools offered to the model, and the request enumerations (chat/enums.h).
//
// Plain values that own their strings and lists. Fields are in declared order, which is also the
// order of each record's positional JSON form and of the key lists in reading errors. The JSON
// readers (deserialize, read_messages) check types only; whether roles, item types and fields fit
// together is the renderer's business. The citation records (chat/citation.h) are read here
// because messages carry them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chat/citation.h"
#include "chat/enums.h"
#include "json/reader.h"

namespace lumira {

// An image item, carried only as the text that stands for it in the prompt.
struct Image {
  std::string template_placeholder;

  static Result<Image, json::ReadError> deserialize(const json::Value& value);
  bool operator==(const Image&) const = default;
};

// One content item of a message. Which optional fields an item uses depends on its type.
struct Content {
  ContentType type;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<Image> image;
  std::optional<json::Value> document;  // a JSON object, members in their order
  std::optional<std::vector<Content>> multipart;

  static Result<Content, json::ReadError> deserialize(const json::Value& value);
  bool operator==(const Content&) const = default;
};

// A tool offered to the model.
struct Tool {
  std::string name;
  std::string description;
  json::Value parameters = json::Value::object();  // the parameter schema, a JSON object

  static Result<Tool, json::ReadError> deserialize(const json::Value& value);
  bool operator==(const Tool&) const = default;
};

// A tool call of an assistant turn. `parameters` is the arguments' JSON text, not checked when
// read.
struct ToolCall {
  std::string id;
  std::string name;
  std::string parameters;

  static Result<ToolCall, json::ReadError> deserialize(const json::Value& value);
  bool operator==(const ToolCall&) const = default;
};

// One turn of the conversation.
struct Message {
  Role role;
  std::vector<Content> content;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> tool_call_id;  // the tool call this turn answers
  std::vector<FilterCitation> citations;

  static Result<Message, json::ReadError> deserialize(const json::Value& value);
  bool operator==(const Message&) const = default;
};

// Reads a JSON array of messages; errors carry paths like "[0].content".
Result<std::vector<Message>, json::ReadError> read_messages(const json::Value& value);

// The citation records inside a message: unknown keys are skipped; a source without
// `document_ids` has none.
Result<FilterCitation, json::ReadError> read_filter_citation(const json::Value& value);
Result<Source, json::ReadError> read_source(const json::Value& value);

}  // namespace lumira

namespace lumira::json {

// The record readers, for reading these records as fields of other records (the render options).
template <>
struct FieldReader<Image> {
  static ReadStatus read(const Value& value, Image& out);
  static ReadStatus take(Value& value, Image& out);
  static ReadStatus read_flat(FlatReader& reader, Image& out);
};
template <>
struct FieldReader<Content> {
  static ReadStatus read(const Value& value, Content& out);
  static ReadStatus take(Value& value, Content& out);
  static ReadStatus read_flat(FlatReader& reader, Content& out);
};
template <>
struct FieldReader<Tool> {
  static ReadStatus read(const Value& value, Tool& out);
  static ReadStatus take(Value& value, Tool& out);
  static ReadStatus read_flat(FlatReader& reader, Tool& out);
};
template <>
struct FieldReader<ToolCall> {
  static ReadStatus read(const Value& value, ToolCall& out);
  static ReadStatus take(Value& value, ToolCall& out);
  static ReadStatus read_flat(FlatReader& reader, ToolCall& out);
};
template <>
struct FieldReader<Message> {
  static ReadStatus read(const Value& value, Message& out);
  static ReadStatus take(Value& value, Message& out);
  static ReadStatus read_flat(FlatReader& reader, Message& out);
};
template <>
struct FieldReader<FilterCitation> {
  static ReadStatus read(const Value& value, FilterCitation& out);
  static ReadStatus take(Value& value, FilterCitation& out);
  static ReadStatus read_flat(FlatReader& reader, FilterCitation& out);
};
template <>
struct FieldReader<Source> {
  static ReadStatus read(const Value& value, Source& out);
  static ReadStatus take(Value& value, Source& out);
  static ReadStatus read_flat(FlatReader& reader, Source& out);
};

}  // namespace lumira::json
