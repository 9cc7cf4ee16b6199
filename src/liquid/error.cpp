// Error texts: the description table, the shared display form, and the throwing helpers.
#include "liquid/error.h"

#include <utility>

#include "errors/engine_error.h"

namespace lumira::liquid {

std::string_view describe(ErrorKind kind) {
  switch (kind) {
#define LUMIRA_LIQUID_DESCRIBE(name, text) \
  case ErrorKind::name:                    \
    return text;
    LUMIRA_LIQUID_ERROR_KINDS(LUMIRA_LIQUID_DESCRIBE)
#undef LUMIRA_LIQUID_DESCRIBE
  }
  return "internal error";
}

std::string Error::to_string() const { return format_engine_error(describe(kind), detail, name, line); }

}  // namespace lumira::liquid

namespace lumira::liquid::detail {

void fail(ErrorKind kind, std::string detail, std::size_t line) {
  throw Failure{Error{kind, std::move(detail), {}, error_line(line)}};
}

void unexpected(std::string_view found, std::string_view expected, std::size_t line, std::string_view valid) {
  std::string detail = "unexpected ";
  detail += found;
  detail += ", expected ";
  detail += expected;
  if (!valid.empty()) {
    detail += ". Valid syntax: ";
    detail += valid;
  }
  fail(ErrorKind::Syntax, std::move(detail), line);
}

}  // namespace lumira::liquid::detail
