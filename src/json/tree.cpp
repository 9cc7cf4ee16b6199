#include "json/tree.h"

#include <cstddef>
#include <string>

namespace lumira::json {
namespace {

// Deep enough for every value a render makes from read input; deeper subtrees (a value built by
// hand) are freed by the destructor, which needs no recursion.
constexpr std::size_t kMaxDisposeDepth = 160;

void empty(Value& value, std::size_t depth) noexcept {
  if (value.is_array()) {
    auto& items = value.get_ref<Value::array_t&>();
    if (depth < kMaxDisposeDepth) {
      for (auto& item : items) {
        if (item.is_structured()) empty(item, depth + 1);
      }
    }
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Value::object_t&>();
    if (depth < kMaxDisposeDepth) {
      for (auto& member : members) {
        if (member.second.is_structured()) empty(member.second, depth + 1);
      }
    }
    members.clear();
  }
}

// A copy of a leaf, or an empty container reserved to size (see rebuild).
bool start_copy(const Value& source, Value& target) {
  if (source.is_array()) {
    target = Value::array();
    target.get_ref<Value::array_t&>().reserve(source.size());
    return !source.empty();
  }
  if (source.is_object()) {
    target = Value::object();
    target.get_ref<Value::object_t&>().reserve(source.size());
    return !source.empty();
  }
  target = source;
  return false;
}

struct NoState {};

}  // namespace

Value copy(const Value& value) {
  return rebuild<NoState>(value, start_copy, [](NoState&, Value& object, const std::string& key) -> Value& {
    return object.get_ref<Value::object_t&>().emplace_back(key, Value()).second;
  });
}

void dispose(Value& value) noexcept {
  empty(value, 0);
  value = nullptr;
}

}  // namespace lumira::json
