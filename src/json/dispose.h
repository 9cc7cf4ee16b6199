// Freeing large values quickly.
//
// A json::Value's destructor never recurses: it moves the children of every array and object it
// frees onto a heap-allocated stack first. For the large trees a render builds and drops (one
// object per message, each with its own arrays and strings) that stack is one more large
// allocation per tree, and the nodes are freed in an order unrelated to the one they were made
// in. dispose() frees the same tree depth first, children before their container, so every
// container is already empty when its own destructor runs.
#pragma once

#include "json/value.h"

namespace lumira::json {

// Frees everything `value` holds and leaves it null. Recursion is bounded: below a fixed depth
// the remaining subtrees are left to the destructor.
void dispose(Value& value) noexcept;

}  // namespace lumira::json
