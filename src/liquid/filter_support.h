// Helpers shared by the filter groups: argument access, text results within the limits, and
// Ruby's `item[property]` for the filters that select a property (map, where, sort ...).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "liquid/context.h"
#include "liquid/number.h"
#include "liquid/value.h"

namespace lumira::liquid {

// The argument at `index`, or nil when it was not given.
inline const Value& arg(std::span<const Value> args, std::size_t index) {
  static const Value& kNil = *new Value;  // never destroyed: renders may run while the process exits
  return index < args.size() ? args[index] : kNil;
}

// The to_s text of an operand as a filter reads it: a string's own text, without a copy, or the
// text form of any other value written into `scratch`. Either way the text is charged to the
// budget, so that a filter that reads a long text pays for it however little it writes.
std::string_view operand_text(Context& context, const Value& value, std::string& scratch);
// to_number and to_integer (number.h) of an operand, charged for the text they read.
Number operand_number(Context& context, const Value& value);
std::int64_t operand_integer(Context& context, const Value& value);

// A string result: charged to the budget and checked against kMaxTextBytes.
Value text_result(Context& context, std::string text);
// An array result: checked against kMaxArrayLength and charged for its elements.
Value array_result(Context& context, Array items);

// Ruby's `item[property]`. Returns false when the item has no [] at all (nil, booleans, floats,
// ranges); fails with "cannot select the property" where Ruby raises a TypeError.
bool select_property(Context& context, const Value& item, const Value& property, Value& result);

}  // namespace lumira::liquid
