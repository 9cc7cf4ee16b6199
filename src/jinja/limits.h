// The bounds that keep a hostile or broken template from crashing the process or burning CPU.
//
// Each bound fails the compile or the render with a clear error instead. Chat templates stay far
// below all of them; the environment may lower them (the fuzz target does, to keep runs short).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumira::jinja {

// Nesting of blocks and of bracketed or unary sub-expressions while parsing. Each level costs a
// dozen stack frames of the recursive-descent parser.
inline constexpr std::uint32_t kMaxParseNesting = 100;
// Depth of one expression tree (a chain `a ~ b ~ c ...` is as deep as it is long). Bounds the
// recursion of the renderer over a single expression.
inline constexpr std::uint32_t kMaxExpressionDepth = 250;
// Macro calls active at once (recursion included): enough for a macro that walks JSON nested as
// deep as the JSON readers allow (127 levels).
inline constexpr std::uint32_t kMaxMacroDepth = 200;
// Nested evaluation steps active at once (expressions, statements, macro bodies): the renderer's
// stack bound, whatever combination of nesting and recursion leads there. At this depth a render
// uses under 1 MB of stack in an optimised build (about 5 MB with AddressSanitizer).
inline constexpr std::uint32_t kMaxRenderDepth = 2500;
// Nesting of lists and maps, checked when one is built, and of any value when it is printed,
// compared or converted (a value can contain itself through a namespace).
inline constexpr std::uint32_t kMaxValueDepth = 200;
// Length of a list made by range().
inline constexpr std::int64_t kMaxRangeLength = 100000;
// Items of any one list or map a template builds (64 MB of values).
inline constexpr std::size_t kMaxCollectionItems = std::size_t{1} << 21;

// The default bound on the rendered output and on any one text built while rendering.
inline constexpr std::size_t kDefaultMaxOutputBytes = std::size_t{64} << 20;

struct Limits {
  // Bytes of rendered output, and of any one string or captured block built while rendering.
  // Checked while a text grows, so that no text is built far past it first.
  std::size_t max_output_bytes = kDefaultMaxOutputBytes;
  // Evaluation steps of one render: a statement, an expression node (names and literals are
  // free), a loop iteration, an item compared (`in`, `==`, ordering of lists); building or
  // reading text (a search, a comparison) costs a step per 16 bytes, passing the entries of a map
  // in a lookup a step per 16, lists and maps a step per item, namespaces and macros 16 steps. So
  // the steps grow with the work whatever the sizes of the operands, and bound the memory a
  // render can take as well as its time. A chat template over 200 messages takes some 10 000
  // steps; at tens of millions of steps per second, the default stops a runaway render within a
  // fraction of a second.
  std::uint64_t max_operations = 5'000'000;
};

}  // namespace lumira::jinja
