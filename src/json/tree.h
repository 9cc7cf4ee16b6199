// Copying and freeing whole values without deep recursion.
//
// json::Value's copy constructor recurses once per level of nesting, so copying a value built by
// hand (readers cap nesting; a C++ caller's value has no cap) can overflow the stack. copy() walks
// with an explicit stack instead.
//
// Its destructor never recurses, but it moves the children of every container it frees onto a
// heap-allocated stack first. For the large trees a render builds and drops (one object per
// message, each with its own arrays and strings) that stack is one more large allocation per tree,
// and the nodes are freed in an order unrelated to the one they were made in. dispose() frees the
// same tree depth first, children before their container, so every container is already empty
// when its own destructor runs.
#pragma once

#include "json/value.h"

namespace lumira::json {

// An equal copy of `value` (keys in the same order), at any depth.
Value copy(const Value& value);

// Frees everything `value` holds and leaves it null. Recursion is bounded: below a fixed depth
// the remaining subtrees are left to the destructor.
void dispose(Value& value) noexcept;

}  // namespace lumira::json
