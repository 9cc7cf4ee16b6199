// LumiraError: the one error value of prompt rendering.
//
// Four kinds, each carrying the display text of what went wrong below it: an error of the JSON
// reader or writer, of the Liquid engine, of the Jinja engine, or a request-validation message.
// Callers only ever see fmt(), the kind's prefix followed by that text. Both template engines share
// the prefix "Template parsing error: ", for failures of parsing and of rendering alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lumira {

class LumiraError {
 public:
  enum Kind : std::uint8_t { Json, Liquid, Jinja, TemplateValidation };

  LumiraError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  // `detail` is the carried error's display text, e.g. ParseError::to_string() of the JSON reader
  // ("expected value at line 1 column 1") or the engine error's text.
  static LumiraError json(std::string detail) { return {Json, std::move(detail)}; }
  static LumiraError liquid(std::string detail) { return {Liquid, std::move(detail)}; }
  static LumiraError jinja(std::string detail) { return {Jinja, std::move(detail)}; }
  static LumiraError template_validation(std::string message) { return {TemplateValidation, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The carried text, without the prefix.
  const std::string& detail() const { return detail_; }
  // The display text: "JSON serialization error: {}", "Template parsing error: {}" (Liquid and
  // Jinja) or "Template validation error: {}". Cannot fail.
  std::string fmt() const;

  bool operator==(const LumiraError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace lumira
