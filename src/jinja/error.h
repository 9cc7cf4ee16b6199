// The one error type of the Jinja engine: a kind, a detail, the template name and the line.
//
// The kinds, their names and their short lower-case descriptions come from one table
// (LUMIRA_JINJA_ERROR_KINDS). The error has the shape and the display text that both engines share
// (errors/engine_error.h): "kind: detail (in name:line)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/engine_error.h"

namespace lumira::jinja {

#define LUMIRA_JINJA_ERROR_KINDS(X)         \
  X(Syntax, "syntax error")                 \
  X(TemplateNotFound, "template not found") \
  X(UnknownFilter, "unknown filter")        \
  X(UnknownTest, "unknown test")            \
  X(UndefinedValue, "undefined value")      \
  X(InvalidOperation, "invalid operation")  \
  X(TooManyArguments, "too many arguments") \
  X(MissingArgument, "missing argument")    \
  X(CannotUnpack, "cannot unpack")          \
  X(LimitExceeded, "limit exceeded")

LUMIRA_ENGINE_ERROR_TYPES(LUMIRA_JINJA_ERROR_KINDS);

}  // namespace lumira::jinja

namespace lumira::jinja::detail {

// The place of a failure (template name and line) is filled in by the renderer or parser at the
// node that failed, when the thrower did not know it.
using Failure = EngineFailure<ErrorKind>;

[[noreturn]] void fail(ErrorKind kind, std::string detail, std::uint32_t line = 0);

// What the public functions return when memory runs out: "limit exceeded: out of memory".
Error out_of_memory();

}  // namespace lumira::jinja::detail
