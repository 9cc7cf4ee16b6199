// The flat form's cursor: skipping a value and building one as a document.
#include "json/flat.h"

#include <string>
#include <tuple>
#include <utility>

namespace lumira::json {

// Consumes the tokens of one whole value by counting values still owed instead of recursing: for
// an array of two whose first item is an object of one member, the count goes 1, 2 after the
// array, 3 after the object, then down through key, value and last item, five tokens in all.
void FlatReader::skip() {
  // Containers still to finish, as counts of values left in each (a member counts its key too).
  std::size_t pending = 1;
  while (pending > 0) {
    const FlatToken& token = next();
    --pending;
    switch (token.kind) {
      case FlatKind::Array:
        pending += token.size;
        break;
      case FlatKind::Object:
      case FlatKind::Mapping:
        // A member is two tokens, its key then its value.
        pending += 2 * token.size;
        break;
      default:
        break;
    }
  }
}

Value FlatReader::build() {
  Value value;
  build_into(value);
  return value;
}

// Reads tokens in the same order skip does, recursing once per nesting level of the input.
void FlatReader::build_into(Value& slot) {
  const FlatToken& token = next();
  switch (token.kind) {
    case FlatKind::Array: {
      slot = Value::value_t::array;
      auto& elements = slot.get_ref<Value::array_t&>();
      const std::size_t size = token.size;
      elements.reserve(size);
      // Each item is built in place in the reserved vector, so no value is copied.
      for (std::size_t i = 0; i < size; ++i) build_into(elements.emplace_back());
      return;
    }
    case FlatKind::Object:
    case FlatKind::Mapping: {
      slot = Value::value_t::object;
      auto& members = slot.get_ref<Value::object_t&>();
      const std::size_t size = token.size;
      // An Object's keys are known distinct and are appended without lookup; a Mapping may repeat
      // keys and goes through the object's lookup.
      const bool distinct = token.kind == FlatKind::Object;
      members.reserve(size);
      for (std::size_t i = 0; i < size; ++i) {
        const FlatToken& key = next();
        if (distinct) {
          build_into(members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key.data, key.size),
                                          std::forward_as_tuple())
                         .second);
        } else {
          // A repeated key keeps its first place and takes the last value.
          Value& member = slot[std::string(key.data, key.size)];
          // The earlier value of a repeated key is dropped before the new one is built.
          member = nullptr;
          build_into(member);
        }
      }
      return;
    }
    case FlatKind::Text:
      slot = Value::value_t::string;
      slot.get_ref<std::string&>().assign(token.data, token.size);
      return;
    default:
      slot = found_value(token);
      return;
  }
}

// Converts one token alone: a container token yields an empty array or object and its items stay
// unread.
Value found_value(const FlatToken& token) {
  switch (token.kind) {
    case FlatKind::Null:
      return Value(nullptr);
    case FlatKind::Bool:
      return Value(token.flag);
    case FlatKind::Int:
      return Value(token.integer);
    case FlatKind::Unsigned:
      return Value(token.unsigned_integer);
    case FlatKind::Float:
      return Value(token.number);
    case FlatKind::Text:
      return Value(std::string(token.data, token.size));
    case FlatKind::Array:
      return Value::array();
    case FlatKind::Object:
    case FlatKind::Mapping:
      return Value::object();
  }
  return Value(nullptr);
}

}  // namespace lumira::json
