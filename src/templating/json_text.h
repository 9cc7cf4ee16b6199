// The JSON texts that the renderer writes into prompts: the spaced form, the escaped content of a
// JSON string, and RawJsonString, a text that already holds JSON and is written as the value it
// encodes.
#pragma once

#include <string>
#include <string_view>

#include "errors/lumira_error.h"
#include "errors/result.h"
#include "json/writer.h"

namespace lumira::templating {

// Puts one space after each "," and ":" that stands outside a string. Does not check that `text`
// is JSON; a separator already followed by a space gets a second one. Never fails.
inline std::string add_spaces_to_json_encoding(std::string_view text) { return json::add_spaces(text); }

// The compact JSON string form of `text` without its enclosing quotation marks ("" gives "").
std::string json_escape_string(std::string_view text);

// A string whose content is JSON text. Written, it contributes the value that the text encodes,
// in the canonical compact form, not a quoted string.
struct RawJsonString {
  std::string text;

  // Parses the text as one complete JSON value (whitespace around it allowed). Fails with
  // LumiraError::Json carrying the reader's message and position ("expected value at line 1
  // column 1").
  Result<json::Value, LumiraError> to_value() const;
  // The compact text of to_value().
  Result<std::string, LumiraError> write_compact() const;

  bool operator==(const RawJsonString&) const = default;
};

}  // namespace lumira::templating
