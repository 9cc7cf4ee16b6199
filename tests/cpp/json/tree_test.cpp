// copy() and dispose(): whole values at any depth.
#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/tree.h"
#include "json/writer.h"

namespace lumira::json {
namespace {

TEST(Copy, EqualInValueAndKeyOrder) {
  for (const char* text : {"null", "true", "-3", "18446744073709551615", "2.5", "\"text\"", "[]", "{}",
                           R"([{"b": [1, "two", {"z": null, "a": 0}], "a": "d"}, [[[]]], {}])"}) {
    const Value source = parse(text).value();
    const Value copied = copy(source);
    EXPECT_EQ(copied, source) << text;
    EXPECT_EQ(write_compact(copied), write_compact(source)) << text;
  }
}

// A value nested far deeper than any reader allows: built by hand, copied and compared without
// recursion.
TEST(Copy, VeryDeepValues) {
  Value root = Value::array();
  Value* tip = &root;
  for (int depth = 0; depth < 200000; ++depth) {
    tip->push_back(depth % 2 ? Value::array() : Value::object());
    tip = &tip->back();
    if (tip->is_object()) {
      (*tip)["k"] = Value::array();
      tip = &(*tip)["k"];
    }
  }
  tip->push_back("end");
  Value copied = copy(root);
  EXPECT_EQ(write_compact(copied), write_compact(root));
  dispose(copied);
  dispose(root);
}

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
