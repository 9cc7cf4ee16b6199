// Special-token escaping: rewrites the texts taken from the caller's messages, tool results and
// documents with the replacements of the render option `escaped_special_tokens`.
//
// The replacements apply one key after another in ascending key order (byte order); each works on
// the result of the ones before it, left to right over non-overlapping occurrences. An empty key
// matches at every character boundary. None of these fails or changes its inputs.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "json/value.h"

namespace lumira::templating {

// Text to find -> replacement, sorted by key in byte order (std::string compares bytes unsigned).
using EscapesMap = std::map<std::string, std::string>;

// `text` with every replacement of `escapes` applied in key order.
std::string escape_special_tokens(std::string_view text, const EscapesMap& escapes);

// A new value with every string inside it escaped, object keys included, at any depth; null,
// booleans and numbers unchanged.
json::Value escape_value_special_tokens(const json::Value& value, const EscapesMap& escapes);
// A new list: element k is escape_value_special_tokens of element k. REQUIRES: list.is_array().
json::Value escape_array_special_tokens(const json::Value& list, const EscapesMap& escapes);
// A new object with escaped keys and values. Keys that become equal make one member, at the first
// one's position with the last one's value. REQUIRES: object.is_object().
json::Value escape_document_special_tokens(const json::Value& object, const EscapesMap& escapes);

}  // namespace lumira::templating
