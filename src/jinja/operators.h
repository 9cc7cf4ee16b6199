// The operators of the expression language over values, with Python's semantics as Jinja has
// them: arithmetic (booleans count as 0 and 1, `/` always gives a float, `//` and `%` round toward
// negative infinity), `+` on strings and lists, `*` repeating strings and lists, ordering of
// numbers, strings and lists, membership, attribute and item access, and slicing.
//
// Integer arithmetic that overflows 64 bits fails instead of wrapping. Everything that can fail
// throws Failure without a place; the renderer adds it. Each operation charges the runtime for the
// items it compares and the text it reads or builds (runtime.h).
#pragma once

#include <string_view>

#include "jinja/ast.h"
#include "jinja/runtime.h"

namespace lumira::jinja::detail {

Value binary_op(Runtime& rt, BinaryOp op, const Value& left, const Value& right);
Value unary_op(const Value& operand, bool negate);
// One comparison of a chain.
bool compare(Runtime& rt, CompareOp op, const Value& left, const Value& right);
// `item in container`: a substring found in linear time, an item of a list (a step per item
// compared), a key of a map.
bool contains(Runtime& rt, const Value& container, const Value& item);

// `object.name`: a map's key, a namespace's attribute or a loop attribute; undefined otherwise.
// `what` describes the object for the error on an undefined object.
Value get_attr(Runtime& rt, const Value& object, std::string_view name, std::string_view what);
// `object[key]`: a list or string index (negative from the end), a map key, or as get_attr for a
// string key.
Value get_item(Runtime& rt, const Value& object, const Value& key, std::string_view what);
// `object[start:stop:step]` on lists and strings (anything else fails); null bounds are absent.
Value get_slice(Runtime& rt, const Value& object, const Value* start, const Value* stop, const Value* step,
                std::string_view what);

}  // namespace lumira::jinja::detail
