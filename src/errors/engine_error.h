// The one error shape of the two template engines (jinja::Error, liquid::Error) and its display.
//
// Each engine lists its kinds once, as an X-macro table of (enumerator, description) pairs, and
// LUMIRA_ENGINE_ERROR_TYPES turns the table into the engine's ErrorKind enumeration, its
// describe(ErrorKind) and its Error, which is EngineError<ErrorKind>: a kind, a detail, the template
// name and the line, shown as "kind: detail (in name:line)" by one function, so that the rendering
// layer carries either engine's text into a LumiraError the same way. Inside an engine a failure
// travels as EngineFailure. The engines depend on this header, never on each other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumira {

// Returns "kind: detail (in name:line)". The ": detail" part is left out when `detail` is empty and
// the place when `line` is 0 (the failure has no place in a template); a place without a name reads
// " (line N)".
std::string format_engine_error(std::string_view kind, std::string_view detail, std::string_view name,
                                std::uint32_t line);

// An engine's error value. `Kind` is the engine's ErrorKind; describe(Kind) is found beside it.
template <class Kind>
struct EngineError {
  // Every error is built with its kind; the default is only the table's first one.
  Kind kind{};
  std::string detail;
  // The template the error belongs to; empty when it belongs to none.
  std::string name;
  // 1-based line in the template; 0 when the error has no place.
  std::uint32_t line = 0;
  // The underlying failure, when another component caused this one (e.g. the JSON writer's
  // message behind "cannot serialize to JSON"). Not part of the display text.
  std::string cause;

  // Returns "kind: detail (in name:line)"; see format_engine_error for the parts left out.
  std::string to_string() const { return format_engine_error(describe(kind), detail, name, line); }
};

// The exception that carries an engine's error inside the engine. The engine's public functions
// catch it and return the error as a value: it never leaves the engine.
template <class Kind>
struct EngineFailure {
  EngineError<Kind> error;
};

}  // namespace lumira

// Defines, in the current namespace, `enum class ErrorKind`, `std::string_view describe(ErrorKind)`
// (the kind's short lower-case description, e.g. "syntax error") and `Error` from TABLE, an X-macro
// whose rows are X(enumerator, "description").
#define LUMIRA_ENGINE_ERROR_TYPES(TABLE)                                         \
  enum class ErrorKind : std::uint8_t { TABLE(LUMIRA_ENGINE_ERROR_ENUMERATOR) }; \
  constexpr std::string_view describe(ErrorKind kind) {                          \
    switch (kind) { TABLE(LUMIRA_ENGINE_ERROR_CASE) }                            \
    return "error";                                                              \
  }                                                                              \
  using Error = ::lumira::EngineError<ErrorKind>
#define LUMIRA_ENGINE_ERROR_ENUMERATOR(name, text) name,
#define LUMIRA_ENGINE_ERROR_CASE(name, text) \
  case ErrorKind::name:                      \
    return text;
