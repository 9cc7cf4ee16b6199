// The one display form of template engine errors; see engine_error.h.
#include "errors/engine_error.h"

namespace lumira {

std::string format_engine_error(std::string_view kind, std::string_view detail, std::string_view name,
                                std::uint32_t line) {
  std::string text(kind);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  if (line != 0) {
    if (name.empty()) {
      text += " (line ";
    } else {
      text += " (in ";
      text += name;
      text += ':';
    }
    text += std::to_string(line);
    text += ')';
  }
  return text;
}

}  // namespace lumira
