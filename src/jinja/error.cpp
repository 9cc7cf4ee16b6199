// Display text of engine errors, built from the kind table in error.h and the shared form.
#include "jinja/error.h"

#include <utility>

#include "errors/engine_error.h"

namespace lumira::jinja {

std::string_view describe(ErrorKind kind) {
  switch (kind) {
#define LUMIRA_JINJA_KIND_TEXT(name, text) \
  case ErrorKind::name:                    \
    return text;
    LUMIRA_JINJA_ERROR_KINDS(LUMIRA_JINJA_KIND_TEXT)
#undef LUMIRA_JINJA_KIND_TEXT
  }
  return "error";
}

std::string Error::to_string() const { return format_engine_error(describe(kind), detail, name, line); }

}  // namespace lumira::jinja

namespace lumira::jinja::detail {

void fail(ErrorKind kind, std::string detail, std::uint32_t line) {
  Error error;
  error.kind = kind;
  error.detail = std::move(detail);
  error.line = line;
  throw Failure{std::move(error)};
}

}  // namespace lumira::jinja::detail
