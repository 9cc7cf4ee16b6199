// The teardown of JSON values: every node freed once (the sanitizer build checks for leaks and
// double frees), at any depth, in or out of render memory.
#include "json/value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/parse.h"
#include "memory/render_memory.h"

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

// Adds `child` at the end of an array or an object.
Value& add(Value& container, Value child) {
  if (container.is_array()) return container.emplace_back(std::move(child));
  return container["m" + std::to_string(container.size())] = std::move(child);
}

// Containers with children before and after a nested one, empty containers, texts on the heap and
// inline: the walk goes down, comes back and goes on with the next sibling at every level.
TEST(Destroy, MixedTrees) {
  const std::string long_text(100, 'y');
  const char* texts[] = {
      R"([1, {}, [], "s", [[], [[{}]], {"a": [1, [2, [3]], {"b": {}}], "c": "d"}], null])",
      R"({"a": {"b": {"c": {"d": [[[[[]]]]]}}, "e": [{"f": 1}, {"g": [true, false]}]}, "h": 2.5})",
  };
  for (bool in_render : {false, true}) {
    std::optional<memory::RenderScope> scope;
    if (in_render) scope.emplace();
    for (const char* text : texts) {
      Value value = parse(text).value();
      add(value, Value::object({{"long", long_text}, {"nested", Value::array({long_text, Value::object()})}}));
      // Deeper than the walk keeps on the native stack, with siblings on every level.
      Value* tip = &value;
      for (int depth = 0; depth < 100; ++depth) {
        tip = &add(*tip, Value::array({long_text, Value::array(), Value::object({{"k", depth}})}));
      }
      Value moved = std::move(value);
      Value copied = moved;
      EXPECT_EQ(copied, moved);
      moved = Value::array({long_text});  // frees the old tree through assignment
    }
  }
}

}  // namespace
}  // namespace lumira::json
