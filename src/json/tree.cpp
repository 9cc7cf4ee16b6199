#include "json/tree.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "json/utf8.h"

namespace lumira::json {
namespace {

// Deep enough for every value a render makes from read input; deeper subtrees (a value built by
// hand) are freed by the destructor, which needs no recursion.
constexpr std::size_t kMaxDisposeDepth = 160;

// glibc's malloc keeps small freed blocks unmerged until a large request (1 KiB and up) merges them
// all at once. Freeing a large tree and then asking for a large block (the next request's message
// list, a prompt) merges hundreds of thousands of blocks that have long left the caches. So the
// tree is freed in slices, and each slice is merged while its blocks are still cached: by one
// large allocation made and freed. With other allocators that is just a malloc and a free.
constexpr std::size_t kSliceItems = 4096;
constexpr std::size_t kMergeRequest = 1040;

struct Disposal {
  std::size_t freed = 0;  // items freed since the last merge

  void count(std::size_t items) noexcept {
    freed += items;
    if (freed < kSliceItems) return;
    freed = 0;
    // Volatile: a compiler may drop a malloc whose block is only freed.
    void* volatile block = std::malloc(kMergeRequest);
    std::free(block);
  }
};

void empty(Value& value, std::size_t depth, Disposal& disposal) noexcept {
  if (value.is_array()) {
    auto& items = value.get_ref<Value::array_t&>();
    if (depth < kMaxDisposeDepth) {
      for (auto& item : items) {
        if (item.is_structured()) empty(item, depth + 1, disposal);
      }
    }
    disposal.count(items.size());
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Value::object_t&>();
    if (depth < kMaxDisposeDepth) {
      for (auto& member : members) {
        if (member.second.is_structured()) empty(member.second, depth + 1, disposal);
      }
    }
    disposal.count(members.size());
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

// Objects up to this size are checked for repeated keys by a scan; larger ones take the text.
constexpr std::size_t kScannedMembers = 16;

std::optional<Value> read_back_copy(const Value& value) {
  bool exact = true;
  const auto start = [&exact](const Value& source, Value& target) {
    switch (source.type()) {
      case Value::value_t::array:
      case Value::value_t::object:
        if (source.is_object() && source.size() > kScannedMembers) exact = false;
        return start_copy(source, target);
      case Value::value_t::number_integer: {
        const auto number = source.get<std::int64_t>();
        if (number >= 0) {
          target = static_cast<std::uint64_t>(number);
        } else {
          target = number;
        }
        return false;
      }
      case Value::value_t::number_float:
        if (!std::isfinite(source.get<double>())) {
          target = nullptr;
        } else {
          target = source;
        }
        return false;
      case Value::value_t::string: {
        const auto& text = source.get_ref<const std::string&>();
        if (utf8::valid_prefix(text) != text.size()) exact = false;
        target = source;
        return false;
      }
      case Value::value_t::binary:
      case Value::value_t::discarded:
        target = nullptr;
        return false;
      default:
        target = source;
        return false;
    }
  };
  Value copied = rebuild<NoState>(value, start, [&exact](NoState&, Value& object, const std::string& key) -> Value& {
    auto& members = object.get_ref<Value::object_t&>();
    if (utf8::valid_prefix(key) != key.size()) exact = false;
    for (const auto& member : members) {
      if (member.first == key) exact = false;
    }
    return members.emplace_back(key, Value()).second;
  });
  if (!exact) return std::nullopt;
  return copied;
}

bool reads_back_equal(const Value& value) {
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value& item = *pending.back();
    pending.pop_back();
    switch (item.type()) {
      case Value::value_t::array:
        for (const Value& element : item.get_ref<const Value::array_t&>()) pending.push_back(&element);
        break;
      case Value::value_t::object: {
        const auto& members = item.get_ref<const Value::object_t&>();
        if (members.size() > kScannedMembers) return false;
        for (auto member = members.begin(); member != members.end(); ++member) {
          if (utf8::valid_prefix(member->first) != member->first.size()) return false;
          for (auto earlier = members.begin(); earlier != member; ++earlier) {
            if (earlier->first == member->first) return false;
          }
          pending.push_back(&member->second);
        }
        break;
      }
      case Value::value_t::number_float:
        if (!std::isfinite(item.get<double>())) return false;
        break;
      case Value::value_t::string: {
        const auto& text = item.get_ref<const std::string&>();
        if (utf8::valid_prefix(text) != text.size()) return false;
        break;
      }
      case Value::value_t::binary:
      case Value::value_t::discarded:
        return false;
      default:
        break;
    }
  }
  return true;
}

void dispose(Value& value) noexcept {
  Disposal disposal;
  empty(value, 0, disposal);
  value = nullptr;
}

}  // namespace lumira::json
