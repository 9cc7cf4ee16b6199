// The engine's limits: what a template may cost before it fails with ErrorKind::LimitExceeded
// instead of exhausting the stack, the memory or the caller's patience.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumira::liquid {

// Nesting of blocks ({% if %} inside {% for %} ...) and of bracketed or parenthesised expressions
// at parse time. The parser and the renderer recurse along this nesting, so it bounds their stack
// use. Ruby's Liquid stops at the same depth.
inline constexpr int kMaxNestingDepth = 100;

// Nesting of arrays and objects in the variables. Printing, comparing and flattening values recurse
// along it.
inline constexpr int kMaxValueDepth = 1000;

// The operation budget of one render: every node rendered, loop iteration, filter call and
// element a filter touches costs one, and every 64 bytes a filter writes cost one more. A short
// template with nested loops over large ranges stops within about a second.
inline constexpr std::uint64_t kMaxOperations = 20'000'000;

// The largest text the engine builds: the output, a captured block, a string made by a filter.
inline constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

// The largest array a filter makes (split, concat, a range turned into an array ...).
inline constexpr std::size_t kMaxArrayLength = std::size_t{1} << 20;

}  // namespace lumira::liquid
