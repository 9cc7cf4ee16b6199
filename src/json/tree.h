// Copying whole values without deep recursion, and checking what a value reads back as.
//
// json::Value's copy constructor recurses once per level of nesting, so copying a value built by
// hand (readers cap nesting; a C++ caller's value has no cap) can overflow the stack. copy() walks
// with an explicit stack instead. (Its destructor never recurses.)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace lumira::json {

// An equal copy of `value` (keys in the same order), at any depth.
Value copy(const Value& value);

// Frees what `value` holds, leaving it null: containers are emptied from their leaves up, so that
// the document model's own teardown, which stages every node of a tree on a stack of its own
// first, only ever meets scalars and empty containers.
void clear(Value& value);

// The walk behind copy(), for copies that change values on the way. `start(source, target)` makes
// `target` the copy of a leaf `source` and returns false, or makes it an empty container of the
// same kind, reserved to the source's size, and returns true; the walk then fills it.
// `member_slot(state, object, source_key)` returns the member of the new `object` that receives
// the value of the source member `source_key`; `state` is a State made for each new object and
// array and kept while it fills. The reserve keeps every slot in place while its value is built.
template <class State, class Start, class MemberSlot>
Value rebuild(const Value& source, Start&& start, MemberSlot&& member_slot) {
  struct OpenContainer {
    const Value* source;
    Value* target;
    std::size_t next;
    State state;
  };
  Value result;
  if (!start(source, result)) return result;
  std::vector<OpenContainer> open;
  open.push_back({&source, &result, 0, State{}});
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
      child_source = &top.source->template get_ref<const Value::array_t&>()[i];
      child_target = &top.target->template get_ref<Value::array_t&>().emplace_back();
    } else {
      const auto& members = top.source->template get_ref<const Value::object_t&>();
      const auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(i));
      child_source = &member.second;
      child_target = &member_slot(top.state, *top.target, member.first);
    }
    if (start(*child_source, *child_target)) open.push_back({child_source, child_target, 0, State{}});
  }
  return result;
}

// The value that parsing the written text of `value` (write_compact or write_spaced, then parse)
// gives, made without the text: non-negative integers become unsigned, non-finite floats and the
// binary and discarded states null. Nullopt when the text would be needed to tell (a string or key
// that is not valid UTF-8, an object with a repeated key or more than 16 members); such values
// take the text itself. Unlike parse, there is no depth limit.
std::optional<Value> read_back_copy(const Value& value);

// Whether read_back_copy(value) gives a value equal to `value` (==, which compares integers by
// value whatever their signedness), found without copying. Walks any depth without recursion.
bool reads_back_equal(const Value& value);

}  // namespace lumira::json
