// The one error type of the Liquid engine, and the internal exception that carries it.
//
// An Error has a kind (from the LUMIRA_LIQUID_ERROR_KINDS table, which gives the enumerator and its
// short description), a detail, the template name and the line (0 when the failure has no place in
// the template). Inside the engine failures are thrown as Failure and caught at the public entry
// points (liquid.h), which return them as values: no exception leaves the engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumira::liquid {

// X(enumerator, description): the kinds of failure, their names and their texts in one list.
#define LUMIRA_LIQUID_ERROR_KINDS(X)                                        \
  X(Syntax, "syntax error")                                                 \
  X(UnknownFilter, "unknown filter")                                        \
  X(UnsupportedTag, "unsupported tag")                                      \
  X(InvalidArgument, "invalid argument")                                    \
  X(DivisionByZero, "division by zero")                                     \
  X(IntegerOverflow, "integer overflow")                                    \
  X(LimitExceeded, "limit exceeded")                                        \
  X(InvalidValue, "invalid value")                                          \
  X(Internal, "internal error")

enum class ErrorKind {
#define LUMIRA_LIQUID_ENUMERATOR(name, text) name,
  LUMIRA_LIQUID_ERROR_KINDS(LUMIRA_LIQUID_ENUMERATOR)
#undef LUMIRA_LIQUID_ENUMERATOR
};

// Returns the short lower-case description of `kind` ("syntax error").
std::string_view describe(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string detail;
  std::string name;      // the template name given to parse(), may be empty
  std::size_t line = 0;  // 1-based; 0 when the failure has no place in the template

  // Returns "kind: detail (in name:line)", or "(line N)" without a name, or no place at all.
  std::string message() const;
};

// The exception used inside the engine; the public functions turn it into an Error value.
struct Failure {
  Error error;
};

// Throws a Failure of `kind`. A zero `line` is filled in by the node being rendered.
[[noreturn]] void fail(ErrorKind kind, std::string detail, std::size_t line = 0);

// Throws the syntax error "unexpected FOUND, expected EXPECTED" (with ". Valid syntax: VALID" when
// `valid` is given): the one form of every parse error about an unexpected piece of markup.
[[noreturn]] void unexpected(std::string_view found, std::string_view expected, std::size_t line,
                             std::string_view valid = {});

}  // namespace lumira::liquid
