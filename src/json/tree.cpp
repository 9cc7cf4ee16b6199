#include "json/tree.h"

#include <cstddef>
#include <vector>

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

// Makes `target` a copy of `source` if that is a leaf, or an empty container of the same kind,
// reserved to size (so that pointers to its slots stay valid while it fills), if it has children.
// Returns true for the latter.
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

struct OpenContainer {
  const Value* source;
  Value* target;
  std::size_t next;
};

}  // namespace

Value copy(const Value& value) {
  Value result;
  if (!start_copy(value, result)) return result;
  std::vector<OpenContainer> open;
  open.push_back({&value, &result, 0});
  while (!open.empty()) {
    OpenContainer& top = open.back();
    if (top.next == top.source->size()) {
      open.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    const Value* child_source;
    Value* child_target;
    if (top.source->is_array()) {
      child_source = &top.source->get_ref<const Value::array_t&>()[i];
      auto& items = top.target->get_ref<Value::array_t&>();
      child_target = &items.emplace_back();
    } else {
      const auto& member = *(top.source->get_ref<const Value::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
      auto& members = top.target->get_ref<Value::object_t&>();
      child_source = &member.second;
      child_target = &members.emplace_back(member.first, Value()).second;
    }
    if (start_copy(*child_source, *child_target)) open.push_back({child_source, child_target, 0});
  }
  return result;
}

void dispose(Value& value) noexcept {
  empty(value, 0);
  value = nullptr;
}

}  // namespace lumira::json
