// The built-in tests: defined, undefined, none, string, mapping and sequence, one function each,
// registered in the table at the end. None takes arguments.
#include "jinja/builtins.h"
#include "jinja/runtime.h"

namespace lumira::jinja::detail {
namespace {

bool test_defined(Runtime&, const Value& input, const ArgValues& args) {
  bind_args("defined", args, {}, nullptr);
  return !input.is_undefined();
}

bool test_undefined(Runtime&, const Value& input, const ArgValues& args) {
  bind_args("undefined", args, {}, nullptr);
  return input.is_undefined();
}

bool test_none(Runtime&, const Value& input, const ArgValues& args) {
  bind_args("none", args, {}, nullptr);
  return input.is_none();
}

bool test_string(Runtime&, const Value& input, const ArgValues& args) {
  bind_args("string", args, {}, nullptr);
  return input.is_string();
}

bool test_mapping(Runtime&, const Value& input, const ArgValues& args) {
  bind_args("mapping", args, {}, nullptr);
  return input.is_map();
}

// Anything with a length and items, as Jinja decides it: strings, lists, maps, and (as in Jinja)
// the undefined value.
bool test_sequence(Runtime&, const Value& input, const ArgValues& args) {
  bind_args("sequence", args, {}, nullptr);
  return input.is_string() || input.is_list() || input.is_map() || input.is_undefined();
}

struct TestEntry {
  std::string_view name;
  BuiltinTestFn fn;
};

constexpr TestEntry kTests[] = {
    {"defined", test_defined}, {"undefined", test_undefined}, {"none", test_none},
    {"string", test_string},   {"mapping", test_mapping},     {"sequence", test_sequence},
};

}  // namespace

BuiltinTestFn find_test(std::string_view name) {
  for (const TestEntry& entry : kTests) {
    if (entry.name == name) return entry.fn;
  }
  return nullptr;
}

}  // namespace lumira::jinja::detail
