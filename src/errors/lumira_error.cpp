// The display texts of LumiraError, one per kind.
#include "errors/lumira_error.h"

namespace lumira {
namespace {

std::string_view prefix(LumiraError::Kind kind) {
  switch (kind) {
    case LumiraError::Json: return "JSON serialization error: ";
    case LumiraError::Liquid:
    case LumiraError::Jinja: return "Template parsing error: ";
    case LumiraError::TemplateValidation: return "Template validation error: ";
  }
  return "";
}

}  // namespace

std::string LumiraError::fmt() const {
  std::string text(prefix(kind_));
  text += detail_;
  return text;
}

}  // namespace lumira
