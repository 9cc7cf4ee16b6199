// The conversion of the variables object (a JSON document) into the engine's values.
//
// Every JSON value converts: null, booleans, strings, floats, integers, arrays and objects (keys in
// their order). Two things do not: an unsigned integer above 9223372036854775807, which a 64-bit
// Liquid integer cannot hold, and nesting deeper than kMaxValueDepth. Both fail with
// ErrorKind::InvalidValue and the path of the offending value ("messages[2].n").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json/value.h"
#include "liquid/value.h"

namespace lumira::liquid {

// The traced strings of a conversion: `json` names strings of the document by the address of
// their JSON string, sorted by address; the conversion appends the address of the string of each
// value it makes of one of them to `values` (liquid::Tracing, liquid.h).
struct TracedStrings {
  std::span<const std::string* const> json;
  std::vector<const std::string*> values;
};

// Converts `json`; throws detail::Failure (InvalidValue) as described above. Internal: the public
// form is liquid::convert in liquid.h.
Value convert_json(const json::Value& json, TracedStrings* traced = nullptr);

}  // namespace lumira::liquid
