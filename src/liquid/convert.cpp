// JSON document -> engine values, recursively, with the path kept for the error text.
#include "liquid/convert.h"

#include <algorithm>
#include <limits>

#include "liquid/error.h"
#include "liquid/limits.h"

namespace lumira::liquid {
namespace {

// The path of the value being converted, built only when a failure needs it.
struct PathStep {
  // Each step lives on the stack of the call that converts its parent container, so the chain is
  // valid only while the recursion below it runs.
  const PathStep* parent;
  const std::string* key;  // an object member, or
  std::size_t index;       // an array element when key is null
};

// Builds the text from the root down: steps messages, [2] and n give messages, then messages[2],
// then messages[2].n. A leading member gets no dot.
std::string path_text(const PathStep* step) {
  if (step == nullptr) return {};
  std::string text = path_text(step->parent);
  if (step->key != nullptr) {
    if (!text.empty()) text += '.';
    text += *step->key;
  } else {
    text += '[' + std::to_string(step->index) + ']';
  }
  return text;
}

std::string place(const PathStep* step) {
  return step == nullptr ? std::string("the top level") : path_text(step);
}

Value convert_at(const json::Value& json, const PathStep* path, int depth, TracedStrings* traced) {
  using Type = json::Value::value_t;
  switch (json.type()) {
    // A discarded value converts like null, to nil.
    case Type::null:
    case Type::discarded:
      return Value();
    case Type::boolean:
      return Value::boolean(json.get<bool>());
    case Type::number_integer:
      return Value::integer(json.get<std::int64_t>());
    case Type::number_unsigned: {
      const auto number = json.get<std::uint64_t>();
      // Unsigned values up to the largest int64 convert. Anything larger fails with its path
      // rather than wrapping to a negative integer.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        detail::fail(ErrorKind::InvalidValue, "integer " + std::to_string(number) + " at " + place(path) +
                                          " is above 9223372036854775807, the largest Liquid integer");
      }
      return Value::integer(static_cast<std::int64_t>(number));
    }
    case Type::number_float:
      return Value::number(json.get<double>());
    case Type::string: {
      const std::string& text = json.get_ref<const std::string&>();
      Value value = Value::string(text);
      // Strings are matched by the address of the document's string, so only those exact JSON
      // values are traced, not equal text elsewhere.
      if (traced != nullptr && std::binary_search(traced->json.begin(), traced->json.end(), &text)) {
        traced->values.push_back(&value.as_string());
      }
      return value;
    }
    case Type::binary: {
      Array bytes;
      // Binary data becomes an array of its bytes, as integers from 0 to 255.
      for (std::uint8_t byte : json.get_binary()) bytes.push_back(Value::integer(byte));
      return Value::array(std::move(bytes));
    }
    case Type::array:
    case Type::object:
      break;
  }
  // Only containers are counted: a scalar never fails here. A container fails once it sits at
  // depth kMaxValueDepth, with the top level at depth 0.
  if (depth >= kMaxValueDepth) {
    detail::fail(ErrorKind::InvalidValue, "the value at " + place(path) + " is nested deeper than " +
                                      std::to_string(kMaxValueDepth) + " levels");
  }
  if (json.is_array()) {
    Array items;
    items.reserve(json.size());
    std::size_t index = 0;
    for (const auto& item : json) {
      const PathStep step{path, nullptr, index++};
      items.push_back(convert_at(item, &step, depth + 1, traced));
    }
    return Value::array(std::move(items));
  }
  Object object;
  object.reserve(json.size());
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string& key = it.key();
    const PathStep step{path, &key, 0};
    // Members go in by the document's iteration order; the step's index is unused because its key
    // is set.
    object.set(key, convert_at(it.value(), &step, depth + 1, traced));
  }
  return Value::object(std::move(object));
}

}  // namespace

Value convert_json(const json::Value& json, TracedStrings* traced) { return convert_at(json, nullptr, 0, traced); }

}  // namespace lumira::liquid
