/*
 * Builds copies of JSON values and tears them down with explicit stacks instead of recursion.
 * copy() and read_back_copy() both run the header's rebuild walk with start_copy: read_back_copy()
 * swaps in its own leaf rule and clears a shared `exact` flag whenever the written text would be
 * needed. reads_back_equal() applies the same tests as read_back_copy() on a pointer stack,
 * without building anything. clear() empties containers from their deepest non-empty children up,
 * then nulls the root.
 */
#include "json/tree.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "memory/inline_stack.h"
#include "text/utf8.h"

namespace lumira::json {
namespace {

// A copy of a leaf, or an empty container reserved to size (see rebuild).
bool start_copy(const Value& source, Value& target) {
  if (source.is_array()) {
    target = Value::array();
    target.get_ref<Value::array_t&>().reserve(source.size());
    // Returning true only when there are children means rebuild pushes no entry for an empty
    // container.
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

// rebuild needs a per-container state type; these walks keep none.
struct NoState {};

}  // namespace

Value copy(const Value& value) {
  // Appends each member in source order without a lookup, so a repeated key stays a separate
  // entry, as in the source.
  return rebuild<NoState>(value, start_copy, [](NoState&, Value& object, const std::string& key) -> Value& {
    return object.get_ref<Value::object_t&>().emplace_back(key, Value()).second;
  });
}

void clear(Value& value) {
  // Each entry: a container whose children are being emptied, and the next child to look at.
  struct Open {
    Value* value;
    std::size_t next;
  };
  memory::InlineStack<Open, 32> open;
  const auto is_full = [](const Value& v) { return (v.is_array() || v.is_object()) && !v.empty(); };
  if (is_full(value)) {
    Open& root = open.push();
    root.value = &value;
    root.next = 0;
  }
  while (!open.empty()) {
    Open& top = open.back();
    Value& container = *top.value;
    Value* below = nullptr;
    // The scan resumes at top.next, so a container re-entered after its child was emptied does not
    // look at earlier children again; it stops at the first non-empty child and empties that one
    // first.
    while (top.next < container.size()) {
      Value& child = container.is_array()
                         ? container.get_ref<Value::array_t&>()[top.next]
                         : (container.get_ref<Value::object_t&>().begin() + static_cast<std::ptrdiff_t>(top.next))->second;
      ++top.next;
      if (is_full(child)) {
        below = &child;
        break;
      }
    }
    if (below != nullptr) {
      Open& entry = open.push();
      entry.value = below;
      entry.next = 0;
      continue;
    }
    // Every child is a scalar or an empty container now.
    if (container.is_array()) {
      container.get_ref<Value::array_t&>().clear();
    } else {
      container.get_ref<Value::object_t&>().clear();
    }
    open.pop();
  }
  // By now only an empty container or a scalar is left, so this assignment frees nothing nested.
  value = nullptr;
}

// Objects up to this size are checked for repeated keys by a scan; larger ones take the text.
constexpr std::size_t kScannedMembers = 16;

std::optional<Value> read_back_copy(const Value& value) {
  bool exact = true;
  const auto start = [&exact](const Value& source, Value& target) {
    switch (source.type()) {
      case Value::value_t::array:
      case Value::value_t::object:
        // An object over kScannedMembers still gets copied, but the result is then reported as
        // nullopt.
        if (source.is_object() && source.size() > kScannedMembers) exact = false;
        return start_copy(source, target);
      case Value::value_t::number_integer: {
        const auto number = source.get<std::int64_t>();
        // Parsing gives unsigned for non-negative integers: 5 becomes uint64 5, while -5 stays
        // int64.
        if (number >= 0) {
          target = static_cast<std::uint64_t>(number);
        } else {
          target = number;
        }
        return false;
      }
      case Value::value_t::number_float:
        // The writer writes a non-finite float as null, so the copy holds null.
        if (!std::isfinite(source.get<double>())) {
          target = nullptr;
        } else {
          target = source;
        }
        return false;
      case Value::value_t::string: {
        const auto& text = source.get_ref<const std::string&>();
        if (text::utf8::valid_prefix(text) != text.size()) exact = false;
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
    if (text::utf8::valid_prefix(key) != key.size()) exact = false;
    // Each new key is compared with every member already placed in this object.
    for (const auto& member : members) {
      if (member.first == key) exact = false;
    }
    return members.emplace_back(key, Value()).second;
  });
  if (!exact) return std::nullopt;
  return copied;
}

bool reads_back_equal(const Value& value) {
  // The visiting order does not matter, since only a yes or no is computed; any failing node ends
  // the walk early.
  memory::InlineStack<const Value*, 32> pending;  // a document's usual few members allocate nothing
  pending.push() = &value;
  while (!pending.empty()) {
    const Value& item = *pending.back();
    pending.pop();
    switch (item.type()) {
      case Value::value_t::array:
        for (const Value& element : item.get_ref<const Value::array_t&>()) pending.push() = &element;
        break;
      case Value::value_t::object: {
        const auto& members = item.get_ref<const Value::object_t&>();
        // These early returns mirror the cases where read_back_copy returns nullopt.
        if (members.size() > kScannedMembers) return false;
        for (auto member = members.begin(); member != members.end(); ++member) {
          if (text::utf8::valid_prefix(member->first) != member->first.size()) return false;
          // For keys a, b, a, the third member matches the first here and the result is false.
          for (auto earlier = members.begin(); earlier != member; ++earlier) {
            if (earlier->first == member->first) return false;
          }
          pending.push() = &member->second;
        }
        break;
      }
      case Value::value_t::number_float:
        // A non-finite float reads back as null, which never equals the float.
        if (!std::isfinite(item.get<double>())) return false;
        break;
      case Value::value_t::string: {
        const auto& text = item.get_ref<const std::string&>();
        if (text::utf8::valid_prefix(text) != text.size()) return false;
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

}  // namespace lumira::json
