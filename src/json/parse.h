// Reading JSON text into the document model.
//
// A strict RFC 8259 reader: exactly one value with optional whitespace around it, UTF-8 checked
// inside strings, escapes decoded (surrogate pairs joined, lone surrogates refused). It is
// iterative, with an explicit stack, so nesting costs heap and never native stack; nesting beyond
// `max_depth` containers is refused. Objects keep their members in text order; a key that comes
// again replaces the value in place (the member keeps its first position and takes the last
// value). Numbers without fraction and exponent that fit a signed or unsigned 64-bit integer stay
// integers; every other number becomes a double, and a number beyond the double range fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/result.h"
#include "json/value.h"

namespace lumira::json {

// Containers nested deeper than this are refused ("recursion limit exceeded"). Deep enough for
// any real request, shallow enough that the recursive algorithms of the document model (copy,
// comparison) stay far from the native stack's end.
inline constexpr std::size_t kMaxParseDepth = 127;

// A fault of a JSON text: what went wrong and where. line counts from 1; column counts the bytes
// of that line up to and including the offending byte (at the end of the text: the bytes of the
// last line, so "" gives column 0 and "{" column 1).
struct ParseError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line <line> column <column>".
  std::string to_string() const;
  bool operator==(const ParseError&) const = default;
};

struct ParseOptions {
  std::size_t max_depth = kMaxParseDepth;
};

// Reads `text` as exactly one JSON value. Never throws; every fault is a ParseError.
Result<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

}  // namespace lumira::json
