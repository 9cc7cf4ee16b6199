// The engine's throwing helper; the kind table and the display text live in the headers.
#include "jinja/error.h"

#include <utility>

namespace lumira::jinja::detail {

void fail(ErrorKind kind, std::string detail, std::uint32_t line) {
  Error error;
  error.kind = kind;
  error.detail = std::move(detail);
  error.line = line;
  throw Failure{std::move(error)};
}

Error out_of_memory() { return Error{ErrorKind::LimitExceeded, "out of memory", {}, 0, {}}; }

}  // namespace lumira::jinja::detail
