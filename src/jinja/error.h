// The one error type of the Jinja engine: a kind, a detail, the template name and the line.
//
// The kinds, their names and their short lower-case descriptions come from one table
// (LUMIRA_JINJA_ERROR_KINDS). An error displays as "kind: detail (in name:line)", in the form that
// both engines share (errors/engine_error.h). Liquid's Error has the same members.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumira::jinja {

#define LUMIRA_JINJA_ERROR_KINDS(X)                  \
  X(Syntax, "syntax error")                          \
  X(TemplateNotFound, "template not found")          \
  X(UnknownFilter, "unknown filter")                 \
  X(UnknownTest, "unknown test")                     \
  X(UndefinedValue, "undefined value")               \
  X(InvalidOperation, "invalid operation")           \
  X(TooManyArguments, "too many arguments")          \
  X(MissingArgument, "missing argument")             \
  X(CannotUnpack, "cannot unpack")                   \
  X(LimitExceeded, "limit exceeded")

enum class ErrorKind : std::uint8_t {
#define LUMIRA_JINJA_KIND_ENUM(name, text) name,
  LUMIRA_JINJA_ERROR_KINDS(LUMIRA_JINJA_KIND_ENUM)
#undef LUMIRA_JINJA_KIND_ENUM
};

// Returns the short description of `kind`, e.g. "syntax error".
std::string_view describe(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::InvalidOperation;
  std::string detail;
  // The template the error belongs to; empty when it belongs to none.
  std::string name;
  // 1-based line in the template; 0 when the error has no place.
  std::uint32_t line = 0;
  // The underlying failure, when another component caused this one (e.g. the JSON writer's
  // message behind "cannot serialize to JSON"). Not part of the display text.
  std::string cause;

  // Returns "kind: detail (in name:line)"; see format_engine_error for the parts left out.
  std::string to_string() const;
};

}  // namespace lumira::jinja

namespace lumira::jinja::detail {

// Inside the engine a failure travels as this exception; the public functions catch it and return
// the error. It never leaves the engine. The place (template name and line) is filled in by the
// renderer or parser at the node that failed, when the thrower did not know it.
struct Failure {
  Error error;
};

[[noreturn]] void fail(ErrorKind kind, std::string detail, std::uint32_t line = 0);

}  // namespace lumira::jinja::detail
