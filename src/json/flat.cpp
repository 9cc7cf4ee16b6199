// The flat form's cursor: skipping a value and building one as a document.
#include "json/flat.h"

#include <string>
#include <utility>

namespace lumira::json {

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
        pending += 2 * token.size;
        break;
      default:
        break;
    }
  }
}

Value FlatReader::build() {
  const FlatToken& token = next();
  switch (token.kind) {
    case FlatKind::Array: {
      Value array = Value::array();
      auto& elements = array.get_ref<Value::array_t&>();
      const std::size_t size = token.size;
      elements.reserve(size);
      for (std::size_t i = 0; i < size; ++i) elements.push_back(build());
      return array;
    }
    case FlatKind::Object:
    case FlatKind::Mapping: {
      Value object = Value::object();
      auto& members = object.get_ref<Value::object_t&>();
      const std::size_t size = token.size;
      const bool distinct = token.kind == FlatKind::Object;
      members.reserve(size);
      for (std::size_t i = 0; i < size; ++i) {
        const FlatToken& key = next();
        std::string name(key.data, key.size);
        if (distinct) {
          members.emplace_back(std::move(name), build());
        } else {
          object[std::move(name)] = build();
        }
      }
      return object;
    }
    default:
      return found_value(token);
  }
}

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
