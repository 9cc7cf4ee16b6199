// dispose(): frees any value, however deep, and leaves null.
#include <gtest/gtest.h>

#include "json/dispose.h"
#include "json/parse.h"

namespace lumira::json {
namespace {

TEST(Dispose, LeavesNullForEveryShape) {
  for (const char* text : {"null", "1", "\"text that is longer than the small-string buffer\"", "[]", "{}",
                           R"([{"a": [1, "two", {"b": null}], "c": "d"}, [[[]]], "e"])"}) {
    Value value = parse(text).value();
    dispose(value);
    EXPECT_TRUE(value.is_null()) << text;
  }
}

// Deeper than dispose recurses: the rest is left to the destructor, without recursion.
TEST(Dispose, VeryDeepValues) {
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
    dispose(root);
    EXPECT_TRUE(root.is_null());
  }
}

}  // namespace
}  // namespace lumira::json
