// Evaluation of expressions, filter chains and conditions against the render state.
#pragma once

#include <string_view>

#include "liquid/ast.h"
#include "liquid/context.h"

namespace lumira::liquid {

Value evaluate(const Expression& expression, Context& context);
// The value with its filters applied; nil for an empty expression.
Value evaluate(const FilteredExpression& expression, Context& context);
// The same without copying a value that is stored somewhere (a literal, a variable, an element):
// the result refers to it, or to `holder`, where computed values are put. The reference is valid
// until `holder` or the variables change.
const Value& evaluate_ref(const Expression& expression, Context& context, Value& holder);
const Value& evaluate_ref(const FilteredExpression& expression, Context& context, Value& holder);
// Returns whether the condition holds (only nil and false fail).
bool holds(const Condition& condition, Context& context);
// Ruby's == with the `blank`/`empty` literals (case/when uses it too). Returns whether it holds.
bool liquid_equals(Context& context, const Value& left, const Value& right);

// One lookup step: `object.key` (with `command`: size, first, last as properties when the key is
// absent) and `object[key]`. A key read, or a string's size counted, is charged to `context`.
Value lookup_name(Context& context, const Value& object, std::string_view key, bool command);
Value lookup_index(Context& context, const Value& object, const Value& key);

}  // namespace lumira::liquid
