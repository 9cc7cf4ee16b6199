// Error texts: the description table and the display form "kind: detail (in name:line)".
#include "liquid/error.h"

#include <utility>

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

std::string Error::message() const {
  std::string text(describe(kind));
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  if (line != 0) {
    text += name.empty() ? " (line " : " (in " + name + ":";
    text += std::to_string(line);
    text += ')';
  }
  return text;
}

void fail(ErrorKind kind, std::string detail, std::size_t line) {
  throw Failure{Error{kind, std::move(detail), {}, line}};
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

}  // namespace lumira::liquid
