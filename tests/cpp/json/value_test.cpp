// The teardown of JSON values: values of any depth (a C++ caller's request has no nesting cap) are
// freed without recursion, by the destructor and by json::clear, which frees every node once (the
// sanitizer build checks for leaks and double frees).
#include "json/value.h"

#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"
#include "json/tree.h"

namespace lumira::json {
namespace {

// The destructor frees values of any depth without recursion.
TEST(Destroy, VeryDeepValues) {
  for (bool object : {false, true}) {
    Value root = object ? Value::object() : Value::array();
    Value* tip = &root;
    for (int depth = 0; depth < 100000; ++depth) {
      if (object) {
        (*tip)["k"] = Value::object();
        tip = &(*tip)["k"];
      } else {
        tip->push_back(Value::array());
        tip = &tip->back();
      }
      if (depth % 1000 == 0) (object ? (*tip)["s"] : tip->emplace_back()) = std::string(40, 'x');
    }
    root = nullptr;
    EXPECT_TRUE(root.is_null());
  }
}

// Containers with children before and after a nested one, empty containers, long and short texts,
// deeper than the walk keeps inline: json::clear goes down, comes back and goes on with the next
// sibling at every level, and leaves null.
TEST(Destroy, ClearFreesMixedTrees) {
  const std::string long_text(100, 'y');
  for (const char* text : {R"([1, {}, [], "s", [[], [[{}]], {"a": [1, [2, [3]], {"b": {}}], "c": "d"}], null])",
                           R"({"a": {"b": {"c": {"d": [[[[[]]]]]}}, "e": [{"f": 1}, {"g": [true, false]}]}, "h": 2.5})",
                           "7", "{}"}) {
    Value value = parse(text).value();
    if (value.is_structured()) {
      Value* tip = &value;
      for (int depth = 0; depth < 100; ++depth) {
        Value child = Value::array({long_text, Value::array(), Value::object({{"k", depth}})});
        tip = tip->is_array() ? &tip->emplace_back(std::move(child)) : &((*tip)["m" + std::to_string(depth)] = child);
      }
    }
    clear(value);
    EXPECT_TRUE(value.is_null()) << text;
  }
}

}  // namespace
}  // namespace lumira::json
