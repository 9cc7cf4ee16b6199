// The one error type of the Liquid engine, and the internal exception that carries it.
//
// An Error has a kind (from the LUMIRA_LIQUID_ERROR_KINDS table, which gives the enumerator and its
// short description), a detail, the template name and the line (0 when the failure has no place in
// the template): the shape and the display text that both engines share (errors/engine_error.h).
// Inside the engine failures are thrown as detail::Failure and caught at the public entry points
// (liquid.h), which return them as values: no exception leaves the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "errors/engine_error.h"

namespace lumira::liquid {

// X(enumerator, description): the kinds of failure, their names and their texts in one list.
#define LUMIRA_LIQUID_ERROR_KINDS(X)     \
  X(Syntax, "syntax error")              \
  X(UnknownFilter, "unknown filter")     \
  X(UnsupportedTag, "unsupported tag")   \
  X(InvalidArgument, "invalid argument") \
  X(DivisionByZero, "division by zero")  \
  X(IntegerOverflow, "integer overflow") \
  X(LimitExceeded, "limit exceeded")     \
  X(InvalidValue, "invalid value")       \
  X(Internal, "internal error")

LUMIRA_ENGINE_ERROR_TYPES(LUMIRA_LIQUID_ERROR_KINDS);

}  // namespace lumira::liquid

namespace lumira::liquid::detail {

// Returns `line` (a line number as the engine counts it) as Error::line, saturated at the largest
// line the error can hold.
constexpr std::uint32_t error_line(std::size_t line) {
  return line < std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(line)
                                                          : std::numeric_limits<std::uint32_t>::max();
}

// The exception used inside the engine; the public functions (liquid.h) turn it into an Error.
using Failure = EngineFailure<ErrorKind>;

// Throws a Failure of `kind`. A zero `line` is filled in by the node being rendered.
[[noreturn]] void fail(ErrorKind kind, std::string detail, std::size_t line = 0);

// Throws the syntax error "unexpected FOUND, expected EXPECTED" (with ". Valid syntax: VALID" when
// `valid` is given): the one form of every parse error about an unexpected piece of markup.
[[noreturn]] void unexpected(std::string_view found, std::string_view expected, std::size_t line,
                             std::string_view valid = {});

}  // namespace lumira::liquid::detail
