// The teardown of a JSON value (see json/value.h): containers are freed children first, walking
// down with a stack of the containers open (json/inline_stack.h), and no node moves. Scalars and
// empty containers are left to the container's own destruction, which finds nothing below them.
// Any depth is torn down without recursion.
#include "json/value.h"

#include <cstddef>
#include <memory>

#include "json/inline_stack.h"

namespace {

using lumira::json::Value;
using nlohmann::detail::value_t;

// A container whose children are being torn down: the value that holds it (null for the value
// being destroyed) and the next child to look at.
struct Open {
  Value* value;
  std::size_t next;
};

}  // namespace

template <>
void lumira::json::Value::json_value::destroy(value_t t) {
  using ObjectAllocator = lumira::memory::Allocator<object_t>;
  using ArrayAllocator = lumira::memory::Allocator<array_t>;
  if ((t == value_t::object && !object->empty()) || (t == value_t::array && !array->empty())) {
    lumira::json::InlineStack<Open, 32> open;
    auto push = [&](Value* value) {
      Open& entry = open.push();
      entry.value = value;
      entry.next = 0;
    };
    push(nullptr);
    while (!open.empty()) {
      Open& top = open.back();
      const value_t type = top.value != nullptr ? top.value->m_type : t;
      const json_value& holder = top.value != nullptr ? top.value->m_value : *this;
      const bool is_object = type == value_t::object;
      const std::size_t size = is_object ? holder.object->size() : holder.array->size();
      Value* below = nullptr;
      while (top.next < size) {
        Value& child = is_object ? (holder.object->begin() + static_cast<std::ptrdiff_t>(top.next))->second
                                 : (*holder.array)[top.next];
        ++top.next;
        if ((child.m_type == value_t::object && !child.m_value.object->empty()) ||
            (child.m_type == value_t::array && !child.m_value.array->empty())) {
          below = &child;
          break;
        }
      }
      if (below != nullptr) {
        push(below);
        continue;
      }
      // Every child left is a scalar or an empty container: free this container with them.
      if (top.value != nullptr) {
        Value& done = *top.value;
        if (is_object) {
          ObjectAllocator alloc;
          std::allocator_traits<ObjectAllocator>::destroy(alloc, done.m_value.object);
          std::allocator_traits<ObjectAllocator>::deallocate(alloc, done.m_value.object, 1);
        } else {
          ArrayAllocator alloc;
          std::allocator_traits<ArrayAllocator>::destroy(alloc, done.m_value.array);
          std::allocator_traits<ArrayAllocator>::deallocate(alloc, done.m_value.array, 1);
        }
        done.m_type = value_t::null;
        done.m_value.object = nullptr;
      }
      open.pop();
    }
  }
  switch (t) {
    case value_t::object: {
      ObjectAllocator alloc;
      std::allocator_traits<ObjectAllocator>::destroy(alloc, object);
      std::allocator_traits<ObjectAllocator>::deallocate(alloc, object, 1);
      break;
    }
    case value_t::array: {
      ArrayAllocator alloc;
      std::allocator_traits<ArrayAllocator>::destroy(alloc, array);
      std::allocator_traits<ArrayAllocator>::deallocate(alloc, array, 1);
      break;
    }
    case value_t::string: {
      lumira::memory::Allocator<string_t> alloc;
      std::allocator_traits<lumira::memory::Allocator<string_t>>::destroy(alloc, string);
      std::allocator_traits<lumira::memory::Allocator<string_t>>::deallocate(alloc, string, 1);
      break;
    }
    case value_t::binary: {
      lumira::memory::Allocator<binary_t> alloc;
      std::allocator_traits<lumira::memory::Allocator<binary_t>>::destroy(alloc, binary);
      std::allocator_traits<lumira::memory::Allocator<binary_t>>::deallocate(alloc, binary, 1);
      break;
    }
    default:
      break;
  }
}
