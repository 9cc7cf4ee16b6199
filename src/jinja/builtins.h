// The built-in filters, tests and functions, each one function, found by name in one table
// (filters.cpp, tests.cpp, functions.cpp).
//
// Filters: default, items, lower, replace, upper. Tests: defined, undefined, none, string,
// mapping, sequence. Functions: namespace, range, dict. Built-ins throw detail::Failure on bad
// arguments; the renderer adds the place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "jinja/value.h"

namespace lumira::jinja::detail {

class Runtime;

struct ArgValues {
  std::span<const Value> positional;
  std::span<const std::pair<std::string_view, Value>> keyword;
};

using BuiltinFilterFn = Value (*)(Runtime& rt, const Value& input, const ArgValues& args);
using BuiltinTestFn = bool (*)(Runtime& rt, const Value& input, const ArgValues& args);
using BuiltinFunctionFn = Value (*)(Runtime& rt, const ArgValues& args);

// Each returns null when there is no built-in of that name.
BuiltinFilterFn find_filter(std::string_view name);
BuiltinTestFn find_test(std::string_view name);
// Returns the function value of a built-in function name, or undefined.
Value find_function(std::string_view name);
Value call_function(Runtime& rt, Builtin builtin, const ArgValues& args);

// Binds `args` to the parameters `names` (positional first, then by keyword) into `out`, which has
// one slot per name (null when not given). Fails with "too many arguments" for extra positional
// arguments and for unknown or repeated keywords; `callee` names the callee in messages.
// Most calls pass no arguments (`is defined`, `| lower`): that case is inline, the others go to
// bind_given_args.
void bind_given_args(std::string_view callee, const ArgValues& args, std::initializer_list<std::string_view> names,
                     const Value** out);
inline void bind_args(std::string_view callee, const ArgValues& args, std::initializer_list<std::string_view> names,
                      const Value** out) {
  if (args.positional.empty() && args.keyword.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = nullptr;
    return;
  }
  bind_given_args(callee, args, names, out);
}

}  // namespace lumira::jinja::detail
