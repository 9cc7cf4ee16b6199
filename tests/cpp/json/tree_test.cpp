// copy() and the read-back checks: whole values at any depth.
#include <gtest/gtest.h>

#include <limits>

#include "json/parse.h"
#include "json/tree.h"
#include "json/writer.h"

namespace lumira::json {
namespace {

// The texts cover each scalar kind, the largest unsigned 64-bit integer, empty containers and a
// nested mix whose object keys are out of sorted order. The second check compares written text, so
// the copy must also keep member order, not just compare equal.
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
  // Each even depth pushes an object and steps into a new array under its "k"; each odd depth
  // pushes an array and steps into it. So tip always ends on an array, ready for the next
  // push_back.
  for (int depth = 0; depth < 200000; ++depth) {
    tip->push_back(depth % 2 ? Value::array() : Value::object());
    tip = &tip->back();
    if (tip->is_object()) {
      (*tip)["k"] = Value::array();
      tip = &(*tip)["k"];
    }
  }
  // A string at the innermost array gives the chain a distinct leaf, so a copy that lost or cut
  // levels would write different text.
  tip->push_back("end");
  EXPECT_TRUE(reads_back_equal(root));
  Value copied = copy(root);
  EXPECT_EQ(write_compact(copied), write_compact(root));
}

// reads_back_equal says, without copying, whether read_back_copy gives an equal value.
TEST(ReadBack, EqualWithoutACopy) {
  // The two members named "k" are added straight to the member list with emplace_back, not through
  // operator[], so both entries stay.
  Value repeated = Value::object();
  repeated.get_ref<Value::object_t&>().emplace_back("k", 1);
  repeated.get_ref<Value::object_t&>().emplace_back("k", 1);
  Value wide = Value::object();
  for (int k = 0; k < 17; ++k) wide["k" + std::to_string(k)] = k;
  const struct {
    const char* name;
    Value value;
    bool equal;
  } cases[] = {
      {"nested values", parse(R"([{"b": [1, -2, 2.5, "é"], "a": null}, true, 18446744073709551615])").value(), true},
      {"signed integers", Value::array({std::int64_t{5}, std::int64_t{-5}}), true},
      {"small object", Value::object({{"a", 1}, {"b", 2}}), true},
      {"seventeen members", wide, false},
      {"repeated key", Value::array({1, repeated}), false},
      {"text not UTF-8", Value::array({"ok", "\xC3"}), false},
      {"key not UTF-8", Value::object({{"\xFF", 1}}), false},
      {"non-finite float", Value::array({1.0, std::numeric_limits<double>::infinity()}), false},
      {"binary", Value::array({Value::binary({1})}), false},
  };
  // For each row, reads_back_equal must agree with whether read_back_copy returns a value equal to
  // the input; an empty optional counts as not equal.
  for (const auto& c : cases) {
    EXPECT_EQ(reads_back_equal(c.value), c.equal) << c.name;
    const std::optional<Value> copied = read_back_copy(c.value);
    EXPECT_EQ(copied && *copied == c.value, c.equal) << c.name;
  }
}

}  // namespace
}  // namespace lumira::json
