// The teardown of JSON values: values of any depth (a C++ caller's request has no nesting cap) are
// freed without recursion.
#include "json/value.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace lumira::json
