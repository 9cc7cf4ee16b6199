// The engine's throwing helpers; the kind table and the display text live in the headers.
#include "liquid/error.h"

#include <utility>

namespace lumira::liquid::detail {

void fail(ErrorKind kind, std::string detail, std::size_t line) {
  throw Failure{Error{kind, std::move(detail), {}, error_line(line), {}}};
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
