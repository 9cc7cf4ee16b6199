#include "json/dispose.h"

#include <cstddef>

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

}  // namespace

void dispose(Value& value) noexcept {
  empty(value, 0);
  value = nullptr;
}

}  // namespace lumira::json
