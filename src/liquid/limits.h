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
// element a filter touches or compares costs one, and every kBytesPerOperation bytes of text
// written (output, filter results), read by a filter or compared cost one more. A short template
// with nested loops over large ranges stops within about a second.
inline constexpr std::uint64_t kMaxOperations = 20'000'000;

// The price of text in operations. Since every text the render keeps is paid for, the budget also
// bounds the memory a render can fill: 80 MB at the default budget. A filter that reads its input
// a byte at a time takes up to some 25 ns a byte, which keeps a render within a second or so.
inline constexpr std::size_t kBytesPerOperation = 4;

// The largest text the engine builds: the output, a captured block, a string made by a filter.
inline constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

// The largest array a filter makes (split, concat, a range turned into an array ...).
inline constexpr std::size_t kMaxArrayLength = std::size_t{1} << 20;

// The price of an element of an array a filter makes, in operations: its 24 bytes. A new string
// in it costs its text besides (kNewStringBytes more than its characters).
inline constexpr std::uint64_t kElementOperations = 24 / kBytesPerOperation;
inline constexpr std::size_t kNewStringBytes = 64;
// The price of a register that lives until the render ends (a cycle group's position), in bytes
// of text: a node of an ordered map besides its name, and the time of searching it.
inline constexpr std::size_t kRegisterBytes = 512;

}  // namespace lumira::liquid
