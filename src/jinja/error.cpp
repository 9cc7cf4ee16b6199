// Display text of engine errors, built from the kind table in error.h.
#include "jinja/error.h"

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

std::string Error::to_string() const {
  std::string text(describe(kind));
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  if (line != 0) {
    text += " (in ";
    text += name;
    text += ':';
    text += std::to_string(line);
    text += ')';
  }
  return text;
}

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
