// JSON string escaping and RawJsonString, on top of the canonical reader and writer.
#include "templating/json_text.h"

#include "json/parse.h"

namespace lumira::templating {

std::string json_escape_string(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  json::write_string(text, quoted);
  return quoted.substr(1, quoted.size() - 2);
}

Result<json::Value, LumiraError> RawJsonString::to_value() const {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return Err{LumiraError::json(parsed.error().to_string())};
  return std::move(parsed).value();
}

Result<std::string, LumiraError> RawJsonString::write_compact() const {
  auto value = to_value();
  if (!value.ok()) return Err{std::move(value).error()};
  return json::write_compact(value.value());
}

}  // namespace lumira::templating
