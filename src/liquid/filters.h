// The filter registry: every standard filter by name with its arity, found at parse time so that
// an unknown filter or a wrong number of arguments is a syntax error.
//
// Filters are grouped by domain, each group in its own file with its table at the end:
// filters_string.cpp (case, whitespace, slicing, replacing, splitting), filters_array.cpp
// (join, sort, map, where, first, size ...), filters_math.cpp (plus ... round, at_least) and
// filters_encoding.cpp (HTML escaping, URL and Base64 coding, strip_html, newline_to_br).
// Arguments arrive evaluated; keyword arguments (`allow_false: true`) arrive as one object after
// the positional ones, as Ruby's Liquid passes them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "liquid/value.h"

namespace lumira::liquid {

class Context;

using FilterFunction = Value (*)(Context& context, const Value& input, std::span<const Value> args);

struct FilterSpec {
  std::string_view name;
  FilterFunction function;
  std::uint8_t min_args;  // not counting the input
  std::uint8_t max_args;
};

// Returns the filter called `name`, or nullptr.
const FilterSpec* find_filter(std::string_view name);

std::span<const FilterSpec> string_filters();
std::span<const FilterSpec> array_filters();
std::span<const FilterSpec> math_filters();
std::span<const FilterSpec> encoding_filters();

}  // namespace lumira::liquid
